# Continuation-ratio logit without intercepts on 12 rows
# (tests/programs/test_crlogit_noint.cpp, program tests/programs/crlogit_noint.vrel,
# data tests/programs/data/cr_noint.csv). The model without covariates has
# every parameter 0: P(Y = 1) = 1/2, P(Y = 2) = 1/4, P(Y = 3) = 1/4; the
# score test U' I^-1 U at that point with the numDeriv information.
# Run from this folder:
#   Rscript crlogit_noint_reference.R > crlogit_noint_reference.out
suppressMessages({library(VGAM); library(numDeriv)})
options(digits = 12)
d <- read.csv("../programs/data/cr_noint.csv")
fit <- vglm(ordered(y) ~ x - 1, sratio(parallel = TRUE), data = d, control = vglm.control(epsilon = 1e-14))
with2 <- -2 * logLik(fit)
without <- -2 * sum(log(c(0.5, 0.25, 0.25)[d$y]))
loglik <- function(b) {   # P(Y = j | Y >= j) = plogis(b x), j = 1, 2
  h <- plogis(b * d$x)
  p <- cbind(h, (1 - h) * h, (1 - h)^2)
  sum(log(p[cbind(seq_along(d$y), d$y)]))
}
u <- grad(loglik, 0); i <- -hessian(loglik, 0)
cat("x", coef(fit), "\n")
cat("-2 log L without covariates", without, "with", with2, "\n")
cat("likelihood ratio", without - with2, "\n")
cat("score", u^2 / i, "\n")
cat("AIC without covariates", without, "\n")
