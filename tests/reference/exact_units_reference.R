# Reference values of tests/programs/test_exact_units.cpp: exact conditional
# analyses of a covariate in its own units, by enumeration of the conditional
# distribution of its sufficient statistic T = sum(y * x).
#  - with STRATA: MASS::bacteria, y = H. influenzae present, x = week, strata
#    the children; within a child every choice of its positive visits,
#    convolved across children (the children whose visits are all positive or
#    all negative add a constant);
#  - without STRATA (conditioning on the number of positive visits): the
#    same data, by dynamic programming over (count, sum);
#  - the observed statistic at its largest value (median-unbiased estimate,
#    no upper limit): ten subjects, the three with the largest x positive.
# For each: the exact score test (the statistic (t - E T)^2 / var T under
# beta = 0 and the probability of a statistic at least as large), the exact
# probability test (the probability of outcomes no more likely than the
# observed one), the conditional MLE or median-unbiased estimate, the exact
# 95% limits (tail probabilities 0.025) and the estimate's p-value (twice
# the smaller tail at 0), by uniroot at tolerance 1e-14. x is an integer
# number of units here (week; tenths for the third set), so the sums are
# exact. Run from this folder:
#   Rscript exact_units_reference.R > exact_units_reference.out
# It also writes the data of those tests: tests/programs/data/exact_units.csv
# and exact_units_mue.csv, with x also in units of 10^k, written as the
# decimal text of x with the exponent k so that no rounding enters (and in
# exact_units_mue.csv x / 3 as xr, which no power of ten makes whole).
# A fourth set, without STRATA, has columns whose whole-number keys need
# more than 8 significant digits (tests/programs/data/exact_units_wide.csv):
# xw = 1..12, 2e8, 3e8 (keys spanning 9 digits), xw9 and xw300 = xw times
# 1e-9 and 1e-300, and
# xd = 1234567 + xw / 100 (9 significant digits, as 1234567.01); its sums
# are formed on the keys (xw, or 100 xd) so that they are exact.
options(digits = 15)
out <- function(...) cat(sprintf(...), "\n", sep = "")
data_dir <- "../programs/data"
ks <- c(-9, -7, -6, 0, 9, 12)
add_units <- function(d, x) {
  for (k in ks) d[[if (k < 0) paste0("xm", -k) else paste0("x", k)]] <- sprintf("%se%d", format(x, digits = 15, trim = TRUE), k)
  d
}

b <- MASS::bacteria
d <- add_units(data.frame(id = as.character(b$ID), y = as.integer(b$y == "y")), b$week)
write.csv(d, file.path(data_dir, "exact_units.csv"), row.names = FALSE, quote = FALSE)
tenths <- c(3, 7, 12, 15, 22, 28, 31, 36, 40, 49)
m <- add_units(data.frame(y = c(rep(0L, 7), rep(1L, 3))), tenths / 10)
# xr: thirtieths, whose decimals do not end, so no power of ten makes them whole.
m$xr <- format(tenths / 30, digits = 15, trim = TRUE)
write.csv(m, file.path(data_dir, "exact_units_mue.csv"), row.names = FALSE, quote = FALSE)
# xt: x0 times 4/3 at full precision, its largest value above 5.63, where
# 15 digits leave keys within half a unit of rounding of a whole number.
# xr and xt are keyed on their own steps: the median-unbiased case's
# distribution, with estimates times 3 and 3/4.
t <- data.frame(y = m$y, xt = sprintf("%.17g", tenths / 10 * 4 / 3))
write.csv(t, file.path(data_dir, "exact_units_thirds.csv"), row.names = FALSE, quote = FALSE)

# Statistics of a distribution: support v (in x's units), counts cnt, observed t.
report <- function(label, v, cnt, t) {
  f0 <- cnt / sum(cnt)
  mu <- sum(f0 * v); s2 <- sum(f0 * (v - mu)^2)
  score <- (v - mu)^2 / s2; s0 <- (t - mu)^2 / s2
  ps <- sum(f0[score >= s0 * (1 - 1e-7)])
  pt <- f0[v == t]; pp <- sum(f0[f0 <= pt * (1 + 1e-7)])
  lw <- function(bt) { w <- log(cnt) + bt * (v - min(v)); exp(w - max(w)) }
  ge <- function(bt) { w <- lw(bt); sum(w[v >= t]) / sum(w) }
  le <- function(bt) { w <- lw(bt); sum(w[v <= t]) / sum(w) }
  width <- 500 / (max(v) - min(v))
  p <- min(1, 2 * min(ge(0), le(0)))
  if (t == max(v)) {
    est <- uniroot(function(bt) ge(bt) - 0.5, c(-width, width), tol = 1e-14)$root
    lo <- uniroot(function(bt) ge(bt) - 0.025, c(-width, est), tol = 1e-14)$root; hi <- Inf
  } else {
    est <- uniroot(function(bt) { w <- lw(bt); sum(w * v) / sum(w) - t }, c(-width, width), tol = 1e-14)$root
    lo <- uniroot(function(bt) ge(bt) - 0.025, c(-width, est), tol = 1e-14)$root
    hi <- uniroot(function(bt) le(bt) - 0.025, c(est, width), tol = 1e-14)$root
  }
  out("## %s", label)
  out("score %.15g p %.15g probability %.15g p %.15g", s0, ps, pt, pp)
  out("estimate %.15g lower %.15g upper %.15g p %.15g", est, lo, hi, p)
}

# With STRATA.
sup <- list(v = 0, c = 1)
for (s in unique(b$ID)) {
  x <- b$week[b$ID == s]; k <- sum(b$y[b$ID == s] == "y"); if (k == 0 || k == length(x)) next
  cb <- combn(length(x), k); tv <- table(apply(cb, 2, function(j) sum(x[j]))); vv <- as.numeric(names(tv))
  nv <- as.vector(outer(sup$v, vv, "+")); np <- as.vector(outer(sup$c, as.numeric(tv), "*"))
  sup <- list(v = as.numeric(tapply(nv, nv, `[`, 1)), c = as.numeric(tapply(np, nv, sum)))
}
tobs <- sum(sapply(unique(b$ID), function(s) {
  x <- b$week[b$ID == s]; y <- b$y[b$ID == s] == "y"; if (sum(y) == 0 || sum(y) == length(y)) 0 else sum(x * y) }))
report("strata", sup$v, sup$c, tobs)

# Without STRATA.
x <- b$week; yy <- as.integer(b$y == "y"); k <- sum(yy); S <- sum(x); N <- matrix(0, k + 1, S + 1); N[1, 1] <- 1
for (xi in x) for (c in k:1) { src <- N[c, ]; if (any(src > 0)) N[c + 1, ] <- N[c + 1, ] + c(rep(0, xi), src)[1:(S + 1)] }
cnt <- N[k + 1, ]; v <- 0:S; keep <- cnt > 0
report("no strata", v[keep], cnt[keep], sum(yy * x))

# The observed statistic at its largest value.
cb <- combn(10, 3); tv <- table(apply(cb, 2, function(j) sum(tenths[j])))
report("median unbiased", as.numeric(names(tv)) / 10, as.numeric(tv), sum(tenths[8:10]) / 10)

# Keys spanning more than 8 significant digits.
xw <- c(1:12, 200000000, 300000000)
yw <- c(0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1)
write.csv(data.frame(y = yw, xw = format(xw, scientific = FALSE, trim = TRUE), xw9 = sprintf("%de-9", xw), xw300 = sprintf("%de-300", xw), xd = sprintf("%d.%02d", 1234567 + xw %/% 100, xw %% 100)),
          file.path(data_dir, "exact_units_wide.csv"), row.names = FALSE, quote = FALSE)
cb <- combn(length(xw), sum(yw)); tv <- table(apply(cb, 2, function(j) sum(xw[j])))
report("wide integers", as.numeric(names(tv)), as.numeric(tv), sum(xw * yw))
kd <- 123456700 + xw; tv <- table(apply(cb, 2, function(j) sum(kd[j])))
report("wide decimals", as.numeric(names(tv)) / 100, as.numeric(tv), sum(kd * yw) / 100)

# Events/trials in three patterns of x with 9 significant digits (whole at
# 10^9), with 200 and with 300 trials each; the analysis keys both exactly.
# Given the number of
# events, every split over the three patterns, weighted by its binomial
# coefficients; the sums on the keys (x times 1e9) are exact.
xb <- c(0.314159265, 0.271828183, 0.141421356)
budget <- data.frame(n = rep(c(200, 300), each = 3), r = c(80, 110, 95, 120, 165, 143), x = sprintf("%.9f", xb))
write.csv(budget, file.path(data_dir, "exact_units_budget.csv"), row.names = FALSE, quote = FALSE)
kb <- round(xb * 1e9)
for (n in c(200, 300)) {
  r <- budget$r[budget$n == n]; total <- sum(r)
  g <- expand.grid(y1 = 0:n, y2 = 0:n); g$y3 <- total - g$y1 - g$y2; g <- g[g$y3 >= 0 & g$y3 <= n, ]
  lc <- lchoose(n, g$y1) + lchoose(n, g$y2) + lchoose(n, g$y3)
  key <- g$y1 * kb[1] + g$y2 * kb[2] + g$y3 * kb[3]
  cnt <- tapply(exp(lc - max(lc)), key, sum)
  report(sprintf("budget %d trials", n), as.numeric(names(cnt)) / 1e9, as.numeric(cnt), sum(r * kb) / 1e9)
}
