# Expected values of the bridge fits free of units
# (tests/programs/test_bridge_units.cpp) on tests/programs/data/bridge_units.csv
# (a state panel: popn the population in persons, the odd years of a
# public panel of US states). R fits with the population in millions, where
# its own fitters are at ease; the estimates in persons are those times 1e-6.
# Run from the source root:
#   Rscript tests/reference/bridge_units_reference.R > tests/reference/bridge_units_reference.out
suppressMessages({library(VGAM); library(survival); library(brglm2)})
d <- read.csv("tests/programs/data/bridge_units.csv")
d$popm <- d$popn / 1e6
options(digits = 15)
ctl <- vglm.control(epsilon = 1e-14, maxit = 200)
show <- function(name, est, se, neg2) {
  cat("##", name, "\n"); print(cbind(estimate = est, se = se)); cat("-2logL", neg2, "\n")
}
# Adjacent-category logits log(P[Y = j] / P[Y = j + 1]), common slopes.
f <- vglm(ordered(vcat) ~ popm + lpris + afam, acat(reverse = TRUE, parallel = TRUE), d, control = ctl)
show("alogit", coef(f), sqrt(diag(vcov(f))), -2 * logLik(f))
# Standard errors of the non-canonical models from the observed information
# (the Hessian of -log L that the bridge uses), by numerical differentiation.
X <- as.matrix(d[, c("popm", "lpris", "afam")]); y <- d$vcat
observed_se <- function(nll, b) sqrt(diag(solve(numDeriv::hessian(nll, b))))
# Continuation-ratio logits (stopping ratio: cratio with every sign reversed).
f <- vglm(ordered(vcat) ~ popm + lpris + afam, sratio(parallel = TRUE), d, control = ctl)
nll_sratio <- function(b) {
  s <- X %*% b[-(1:2)]; q1 <- plogis(b[1] + s); q2 <- plogis(b[2] + s)
  p <- cbind(q1, (1 - q1) * q2, (1 - q1) * (1 - q2)); -sum(log(p[cbind(seq_along(y), y)]))
}
show("crlogit", coef(f), observed_se(nll_sratio, coef(f)), -2 * logLik(f))
# Cumulative logit with popm's slope unequal (the others equal).
f <- vglm(ordered(vcat) ~ popm + lpris + afam, cumulative(parallel = FALSE ~ popm), d, control = ctl)
nll_partial <- function(b) {
  s <- X[, 2:3] %*% b[5:6]; e1 <- b[1] + b[3] * X[, 1] + s; e2 <- b[2] + b[4] * X[, 1] + s
  cp <- cbind(0, plogis(e1), plogis(e2), 1); -sum(log(cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]))
}
show("partial", coef(f), observed_se(nll_partial, coef(f)), -2 * logLik(f))
# Binary logit of hiviol = 1, and its Firth fit.
f <- glm(hiviol ~ popm + lpris + afam, binomial, d, control = glm.control(epsilon = 1e-14, maxit = 100))
show("binary", coef(f), sqrt(diag(vcov(f))), deviance(f))
f <- glm(hiviol ~ popm + lpris + afam, binomial, d, method = "brglmFit", type = "AS_mean", epsilon = 1e-14)
show("firth", coef(f), sqrt(diag(vcov(f))), deviance(f))
# Conditional logit within states.
f <- clogit(hiviol ~ popm + lpris + afam + strata(st), data = d, control = coxph.control(eps = 1e-12, toler.chol = 1e-14, iter.max = 100))
show("strata", coef(f), sqrt(diag(vcov(f))), -2 * f$loglik[2])
