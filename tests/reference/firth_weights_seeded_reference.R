# Expected value of one limit of tests/programs/test_firth_weights.cpp
# (FirthProfile, complementary log-log link, observed information, weights
# times 10^-2): the limits of firth_weights_reference.R (whose functions this
# reads) where the inner minimum may also start from the points where the
# profile crosses the level at the fit's other limits.
#
# For each limit: the crossing point of every limit of the fit (the minimum
# over the other parameters at R's limit, as firth_weights_reference.R finds
# it), moved onto the limit's hyperplane and minimised there; where the
# lowest of those minima lies below the level (the minimum plus the 95%
# chi-square quantile with 1 df), the profile is followed outwards from it
# (each value's minimisation starts at the last one's minimum, an eighth of
# a standard error a step) to where it crosses the level again, refined by
# uniroot. Only limits that move are printed.
# Run from the source root:
#   Rscript tests/reference/firth_weights_seeded_reference.R > tests/reference/firth_weights_seeded_reference.out
suppressMessages(library(numDeriv))
ex <- parse("tests/reference/firth_weights_reference.R")
for (e in ex) {
  txt <- paste(deparse(e), collapse = "")
  if (grepl("^(links|info_weight|make_objective|solve_score|minimise|optimum|profile_limit|fmt) <- ", txt)) eval(e, globalenv())
}

endo <- read.csv("tests/programs/data/firth_weights_endometrial.csv")
X <- cbind(1, endo$NV, endo$PI, endo$EH)
k <- -2
o <- make_objective(X, endo$HG, endo$w * 10^k, links$cloglog, TRUE)
b <- optimum(o, list(c(0, 0, 0, 0), c(-1, 1, 0, 0), c(1, 2, 0, -1), c(0.2, 0.5, 0, -0.3)))
crit <- b$value + qchisq(0.95, 1)
se <- sqrt(diag(solve(jacobian(o$score, b$par) / 2)))
# The inner minimum at b_j = v from the estimate's valley (continuation, as
# profile_limit does), and R's limits with their crossing points.
valley_at <- function(j, v) {
  n <- 64; at <- b$par
  for (i in 1:n) at <- minimise(o, list(at[-j]), fix = j, at = replace(at, j, b$par[j] + (v - b$par[j]) * i / n))$par
  at
}
lim <- unlist(lapply(1:4, function(j) c(profile_limit(o, b, j, -1), profile_limit(o, b, j, 1))))
points <- lapply(seq_along(lim), function(i) valley_at((i + 1) %/% 2, lim[i]))
for (i in seq_along(lim)) {
  j <- (i + 1) %/% 2; side <- if (i %% 2 == 1) -1 else 1
  seeded <- lapply(points, function(s) tryCatch(minimise(o, list(s[-j]), fix = j, at = replace(s, j, lim[i])),
                                                error = function(e) list(value = Inf)))
  best <- seeded[[which.min(sapply(seeded, `[[`, "value"))]]
  if (!(best$value < crit - 1e-6)) next
  v_prev <- lim[i]; start <- best$par
  for (step in 1:4000) {
    v <- lim[i] + side * step * se[j] / 8
    at <- tryCatch(minimise(o, list(start[-j]), fix = j, at = replace(start, j, v)), error = function(e) list(value = Inf))
    if (at$value > crit) {
      h <- function(u) minimise(o, list(start[-j]), fix = j, at = replace(start, j, u))$value - crit
      cat("seeded cloglog observed", k, "parameter", j, if (side < 0) "lower" else "upper", "from", sprintf("%.10g", lim[i]),
          "to", sprintf("%.10g", uniroot(h, sort(c(v_prev, v)), tol = 1e-11)$root), "\n")
      break
    }
    start <- at$par; v_prev <- v
  }
}
