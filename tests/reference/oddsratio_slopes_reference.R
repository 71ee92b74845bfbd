# Expected odds ratios and limits of cumulative logit fits with partial and
# unequal slopes (tests/programs/test_bridge_fits.cpp, oddsratio_slopes.vrel).
# Estimates are VGAM's; Wald limits use the inverse observed information;
# profile-likelihood limits are the roots of 2 (min over the other
# parameters of -log L with the parameter held at t - min -log L) = the
# chi-square quantile, found by uniroot with the inner minimum by optim.
# Run from the source root:
#   Rscript tests/reference/oddsratio_slopes_reference.R > tests/reference/oddsratio_slopes_reference.out
suppressMessages(library(VGAM))
h <- read.csv("examples/housing.csv", stringsAsFactors = FALSE)
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
options(digits = 15)
X <- model.matrix(~ Infl + Type + Cont, h)[, -1]
y <- as.integer(h$Sat)
ctl <- vglm.control(epsilon = 1e-14, maxit = 200)
nll_partial <- function(b) {
  s <- X[, 1:5] %*% b[3:7]
  e1 <- b[1] + s + X[, 6] * b[8]
  e2 <- b[2] + s + X[, 6] * b[9]
  cp <- cbind(0, plogis(e1), plogis(e2), 1)
  pr <- cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]
  if (any(!is.finite(pr)) || any(pr <= 0)) return(1e10)
  -sum(h$Freq * log(pr))
}
nll_unequal <- function(b) {
  beta <- matrix(b[-(1:2)], nrow = 2)
  e1 <- b[1] + X %*% beta[1, ]
  e2 <- b[2] + X %*% beta[2, ]
  cp <- cbind(0, plogis(e1), plogis(e2), 1)
  -sum(h$Freq * log(cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]))
}
z <- qnorm(0.975)
wald <- function(name, L, b, V) {
  est <- drop(L %*% b); se <- sqrt(drop(L %*% V %*% L))
  cat(name, "or", exp(est), "wald", exp(est - z * se), exp(est + z * se), "\n")
}
profile_limits <- function(name, k, b, nll) {
  best <- nll(b)
  prof <- function(t) {
    inner <- function(r) { full <- numeric(length(b)); full[-k] <- r; full[k] <- t; nll(full) }
    o <- optim(b[-k], inner, method = "BFGS", control = list(reltol = 1e-15, maxit = 2000))
    o <- optim(o$par, inner, method = "BFGS", control = list(reltol = 1e-15, maxit = 2000))
    2 * (o$value - best) - qchisq(0.95, 1)
  }
  se <- sqrt(diag(solve(numDeriv::hessian(nll, b))))[k]
  lo <- uniroot(prof, c(b[k] - 4 * se, b[k]), tol = 1e-12)$root
  hi <- uniroot(prof, c(b[k], b[k] + 4 * se), tol = 1e-12)$root
  cat(name, "pl", exp(lo), exp(hi), "\n")
}
unit <- function(p, k) { r <- numeric(p); r[k] <- 1; r }

cat("## partial\n")
f <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = FALSE ~ Cont), weights = Freq, data = h, control = ctl)
b <- coef(f); V <- solve(numDeriv::hessian(nll_partial, b)); p <- length(b)
names <- c("InflMedium", "InflHigh", "TypeApartment", "TypeAtrium", "TypeTerrace", "ContHigh:1", "ContHigh:2")
for (i in 3:9) wald(names[i - 2], unit(p, i), b, V)
# Infl High vs Medium (the ODDSRATIO comparison of two non-reference levels).
wald("InflHighvsMedium", unit(p, 4) - unit(p, 3), b, V)
for (i in c(3, 4, 8, 9)) profile_limits(names[i - 2], i, b, nll_partial)

cat("## unequal\n")
f <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = FALSE), weights = Freq, data = h, control = ctl)
b <- coef(f); V <- solve(numDeriv::hessian(nll_unequal, b)); p <- length(b)
# Type Apartment, Atrium, Terrace vs Tower, per response function.
for (i in 7:12) wald(paste0("Type", i), unit(p, i), b, V)

cat("## noint\n")
# Cumulative logit without intercept (the first intercept fixed at 0):
# logit P(Y <= 1) = x b, logit P(Y <= 2) = a2 + x b; profile-likelihood
# limits of every parameter (a2 first).
nll_noint <- function(b) {
  s <- X %*% b[-1]
  cp <- cbind(0, plogis(s), plogis(b[1] + s), 1)
  pr <- cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]
  if (any(!is.finite(pr)) || any(pr <= 0)) return(1e10)
  -sum(h$Freq * log(pr))
}
o <- optim(c(1, rep(0, 6)), nll_noint, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000))
o <- optim(o$par, nll_noint, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000))
cat("estimates", o$par, "\n")
for (k in 1:7) {
  best <- o$value; b <- o$par
  prof <- function(t) {
    inner <- function(r) { full <- numeric(7); full[-k] <- r; full[k] <- t; nll_noint(full) }
    q <- optim(b[-k], inner, method = "BFGS", control = list(reltol = 1e-15, maxit = 2000))
    q <- optim(q$par, inner, method = "BFGS", control = list(reltol = 1e-15, maxit = 2000))
    2 * (q$value - best) - qchisq(0.95, 1)
  }
  se <- sqrt(diag(solve(numDeriv::hessian(nll_noint, b))))[k]
  cat("noint", k, "pl", uniroot(prof, c(b[k] - 4 * se, b[k]), tol = 1e-12)$root,
      uniroot(prof, c(b[k], b[k] + 4 * se), tol = 1e-12)$root, "\n")
}
