# Reference values of the exact conditional logistic analysis
# (tests/programs/test_exact.cpp). The conditional distributions are built
# by a hand-written enumeration: every vector of event counts over the
# covariate patterns (0..trials each, weighted by the binomial coefficients)
# is listed, those with the observed nuisance statistics are kept, and the
# statistics of interest are tabulated. Tests, estimates and limits follow
# from their definitions, solved with uniroot at a tight tolerance. The
# stratified 2x2 tables are also checked against mantelhaen.test(exact=TRUE)
# and fisher.test (whose limits come from uniroot at its default tolerance).
# Run: Rscript tests/reference/exact_reference.R > tests/reference/exact_reference.out
options(digits = 15)

enumerate <- function(X, n, y, interest) {
  grid <- as.matrix(expand.grid(lapply(n, function(k) 0:k)))
  w <- apply(grid, 1, function(v) sum(lchoose(n, v)))
  stats <- grid %*% X
  obs <- as.vector(y %*% X)
  nuis <- setdiff(seq_len(ncol(X)), interest)
  keep <- rep(TRUE, nrow(grid))
  for (j in nuis) keep <- keep & abs(stats[, j] - obs[j]) < 1e-9
  t <- stats[keep, interest, drop = FALSE]
  key <- apply(round(t, 9), 1, paste, collapse = ",")
  lw <- tapply(w[keep], key, function(a) { m <- max(a); m + log(sum(exp(a - m))) })
  pts <- t[!duplicated(key), , drop = FALSE]
  lw <- lw[apply(round(pts, 9), 1, paste, collapse = ",")]
  list(points = pts, logw = as.vector(lw), observed = obs[interest])
}

probs <- function(lw, shift = 0) { a <- lw + shift; a <- exp(a - max(a)); a / sum(a) }

tests <- function(d, midp = 0.5) {
  f <- probs(d$logw)
  P <- d$points
  same <- apply(P, 1, function(r) all(abs(r - d$observed) < 1e-9))
  f0 <- f[same]
  prob_p <- sum(f[f <= f0 * (1 + 1e-7)])
  prob_tie <- sum(f[abs(f - f0) <= 1e-7 * f0])
  mu <- colSums(P * f)
  V <- crossprod(sweep(P, 2, mu) * sqrt(f))
  Vi <- MASS::ginv(V)
  s <- apply(sweep(P, 2, mu), 1, function(r) sum(r * (Vi %*% r)))
  s0 <- s[same]
  tol <- 1e-7 * max(1, s0)
  c(score = s0, score_p = sum(f[s >= s0 - tol]), score_mid = sum(f[s >= s0 - tol]) - midp * sum(f[abs(s - s0) <= tol]),
    prob = f0, prob_p = prob_p, prob_mid = prob_p - midp * prob_tie)
}

parameter <- function(d, alpha = 0.05) {
  u <- d$points[, 1]; t0 <- d$observed
  ge <- function(b) { f <- probs(d$logw, b * u); sum(f[u >= t0 - 1e-9]) }
  le <- function(b) { f <- probs(d$logw, b * u); sum(f[u <= t0 + 1e-9]) }
  mean_at <- function(b) { f <- probs(d$logw, b * u); sum(f * u) }
  root <- function(g) uniroot(g, c(-50, 50), tol = 1e-13, maxiter = 1000)$root
  lo <- min(u); hi <- max(u)
  if (t0 > lo + 1e-9 && t0 < hi - 1e-9) { est <- root(function(b) mean_at(b) - t0); type <- "MLE" }
  else if (t0 <= lo + 1e-9) { est <- root(function(b) le(b) - 0.5); type <- "MUE" }
  else { est <- root(function(b) ge(b) - 0.5); type <- "MUE" }
  lower <- if (t0 <= lo + 1e-9) -Inf else root(function(b) ge(b) - alpha / 2)
  upper <- if (t0 >= hi - 1e-9) Inf else root(function(b) le(b) - alpha / 2)
  c(estimate = est, lower = lower, upper = upper, p = min(1, 2 * min(ge(0), le(0))), type = type)
}

show <- function(name, v) cat(sprintf("%s %s\n", name, paste(names(v), v, collapse = " ")))

# 1. Stratified 2x2 tables (exact_strata.csv) as y = s x with s a CLASS
# variable in reference coding (C the reference): patterns A1 A0 B1 B0 C1 C0.
X <- cbind(1, c(1, 1, 0, 0, 0, 0), c(0, 0, 1, 1, 0, 0), c(1, 0, 1, 0, 1, 0))
n <- c(5, 6, 6, 7, 4, 5); y <- c(3, 1, 4, 2, 2, 0)
cat("## strata\n")
dx <- enumerate(X, n, y, 4)
show("x tests", tests(dx)); show("x parameter", parameter(dx))
show("intercept tests", tests(enumerate(X, n, y, 1)))
show("s tests", tests(enumerate(X, n, y, 2:3)))
show("joint intercept s tests", tests(enumerate(X, n, y, 1:3)))
tab <- array(c(3, 1, 2, 5, 4, 2, 2, 5, 2, 0, 2, 5), dim = c(2, 2, 3))
m <- mantelhaen.test(tab, exact = TRUE)
show("mantelhaen", c(p = m$p.value, or = unname(m$estimate), lower = m$conf.int[1], upper = m$conf.int[2]))

# 2. A continuous covariate (exact_small.csv): y = x z, EXACT x z / JOINT.
s <- read.csv("tests/programs/data/exact_small.csv")
X <- cbind(1, s$x, s$z); n <- rep(1, nrow(s)); y <- s$y
cat("## small\n")
dx <- enumerate(X, n, y, 2); dz <- enumerate(X, n, y, 3)
show("x tests", tests(dx)); show("x parameter", parameter(dx))
show("z tests", tests(dz)); show("z parameter", parameter(dz))
show("joint tests", tests(enumerate(X, n, y, 2:3)))

# 3. Separated data (exact_separated.csv): y = dose sex; every event has
# dose >= 2, so the MLE of dose does not exist.
s <- read.csv("tests/programs/data/exact_separated.csv")
X <- cbind(1, s$dose, s$sex); n <- rep(1, nrow(s)); y <- s$y
cat("## separated\n")
dd <- enumerate(X, n, y, 2)
show("dose tests", tests(dd)); show("dose parameter", parameter(dd))
show("dose parameter 90", parameter(dd, 0.10))
cat("## fisher 2x2 of sex in separated data (no other terms but the intercept)\n")
f <- fisher.test(table(factor(s$sex, 1:0), factor(s$y, 1:0)))
show("fisher", c(p = f$p.value, or = unname(f$estimate), lower = f$conf.int[1], upper = f$conf.int[2]))
d2 <- enumerate(cbind(1, s$sex), n, y, 2)
show("sex alone tests", tests(d2)); show("sex alone parameter", parameter(d2))
