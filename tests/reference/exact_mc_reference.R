# Reference values of tests/programs/test_exact_monte_carlo.cpp: the exact
# conditional analysis of `model mal = thick nuc; exact thick nuc / joint
# estimate=both` on tests/programs/data/exact_bc40.csv (40 rows, 15
# malignant, whole-number scores thick and nuc), by enumeration of the
# joint distribution of (T_thick, T_nuc) = (sum mal * thick, sum mal * nuc)
# over all choose(40, 15) sets of events (dynamic programming over the
# count and the two sums). For each statistic given the other at its
# observed value: the score test ((t - E T)^2 / var T at beta = 0 and the
# probability of a statistic at least as large), the probability test (the
# probability of outcomes no more likely than the observed one), and, the
# observed value being the largest of its support, the median-unbiased
# estimate (P(T >= t) = 1/2), the lower 95% limit (P(T >= t) = 0.025) and
# the estimate's p-value (twice the smaller tail at 0), by uniroot at
# tolerance 1e-14; then the joint score and probability tests. Run from
# this folder:
#   Rscript exact_mc_reference.R > exact_mc_reference.out
options(digits = 15)
out <- function(...) cat(sprintf(...), "\n", sep = "")
d <- read.csv("../programs/data/exact_bc40.csv")
m <- sum(d$mal); s1 <- sum(d$thick); s3 <- sum(d$nuc)
obs <- c(sum(d$mal * d$thick), sum(d$mal * d$nuc))
# A[k + 1, t1 + 1, t3 + 1]: the number of sets of k rows with sums t1, t3.
A <- array(0, c(m + 1, s1 + 1, s3 + 1)); A[1, 1, 1] <- 1
for (i in seq_len(nrow(d))) {
  a <- d$thick[i]; b <- d$nuc[i]; B <- A
  B[2:(m + 1), (a + 1):(s1 + 1), (b + 1):(s3 + 1)] <- B[2:(m + 1), (a + 1):(s1 + 1), (b + 1):(s3 + 1)] +
    A[1:m, 1:(s1 + 1 - a), 1:(s3 + 1 - b), drop = FALSE]
  A <- B
}
J <- A[m + 1, , ]
out("# sets %.17g (choose(40, 15) = %.17g)", sum(J), choose(40, 15))
one <- function(label, v, cnt, tobs) {
  keep <- cnt > 0; v <- v[keep]; cnt <- cnt[keep]
  f0 <- cnt / sum(cnt); mu <- sum(f0 * v); s2 <- sum(f0 * (v - mu)^2)
  s0 <- (tobs - mu)^2 / s2; ps <- sum(f0[(v - mu)^2 / s2 >= s0 * (1 - 1e-7)])
  pt <- f0[v == tobs]; pp <- sum(f0[f0 <= pt * (1 + 1e-7)])
  ge <- function(bt) { w <- log(cnt) + bt * (v - min(v)); w <- exp(w - max(w)); sum(w[v >= tobs]) / sum(w) }
  stopifnot(tobs == max(v))
  est <- uniroot(function(bt) ge(bt) - 0.5, c(-10, 10), tol = 1e-14)$root
  lo <- uniroot(function(bt) ge(bt) - 0.025, c(-10, est), tol = 1e-14)$root
  p <- min(1, 2 * min(ge(0), 1 - ge(0) + pt))
  out("## %s (%d points)", label, length(v))
  out("score %.15g p %.15g probability %.15g p %.15g", s0, ps, pt, pp)
  out("estimate %.15g lower %.15g p %.15g", est, lo, p)
}
t1 <- 0:s1; t3 <- 0:s3
one("thick given nuc", t1, J[, obs[2] + 1], obs[1])
one("nuc given thick", t3, J[obs[1] + 1, ], obs[2])
# Joint: the quadratic form in the conditional covariance.
g <- expand.grid(t1 = t1, t3 = t3); g$w <- as.vector(J); g <- g[g$w > 0, ]
f <- g$w / sum(g$w); T <- cbind(g$t1, g$t3); mu <- colSums(T * f)
C <- crossprod(sweep(T, 2, mu) * sqrt(f)); Ci <- solve(C)
q <- rowSums((sweep(T, 2, mu) %*% Ci) * sweep(T, 2, mu)); qo <- drop(t(obs - mu) %*% Ci %*% (obs - mu))
fo <- f[g$t1 == obs[1] & g$t3 == obs[2]]
out("## joint (%d points)", nrow(g))
out("score %.15g p %.15g probability %.15g p %.15g", qo, sum(f[q >= qo * (1 - 1e-7)]), fo, sum(f[f <= fo * (1 + 1e-7)]))
