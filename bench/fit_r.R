# The R side of the benchmark: reads one CSV with data.table::fread and fits
# the same model as the vrel program of that case; writes the estimates in
# vrel's order (intercepts, then slopes), one per line.
args <- commandArgs(trailingOnly = TRUE)
case <- args[1]; path <- args[2]; out <- args[3]
suppressMessages(library(data.table))
d <- fread(path)
if (startsWith(case, "cumlogit")) {
  suppressMessages(library(MASS))
  d$y <- factor(d$y, ordered = TRUE)
  f <- polr(y ~ ., data = d, method = "logistic")
  # polr models logit P(Y <= j) = zeta_j - x'b; vrel uses + x'b.
  est <- c(f$zeta, -coef(f))
} else if (startsWith(case, "glogit")) {
  suppressMessages(library(nnet))
  d$y <- factor(d$y)
  f <- multinom(y ~ ., data = d, maxit = 1000, reltol = 1e-12, trace = FALSE)
  # One row of coefficients per non-reference level; vrel orders them by
  # design column, then by level.
  est <- as.vector(coef(f))
} else {
  if (startsWith(case, "class")) {
    d$c1 <- factor(d$c1); d$c2 <- factor(d$c2)
  }
  if (startsWith(case, "exact")) d$s <- factor(d$s)
  est <- coef(glm(y ~ ., data = d, family = binomial(), control = glm.control(epsilon = 1e-10)))
}
writeLines(format(est, digits = 17), out)
