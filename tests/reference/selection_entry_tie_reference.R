# Models chosen by forward/stepwise selection on tests/programs/data/nwt_tie.csv
# (survival::nwtco; stage_e and rel_e are missing in the cell histol=h2 x instit=i2).
# Once the other effects are in, histol, instit and histol*instit add the same
# column, so which one enters depends on the order; each chosen model is fitted
# here and its predictions printed for id 1 (the empty cell) and id 2 (h1 x i1).
# Run from the repository root: Rscript tests/reference/selection_entry_tie_reference.R
suppressMessages({ library(MASS); library(nnet) })
d <- read.csv("tests/programs/data/nwt_tie.csv", stringsAsFactors = FALSE)
d$h1 <- as.integer(d$histol == "h1"); d$i1 <- as.integer(d$instit == "i1"); d$h1i1 <- d$h1 * d$i1
nd <- d[d$id %in% c(1, 2), ]
options(digits = 12)
show <- function(tag, p) { cat(tag, "\n"); print(p) }
u <- d[!is.na(d$stage_e), ]; u$y <- ordered(u$stage_e)
for (f in c("y ~ agey + i1 + h1", "y ~ agey + i1 + h1i1")) {
  m <- polr(as.formula(f), data = u, method = "logistic", control = list(reltol = 1e-15, maxit = 1000))
  show(paste("## cumulative", f, "-2logL", format(-2 * as.numeric(logLik(m)), digits = 12)),
       predict(m, nd, type = "probs"))
}
b <- d[!is.na(d$rel_e), ]
for (f in c("rel_e ~ agey + h1 + i1", "rel_e ~ agey + h1 + h1i1")) {
  m <- glm(as.formula(f), binomial, b, control = glm.control(epsilon = 1e-14, maxit = 100))
  show(paste("## binary", f, "P(rel_e=1)"), predict(m, nd, type = "response"))
}
# The score statistics of the third binary step: adding i1 or h1i1 to
# {agey, h1} adds the same column on the used rows, so they are equal.
r0 <- glm(rel_e ~ agey + h1, binomial, b, control = glm.control(epsilon = 1e-14, maxit = 100))
score <- function(extra) {
  X <- cbind(1, b$agey, b$h1, b[[extra]]); p <- fitted(r0)
  U <- crossprod(X, b$rel_e - p); I <- crossprod(X * (p * (1 - p)), X)
  as.numeric(t(U) %*% solve(I, U))
}
cat("## binary score chi-square at step 3: i1", format(score("i1"), digits = 12), "h1i1",
    format(score("h1i1"), digits = 12), "\n")
g <- u; g$y <- factor(g$stage_e)
for (f in c("y ~ agey + i1 + h1", "y ~ agey + i1 + h1i1")) {
  m <- multinom(as.formula(f), g, trace = FALSE, reltol = 1e-15, maxit = 1000)
  show(paste("## glogit", f, "-2logL", format(-2 * as.numeric(logLik(m)), digits = 12)),
       predict(m, nd, type = "probs"))
}
