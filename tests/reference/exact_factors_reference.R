# Reference values of tests/programs/test_exact_factors.cpp, by enumeration
# of the exact conditional distributions (exact_enumeration.R).
# - exact_midp.csv (x = k/13 written with 15 digits): the mid p-values with
#   the mid-p factor d the weight of the observed statistic's probability,
#   P(beyond) + d P(observed), for the score and probability tests and the
#   parameter's two-sided test (twice the smaller of P(T > t) + d P(T = t)
#   and P(T < t) + d P(T = t)), and the mid-p limits (the roots of those
#   tails at 0.025, per unit of x), d = 0, 0.1, 0.3, 0.5, 1.
# - exact_two_thirds.csv (t in thirds written with 15 digits, z whole): the
#   probability tests of t given z and of t and z jointly, all given the
#   number of events (the Monte Carlo test's exact values).
# - exact_short_d3_g10.csv (k/3 written with 10 significant digits): the
#   tests on the decimals as written (keys 10^-10; the 12-digit form
#   exact_short_d3_g12.csv on keys 10^-12 likewise; the tests are what is
#   used: on keys that fine, uniroot's absolute tolerance of 1e-14 leaves
#   the estimate per key to about 1%) and on the thirds they stand for,
#   which differ; exact_short_by.csv holds its rows twice, as BY
#   groups 1 and 2.
# - exact_short_rand10.csv / exact_short_rand12.csv: 12 uniform values on
#   (0, 4) written with 10 and 12 significant digits and a response (seed
#   157): ordinary decimals, no step near them.
# Run from this folder:
#   Rscript exact_factors_reference.R > exact_factors_reference.out
options(digits = 15)
data_dir <- "../programs/data"
source("exact_enumeration.R")

# The joint distribution of the sums of two whole-number keys given the
# number of events, its states kept sparse.
given_count_joint <- function(k1, k2, y) {
  m <- sum(y); st <- data.frame(c = 0, a = 0, b = 0, cnt = 1)
  for (i in seq_along(k1)) {
    nx <- st[st$c < m, ]; nx$c <- nx$c + 1; nx$a <- nx$a + k1[i]; nx$b <- nx$b + k2[i]
    st <- aggregate(cnt ~ c + a + b, data = rbind(st, nx), FUN = sum)
  }
  st[st$c == m, ]
}
probability_test <- function(f, at) {
  f0 <- f[at]; c(probability = f0, p = sum(f[f <= f0 * (1 + 1e-7)]))
}

# MIDPFACTOR=.
e <- read.csv(file.path(data_dir, "exact_midp.csv"))
k <- round(e$x * 13); y <- e$y
d <- given_count(k, y); keep <- d$cnt > 0; v <- d$t[keep]; cnt <- d$cnt[keep]; tobs <- sum(k[y == 1])
f <- cnt / sum(cnt); mu <- sum(f * v); s2 <- sum(f * (v - mu)^2)
s <- (v - mu)^2 / s2; s0 <- (tobs - mu)^2 / s2; tol <- 1e-7 * s0
f0 <- f[v == tobs]
out("## exact_midp.csv, x = k/13: score %.15g P(S >= s) %.15g P(S = s) %.15g", s0, sum(f[s >= s0 - tol]),
    sum(f[abs(s - s0) <= tol]))
out("probability %.15g P(f <= f0) %.15g P(f = f0) %.15g", f0, sum(f[f <= f0 * (1 + 1e-7)]),
    sum(f[abs(f - f0) <= 1e-7 * f0]))
lw <- function(bt) { w <- log(cnt) + bt * (v - min(v)); exp(w - max(w)) }
tail_up <- function(bt, dd) { w <- lw(bt); (sum(w[v > tobs]) + dd * sum(w[v == tobs])) / sum(w) }
tail_down <- function(bt, dd) { w <- lw(bt); (sum(w[v < tobs]) + dd * sum(w[v == tobs])) / sum(w) }
for (dd in c(0, 0.1, 0.3, 0.5, 1)) {
  score_mid <- sum(f[s > s0 + tol]) + dd * sum(f[abs(s - s0) <= tol])
  prob_mid <- sum(f[f < f0 * (1 - 1e-7)]) + dd * sum(f[abs(f - f0) <= 1e-7 * f0])
  parm_mid <- min(1, 2 * min(tail_up(0, dd), tail_down(0, dd)))
  out("d %.1f score mid %.15g probability mid %.15g parameter mid %.15g", dd, score_mid, prob_mid, parm_mid)
}
width <- 5000 / (max(v) - min(v))
for (dd in c(0, 0.1, 0.3, 0.5, 1)) {
  lo <- uniroot(function(bt) tail_up(bt, dd) - 0.025, c(-width, width), tol = 1e-14)$root
  hi <- uniroot(function(bt) tail_down(bt, dd) - 0.025, c(-width, width), tol = 1e-14)$root
  out("d %.1f mid-p limits per unit of x %.15g %.15g", dd, 13 * lo, 13 * hi)
}

# Monte Carlo: the probability tests of exact_two_thirds.csv.
e <- read.csv(file.path(data_dir, "exact_two_thirds.csv"))
kt <- round(e$t * 3); z <- e$z; y <- e$y
j <- given_count_joint(kt, z, y); a0 <- sum(kt[y == 1]); b0 <- sum(z[y == 1])
fj <- j$cnt / sum(j$cnt)
pj <- probability_test(fj, which(j$a == a0 & j$b == b0))
sl <- j[j$b == b0, ]; ft <- sl$cnt / sum(sl$cnt)
pt <- probability_test(ft, which(sl$a == a0))
out("## exact_two_thirds.csv: joint %d points, t given z %d points", nrow(j), nrow(sl))
out("joint probability %.15g p %.15g", pj[1], pj[2])
out("t probability %.15g p %.15g", pt[1], pt[2])

# Thirds written with 10 significant digits.
e <- read.csv(file.path(data_dir, "exact_short_d3_g10.csv"))
y <- e$y
k <- round(e$x * 1e10)
report("exact_short_d3_g10.csv on its decimals as written (keys 10^-10)", given_count_sparse(k, y), sum(k[y == 1]))
write.csv(data.frame(g = rep(1:2, each = nrow(e)), y = c(y, y), x = sprintf("%.10g", c(e$x, e$x))),
          file.path(data_dir, "exact_short_by.csv"), row.names = FALSE, quote = FALSE)
g12 <- read.csv(file.path(data_dir, "exact_short_d3_g12.csv"))
k12 <- round(g12$x * 1e12)
report("exact_short_d3_g12.csv on its decimals as written (keys 10^-12)", given_count_sparse(k12, g12$y),
       sum(k12[g12$y == 1]))
k <- round(e$x * 3)
report("exact_short_d3_g10.csv on the thirds it stands for (keys 1/3)", given_count(k, y), sum(k[y == 1]))

# Ordinary decimals written with 10 and 12 significant digits.
set.seed(157)
u <- runif(12, 0, 4); yr <- rbinom(12, 1, 0.5)
for (g in c(10, 12)) {
  writeLines(c("y,x", sprintf(paste0("%d,%.", g, "g"), yr, u)), file.path(data_dir, sprintf("exact_short_rand%d.csv", g)))
  back <- read.csv(file.path(data_dir, sprintf("exact_short_rand%d.csv", g)))$x
  out("# rand%d: %d distinct of %d", g, length(unique(back)), length(back))
}
