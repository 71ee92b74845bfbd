# Reference values of the exact analysis without an intercept
# (tests/programs/exact_noint.vrel): with NOINT nothing conditions on the
# number of events, so x's distribution is conditioned on z's sufficient
# statistic alone and z's on x's. Enumeration as in exact_reference.R.
# Run: Rscript tests/reference/exact_noint_reference.R > tests/reference/exact_noint_reference.out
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
parameter <- function(d, alpha = 0.05) {
  u <- d$points[, 1]; t0 <- d$observed
  ge <- function(b) { f <- probs(d$logw, b * u); sum(f[u >= t0 - 1e-9]) }
  le <- function(b) { f <- probs(d$logw, b * u); sum(f[u <= t0 + 1e-9]) }
  mean_at <- function(b) { f <- probs(d$logw, b * u); sum(f * u) }
  root <- function(g) uniroot(g, c(-50, 50), tol = 1e-13, maxiter = 1000)$root
  est <- root(function(b) mean_at(b) - t0)
  lower <- root(function(b) ge(b) - alpha / 2)
  upper <- root(function(b) le(b) - alpha / 2)
  c(estimate = est, lower = lower, upper = upper, p = min(1, 2 * min(ge(0), le(0))))
}
show <- function(name, v) cat(sprintf("%s %s\n", name, paste(names(v), v, collapse = " ")))
s <- read.csv("tests/programs/data/exact_noint.csv")
X <- cbind(s$x, s$z); n <- rep(1, nrow(s)); y <- s$y
show("x parameter", parameter(enumerate(X, n, y, 1)))
show("z parameter", parameter(enumerate(X, n, y, 2)))
