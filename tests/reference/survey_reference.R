# Expected values of tests/survey: design-based covariances of logistic and
# cumulative-logit fits of the api data (stratified sample of schools),
# against the survey package, and the Rao-Scott first- and second-order
# corrections of the likelihood-ratio test computed by hand.
# Run: Rscript tests/reference/survey_reference.R > tests/reference/survey_reference.out
suppressMessages(library(survey))
suppressMessages(library(MASS))
data(api)
d <- data.frame(stype = as.character(apistrat$stype), dnum = apistrat$dnum, pw = apistrat$pw, fpc = apistrat$fpc,
                y = as.integer(apistrat$sch.wide == "Yes"), ell = apistrat$ell, meals = apistrat$meals,
                g = cut(apistrat$api00, c(0, 600, 700, 2000), labels = FALSE))
if (!file.exists("tests/survey/api.csv")) write.csv(d, "tests/survey/api.csv", row.names = FALSE, quote = FALSE)
n <- nrow(d); p <- 3
adj <- (n - 1) / (n - p)
show <- function(tag, v) cat(tag, sprintf("%.12e", v[lower.tri(v, diag = TRUE)]), "\n")
designs <- list(
  strat = svydesign(ids = ~1, strata = ~stype, weights = ~pw, data = d),
  clust = svydesign(ids = ~dnum, weights = ~pw, data = d),
  stratclust = svydesign(ids = ~dnum, strata = ~stype, weights = ~pw, data = d, nest = TRUE),
  stratfpc = svydesign(ids = ~1, strata = ~stype, weights = ~pw, fpc = ~fpc, data = d))
for (nm in names(designs)) {
  m <- svyglm(y ~ ell + meals, design = designs[[nm]], family = quasibinomial(), control = glm.control(epsilon = 1e-14, maxit = 100))
  show(paste("covb", nm), vcov(m) * adj)
}
# Sampling rates of the strata (sample size / population size), E H M.
for (s in c("E", "H", "M")) cat("rate", s, sprintf("%.15g", sum(d$stype == s) / d$fpc[d$stype == s][1]), "\n")

# Cumulative logit: the model fits P(g <= k) = F(a_k + x'b); svyolr fits
# P(g <= k) = F(zeta_k - x'b), so the slopes change sign and so do their
# covariances with the intercepts.
o <- svyolr(factor(g) ~ ell + meals, design = designs$strat)
V <- vcov(o)[c(3, 4, 1, 2), c(3, 4, 1, 2)]
S <- diag(c(1, 1, -1, -1))
show("covb olr", S %*% V %*% S * (n - 1) / (n - 4))

# Simple-random-sampling covariance: sandwich of the inverse weighted
# information and the weighted covariance of the score contributions.
f <- glm(y ~ ell + meals, family = quasibinomial(), weights = pw, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
X <- model.matrix(f); mu <- fitted(f)
U <- X * d$pw * (d$y - mu)
ubar <- colMeans(U)
Q <- crossprod(sweep(U, 2, ubar))
G <- Q * n / (n - 1) * (n - 1) / (n - p)
A <- solve(crossprod(X * sqrt(d$pw * mu * (1 - mu))))
Vsrs <- A %*% G %*% A
show("srs", Vsrs)

# Rao-Scott: design-effect matrix of the slopes, stratified design.
m <- svyglm(y ~ ell + meals, design = designs$strat, family = quasibinomial(), control = glm.control(epsilon = 1e-14, maxit = 100))
Vd <- vcov(m)[2:3, 2:3] * adj
Dm <- Vd %*% solve(Vsrs[2:3, 2:3])
dbar <- sum(diag(Dm)) / 2
a2 <- (sum(diag(Dm %*% Dm)) - 2 * dbar^2) / (2 * dbar^2) * 2 / (2 - 1)
f0 <- glm(y ~ 1, family = binomial(), weights = pw, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
f1 <- glm(y ~ ell + meals, family = binomial(), weights = pw, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
lr <- (deviance(f0) - deviance(f1)) * n / sum(d$pw)
cat("raoscott", sprintf("%.12e", c(lr, dbar, lr / dbar, a2, lr / dbar / (1 + a2), 2 / (1 + a2))), "\n")
# Wald statistic of the slopes with the design covariance.
b <- coef(m)[2:3]
cat("wald", sprintf("%.12e", t(b) %*% solve(Vd) %*% b), "\n")
# svyolr's covariance rests on optim's numerical Hessian (about three
# digits); the same sandwich computed here at Newton-polished estimates with
# numDeriv (stratified design) is the close reference of the cumulative logit.
suppressMessages(library(numDeriv))
X <- cbind(d$ell, d$meals)
ll_i <- function(th) { eta <- X %*% th[3:4]
  F <- cbind(plogis(th[1] + eta), plogis(th[2] + eta), 1)
  P <- cbind(F[, 1], F[, 2] - F[, 1], F[, 3] - F[, 2]); log(pmax(P[cbind(1:n, d$g)], 1e-300)) }
nll <- function(th) -sum(d$pw * ll_i(th))
th <- optim(c(-1, 1, 0, 0), nll, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))$par
for (i in 1:3) th <- th - solve(hessian(nll, th), grad(nll, th))
U <- jacobian(function(t) d$pw * ll_i(t), th)
G <- matrix(0, 4, 4)
for (s in unique(d$stype)) { Us <- U[d$stype == s, ]; nh <- nrow(Us); G <- G + nh / (nh - 1) * crossprod(sweep(Us, 2, colMeans(Us))) }
A <- solve(hessian(nll, th))
show("covb olrhand", A %*% G %*% A * (n - 1) / (n - 4))
# Score statistic: the gradient at the intercept-only estimates against the
# design-based covariance of the score contributions there (stratified).
mu0 <- sum(d$pw * d$y) / sum(d$pw)
X <- cbind(1, d$ell, d$meals)
U0 <- X * d$pw * (d$y - mu0)
g0 <- colSums(U0)
G0 <- matrix(0, 3, 3)
for (s in unique(d$stype)) { Us <- U0[d$stype == s, ]; nh <- nrow(Us); G0 <- G0 + nh / (nh - 1) * crossprod(sweep(Us, 2, colMeans(Us))) }
G0 <- G0 * adj
cat("score", sprintf("%.12e", t(g0) %*% solve(G0) %*% g0), "\n")
# Strata of the api sample: observations and districts (clusters) per stratum.
for (s in c("E", "H", "M")) cat("strata", s, sum(d$stype == s), length(unique(d$dnum[d$stype == s])), "\n")
# Generalized logit of g (reference level 3), stratified design: the same
# sandwich at Newton-polished estimates; parameters in the order intercepts
# (logits 1, 2), then ell (logits 1, 2), then meals (logits 1, 2).
Z <- cbind(1, d$ell, d$meals)
gl_i <- function(th) { B <- matrix(th, 3, 2, byrow = TRUE)  # rows: intercept, ell, meals; columns: logits
  E <- cbind(exp(Z %*% B), 1); P <- E / rowSums(E); log(P[cbind(1:n, d$g)]) }
gnll <- function(th) -sum(d$pw * gl_i(th))
th <- optim(rep(0, 6), gnll, method = "BFGS", control = list(reltol = 1e-16, maxit = 2000))$par
for (i in 1:4) th <- th - solve(hessian(gnll, th), grad(gnll, th))
U <- jacobian(function(t) d$pw * gl_i(t), th)
G <- matrix(0, 6, 6)
for (s in unique(d$stype)) { Us <- U[d$stype == s, ]; nh <- nrow(Us); G <- G + nh / (nh - 1) * crossprod(sweep(Us, 2, colMeans(Us))) }
A <- solve(hessian(gnll, th))
show("covb glogit", A %*% G %*% A * (n - 1) / (n - 6))
# BY stype: the clustered design within each school type.
for (s in c("E", "H", "M")) {
  ds <- subset(d, stype == s); ns <- nrow(ds)
  m <- svyglm(y ~ ell + meals, design = svydesign(ids = ~dnum, weights = ~pw, data = ds), family = quasibinomial(),
              control = glm.control(epsilon = 1e-14, maxit = 100))
  show(paste("covb by", s), vcov(m) * (ns - 1) / (ns - 3))
}
# The same score statistic under the probit link: at the intercept-only
# estimates eta0 = qnorm(mu0) each contribution is the logit one times the
# constant dnorm(eta0) / (mu0 (1 - mu0)), so the statistic is computed here
# with the probit contributions and must equal the logit one.
eta0 <- qnorm(mu0)
U0p <- X * d$pw * (d$y - mu0) * dnorm(eta0) / (mu0 * (1 - mu0))
g0p <- colSums(U0p)
G0p <- matrix(0, 3, 3)
for (s in unique(d$stype)) { Us <- U0p[d$stype == s, ]; nh <- nrow(Us); G0p <- G0p + nh / (nh - 1) * crossprod(sweep(Us, 2, colMeans(Us))) }
G0p <- G0p * adj
cat("score probit", sprintf("%.12e", t(g0p) %*% solve(G0p) %*% g0p), "\n")
