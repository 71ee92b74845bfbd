# Reference values of the stratified (STRATA) and nominal-response exact
# analyses and of the Monte Carlo methods' targets
# (tests/programs/test_exact.cpp, exact_more.vrel). Conditional
# distributions are listed by brute force from their definitions:
# - matched sets (exact_matched.csv): every choice, in every set, of as many
#   event subjects as the set has, taken together over the sets;
# - nominal response (exact_nominal.csv): every assignment of the three
#   response levels to the twelve subjects.
# The vectors with the observed conditioning statistics are kept and the
# statistics of interest tabulated. Tests, estimates and limits follow from
# their definitions, solved with uniroot at a tight tolerance. The
# stratified 2x2 tables (exact_strata.csv) with the strata as STRATA are
# checked against mantelhaen.test(exact = TRUE), as single-trial rows with
# frequencies and as events/trials rows (exact_strata_trials.csv).
# Run: Rscript tests/reference/exact_more_reference.R > tests/reference/exact_more_reference.out
options(digits = 15)

tabulate_stats <- function(stats, obs, interest) {
  nuis <- setdiff(seq_len(ncol(stats)), interest)
  keep <- rep(TRUE, nrow(stats))
  for (j in nuis) keep <- keep & abs(stats[, j] - obs[j]) < 1e-9
  t <- stats[keep, interest, drop = FALSE]
  key <- apply(round(t, 9), 1, paste, collapse = ",")
  counts <- table(key)
  pts <- t[!duplicated(key), , drop = FALSE]
  list(points = pts, logw = log(as.vector(counts[apply(round(pts, 9), 1, paste, collapse = ",")])),
       observed = obs[interest])
}

probs <- function(lw, shift = 0) { a <- lw + shift; a <- exp(a - max(a)); a / sum(a) }

tests <- function(d) {
  f <- probs(d$logw)
  P <- d$points
  same <- apply(P, 1, function(r) all(abs(r - d$observed) < 1e-9))
  f0 <- f[same]
  mu <- colSums(P * f)
  V <- crossprod(sweep(P, 2, mu) * sqrt(f))
  Vi <- MASS::ginv(V)
  s <- apply(sweep(P, 2, mu), 1, function(r) sum(r * (Vi %*% r)))
  s0 <- s[same]
  tol <- 1e-7 * max(1, s0)
  c(score = s0, score_p = sum(f[s >= s0 - tol]), prob = f0, prob_p = sum(f[f <= f0 * (1 + 1e-7)]))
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

# 1. Matched sets: STRATA set; model y = x z.
m <- read.csv("tests/programs/data/exact_matched.csv")
sets <- split(seq_len(nrow(m)), m$set)
choices <- lapply(sets, function(idx) {
  k <- sum(m$y[idx]); cm <- combn(length(idx), k)
  lapply(seq_len(ncol(cm)), function(c) idx[cm[, c]])
})
grid <- expand.grid(lapply(choices, seq_along))
X <- cbind(m$x, m$z)
stats <- t(apply(grid, 1, function(g) {
  ev <- unlist(mapply(function(ch, i) ch[[i]], choices, g, SIMPLIFY = FALSE))
  colSums(X[ev, , drop = FALSE])
}))
obs <- colSums(X[m$y == 1, ])
cat("## matched\n")
cat("vectors", nrow(stats), "\n")
dx <- tabulate_stats(stats, obs, 1); dz <- tabulate_stats(stats, obs, 2)
show("x tests", tests(dx)); show("x parameter", parameter(dx))
show("z tests", tests(dz)); show("z parameter", parameter(dz))
show("joint tests", tests(tabulate_stats(stats, obs, 1:2)))

# 2. Three stratified 2x2 tables with the strata as STRATA: the exact
# conditional test and estimate of x are those of mantelhaen.test.
tab <- array(c(3, 1, 2, 5, 4, 2, 2, 5, 2, 0, 2, 5), dim = c(2, 2, 3))
mh <- mantelhaen.test(tab, exact = TRUE)
cat("## strata as STRATA\n")
show("mantelhaen", c(p = mh$p.value, or = unname(mh$estimate), lower = mh$conf.int[1], upper = mh$conf.int[2]))

# 3. Nominal response A, B, C (C the reference) on x: generalized logits.
# Statistics: (#A, #B, sum x over A, sum x over B).
s <- read.csv("tests/programs/data/exact_nominal.csv")
n <- nrow(s)
assign <- as.matrix(expand.grid(rep(list(1:3), n)))
A <- (assign == 1) * 1; B <- (assign == 2) * 1
stats <- cbind(rowSums(A), rowSums(B), A %*% s$x, B %*% s$x)
yl <- match(s$y, c("A", "B", "C"))
obs <- c(sum(yl == 1), sum(yl == 2), sum(s$x[yl == 1]), sum(s$x[yl == 2]))
cat("## nominal\n")
show("x tests", tests(tabulate_stats(stats, obs, 3:4)))
show("x_A parameter", parameter(tabulate_stats(stats, obs, 3)))
show("x_B parameter", parameter(tabulate_stats(stats, obs, 4)))
show("intercepts tests", tests(tabulate_stats(stats, obs, 1:2)))
