# Reference values of the profile-likelihood limits of a generalized logit
# model whose two intercepts are tied (tests/programs/test_models.cpp,
# TiedIntercepts). Run from this folder:
#   Rscript tied_intercepts_pl_reference.R > tied_intercepts_pl_reference.out
# The model with one intercept for both logits is fitted by optim; each
# limit is where -log L, minimised over the other parameters with the one
# fixed, exceeds its minimum by half the 95% chi-square quantile of 1 df.
# Parameters: the tied intercept, Infl High on logits Low and Medium, Infl
# Low on logits Low and Medium (High is the reference response).
h <- read.csv("../../examples/housing.csv")
Y <- cbind(h$Sat == "Low", h$Sat == "Medium"); w <- h$Freq
x1 <- as.numeric(h$Infl == "High"); x2 <- as.numeric(h$Infl == "Low")
# theta: a (tied intercept), bH1, bH2, bL1, bL2 (response function 1 = Low, 2 = Medium)
nll <- function(t) {
  e1 <- t[1] + t[2] * x1 + t[4] * x2; e2 <- t[1] + t[3] * x1 + t[5] * x2
  den <- log1p(exp(e1) + exp(e2))
  -sum(w * (Y[, 1] * e1 + Y[, 2] * e2 - den))
}
fit <- optim(rep(0, 5), nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 10000))
fit <- optim(fit$par, nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 10000))
that <- fit$par; fmin <- fit$value

q <- qchisq(0.95, 1) / 2
prof <- function(j, v) {
  f <- function(u) { t <- numeric(5); t[j] <- v; t[-j] <- u; nll(t) }
  o <- optim(that[-j], f, method = "BFGS", control = list(reltol = 1e-15, maxit = 10000))
  o <- optim(o$par, f, method = "BFGS", control = list(reltol = 1e-15, maxit = 10000))
  o$value - fmin - q
}
for (j in 1:5) {
  lo <- uniroot(function(v) prof(j, v), c(that[j] - 1, that[j]), tol = 1e-12)$root
  hi <- uniroot(function(v) prof(j, v), c(that[j], that[j] + 1), tol = 1e-12)$root
  cat(sprintf("%d %.12g %.12g %.12g\n", j, that[j], lo, hi))
}
