# Reference values of tests/programs/test_exact_keys.cpp: exact conditional
# analyses of a covariate that is an affine image of whole numbers (thirds,
# sevenths, z-scores, decimals, x 1e9 + 1, 1e8 + x, ...). Every image has
# the exact distribution of the whole numbers it comes from, so the
# references are enumerations over the whole numbers: the distribution of
# T = sum(y * k) over response vectors,
#  - given the number of events (a model with an intercept), by dynamic
#    programming over (count, sum);
#  - given each stratum's number of events (STRATA), the strata's
#    distributions convolved;
#  - given nothing (NOINT without STRATA): the product of (1 + z^k).
# For each: the exact score test ((t - E T)^2 / var T at beta = 0 and the
# probability of a statistic at least as large), the exact probability test
# (the probability of outcomes no more likely than the observed one), the
# conditional MLE (or the median-unbiased estimate at an end of the
# support), the exact 95% limits (tail probabilities 0.025) and the
# estimate's p-value (twice the smaller tail at 0), by uniroot at tolerance
# 1e-14; the estimate and limits per unit of k.
# Data: plasma (32 women; esr = ESR > 20, glob = globulin), its column
# forms and a stratum s = row number mod 2 are written to
# tests/programs/data/exact_keys_plasma.csv from its esr and glob columns;
# Adelie penguins (the first 70 of 146; y = male, int = body mass / 25, and
# nine affine images of it) are read from exact_keys_adelie.csv; a random integer column (seed 20261) is written to
# exact_keys_random.csv. Run from this folder:
#   Rscript exact_keys_reference.R > exact_keys_reference.out
options(digits = 15)
out <- function(...) cat(sprintf(...), "\n", sep = "")
data_dir <- "../programs/data"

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

# Plasma and its column forms.
p <- read.csv(file.path(data_dir, "exact_keys_plasma.csv"))
g <- p$glob; y <- p$esr
g17 <- function(x) sprintf("%.17g", x)
forms <- data.frame(esr = y, glob = g, third = g17(g / 3), sevnth = g17(g / 7), z = g17((g - mean(g)) / sd(g)),
                    dec4 = g17(g / 10000 + 0.5), kilo = g17(g * 1e9 + 1), off = g17(1e8 + g), s = (seq_along(g) - 1) %% 2,
                    root = g17(sqrt(g)))
write.csv(forms, file.path(data_dir, "exact_keys_plasma.csv"), row.names = FALSE, quote = FALSE)
out("# sd of glob %.17g", sd(g))
k <- g - min(g)
report("plasma, given the events", given_count(k, y), sum(k[y == 1]))
report("plasma, given the events of each stratum", given_strata(k, y, forms$s), sum(k[y == 1]))
report("plasma, NOINT (nothing held)", given_nothing(g), sum(g[y == 1]))

# Adelie penguins.
a <- read.csv(file.path(data_dir, "exact_keys_adelie.csv"))
ka <- a$int - min(a$int)
# Each image is int / f + c: f per column, from the data.
for (col in names(a)[-1]) out("# factor of %s %.17g", col, coef(lm(a$int ~ a[[col]]))[[2]])
report("adelie, given the events", given_count(ka, a$y), sum(ka[a$y == 1]))

# A random integer column.
set.seed(20261)
n <- 40; kr <- sample(0:25, n, replace = TRUE); yr <- rbinom(n, 1, plogis(-2 + 0.1 * kr))
write.csv(data.frame(y = yr, k = kr), file.path(data_dir, "exact_keys_random.csv"), row.names = FALSE, quote = FALSE)
report("random, given the events", given_count(kr - min(kr), yr), sum((kr - min(kr))[yr == 1]))
