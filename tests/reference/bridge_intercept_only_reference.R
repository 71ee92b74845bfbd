# Intercept-only fits with an offset through the optimisation bridge
# (tests/programs/test_bridge_fits.cpp, bridge_intercept_only.vrel; data
# tests/programs/data/io_offset.csv, written by the generator at the end).
# Run from the source root:
#   Rscript tests/reference/bridge_intercept_only_reference.R
suppressMessages({ library(MASS); library(VGAM) })
d <- read.csv("tests/programs/data/io_offset.csv")
# Binary logit: glm with the offset and the intercept alone.
g <- glm(b ~ 1, offset = off, family = binomial, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
cat("binary", sprintf("%.12f", c(coef(g), -2 * as.numeric(logLik(g)))), "\n")
# Cumulative logit: logit P(Y <= j) = a_j + off, polr's sign convention
# takes the negated offset.
d$moff <- -d$off
p <- polr(factor(y) ~ offset(moff), data = d, method = "logistic", control = list(reltol = 1e-15, maxit = 1000))
cat("cumulative", sprintf("%.12f", c(p$zeta, -2 * as.numeric(logLik(p)))), "\n")
# Generalized logits against the last level, the offset in both logits
# (vglm warns of half steps at the optimum; the values agree with optim).
v <- suppressWarnings(vglm(factor(y) ~ 1, multinomial(refLevel = 3), data = d, offset = cbind(d$off, d$off), epsilon = 1e-14,
          maxit = 100))
cat("glogit", sprintf("%.12f", c(coef(v), -2 * as.numeric(logLik(v)))), "\n")
# Firth's penalty with the slope of x held at 0: the intercept maximizes
# log L + 1/2 log det I over the full information matrix (intercept and x).
X <- cbind(1, d$x)
pen <- function(a) {
  pr <- plogis(a + d$off)
  -(sum(d$b * log(pr) + (1 - d$b) * log(1 - pr)) + 0.5 * log(det(t(X) %*% (X * pr * (1 - pr)))))
}
o <- optimize(pen, c(-3, 3), tol = 1e-12)
cat("firth", sprintf("%.12f", c(o$minimum, 2 * o$objective)), "\n")
if (FALSE) {
  # The data set.
  set.seed(4711)
  n <- 40
  x <- round(rnorm(n), 3)
  off <- round(runif(n, -1, 1), 3)
  b <- as.integer(runif(n) < plogis(0.4 + 0.8 * x + off))
  y <- cut(0.9 * x + off + rlogis(n), c(-Inf, -0.5, 0.8, Inf), labels = FALSE)
  write.csv(data.frame(y = y, b = b, x = x, off = off), "tests/programs/data/io_offset.csv", row.names = FALSE,
            quote = FALSE)
}
