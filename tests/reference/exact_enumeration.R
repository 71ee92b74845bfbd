# Enumeration of the exact conditional distribution of T = sum(y * k) for
# whole-number keys k, and the exact tests, estimates and limits drawn from
# it; sourced by exact_keys_reference.R and exact_printed_reference.R.
#  - given_count: given the number of events (a model with an intercept), by
#    dynamic programming over (count, sum);
#  - given_count_sparse: the same over keys too large for a dense table,
#    the (count, sum) states kept sparse;
#  - given_strata: given each stratum's number of events (STRATA), the
#    strata's distributions convolved;
#  - given_nothing: given nothing (NOINT without STRATA), the product of
#    (1 + z^k).
# report() prints the exact score test ((t - E T)^2 / var T at beta = 0 and
# the probability of a statistic at least as large), the exact probability
# test (the probability of outcomes no more likely than the observed one),
# the conditional MLE (or the median-unbiased estimate at an end of the
# support), the exact 95% limits (tail probabilities 0.025) and the
# estimate's p-value (twice the smaller tail at 0), by uniroot at tolerance
# 1e-14; the estimate and limits per unit of k.
out <- function(...) cat(sprintf(...), "\n", sep = "")

given_count <- function(k, y) {
  m <- sum(y); S <- sum(k); A <- matrix(0, m + 1, S + 1); A[1, 1] <- 1
  for (x in k) {
    B <- A
    if (x == 0) B[2:(m + 1), ] <- B[2:(m + 1), ] + A[1:m, ]
    else B[2:(m + 1), (x + 1):(S + 1)] <- B[2:(m + 1), (x + 1):(S + 1)] + A[1:m, 1:(S + 1 - x), drop = FALSE]
    A <- B
  }
  list(t = 0:S, cnt = A[m + 1, ])
}
given_count_sparse <- function(k, y) {
  m <- sum(y); st <- data.frame(c = 0, t = 0, cnt = 1)
  for (x in k) {
    nx <- st[st$c < m, ]; nx$c <- nx$c + 1; nx$t <- nx$t + x
    st <- aggregate(cnt ~ c + t, data = rbind(st, nx), FUN = sum)
  }
  st <- st[st$c == m, ]; st <- st[order(st$t), ]
  list(t = st$t, cnt = st$cnt)
}
convolve_counts <- function(a, b) {
  t <- outer(a$t, b$t, "+"); cnt <- outer(a$cnt, b$cnt)
  s <- tapply(as.vector(cnt), as.vector(t), sum)
  list(t = as.numeric(names(s)), cnt = as.vector(s))
}
given_strata <- function(k, y, s) {
  d <- list(t = 0, cnt = 1)
  for (g in unique(s)) d <- convolve_counts(d, given_count(k[s == g], y[s == g]))
  d
}
given_nothing <- function(k) {
  S <- sum(k); cnt <- c(1, rep(0, S))
  for (x in k) cnt <- cnt + c(rep(0, x), cnt[seq_len(S + 1 - x)])
  list(t = 0:S, cnt = cnt)
}

report <- function(label, d, tobs) {
  keep <- d$cnt > 0; v <- d$t[keep]; cnt <- d$cnt[keep]
  f0 <- cnt / sum(cnt); mu <- sum(f0 * v); s2 <- sum(f0 * (v - mu)^2)
  score <- (v - mu)^2 / s2; s0 <- (tobs - mu)^2 / s2
  ps <- sum(f0[score >= s0 * (1 - 1e-7)])
  pt <- f0[v == tobs]; pp <- sum(f0[f0 <= pt * (1 + 1e-7)])
  lw <- function(bt) { w <- log(cnt) + bt * (v - min(v)); exp(w - max(w)) }
  ge <- function(bt) { w <- lw(bt); sum(w[v >= tobs]) / sum(w) }
  le <- function(bt) { w <- lw(bt); sum(w[v <= tobs]) / sum(w) }
  width <- 5000 / (max(v) - min(v))
  p <- min(1, 2 * min(ge(0), le(0)))
  if (tobs == max(v)) {
    est <- uniroot(function(bt) ge(bt) - 0.5, c(-width, width), tol = 1e-14)$root
    lo <- uniroot(function(bt) ge(bt) - 0.025, c(-width, est), tol = 1e-14)$root; hi <- Inf
  } else if (tobs == min(v)) {
    est <- uniroot(function(bt) le(bt) - 0.5, c(-width, width), tol = 1e-14)$root
    hi <- uniroot(function(bt) le(bt) - 0.025, c(est, width), tol = 1e-14)$root; lo <- -Inf
  } else {
    est <- uniroot(function(bt) { w <- lw(bt); sum(w * v) / sum(w) - tobs }, c(-width, width), tol = 1e-14)$root
    lo <- uniroot(function(bt) ge(bt) - 0.025, c(-width, est), tol = 1e-14)$root
    hi <- uniroot(function(bt) le(bt) - 0.025, c(est, width), tol = 1e-14)$root
  }
  out("## %s (%d points)", label, length(v))
  out("score %.15g p %.15g probability %.15g p %.15g", s0, ps, pt, pp)
  out("estimate %.15g lower %.15g upper %.15g p %.15g", est, lo, hi, p)
}
