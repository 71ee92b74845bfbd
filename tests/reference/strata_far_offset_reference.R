# Expected values of the conditional fit with a far offset
# (tests/programs/test_bridge_units.cpp, tests/programs/data/strata_far_offset.csv):
# the conditional ML estimate of x where one row's offset is +O and another's
# -O, O in {1e3, 1e5, 1e8}, from the conditional log likelihood written with
# each stratum's largest linear predictor taken out (exact at any offset).
# Run from the source root:
#   Rscript tests/reference/strata_far_offset_reference.R > tests/reference/strata_far_offset_reference.out
d <- read.csv("tests/programs/data/strata_far_offset.csv")
# The part of log L that depends on b (the offsets' constant part apart).
ll <- function(b, dd, constant = FALSE) {
  s <- 0
  for (st in unique(dd$st)) {
    r <- dd[dd$st == st, ]; k <- which.max(r$x * b + r$off)
    s <- s + (r$x[r$y == 1] - r$x[k]) * b - log(sum(exp((r$x - r$x[k]) * b + (r$off - r$off[k]))))
    if (constant) s <- s + r$off[r$y == 1] - r$off[k]
  }
  s
}
for (O in unique(d$o)) {
  dd <- d[d$o == O, ]
  o <- optimize(function(b) -ll(b, dd), c(-5, 5), tol = 1e-12)
  h <- numDeriv::hessian(function(b) ll(b, dd), o$minimum)
  cat(sprintf("O=%g x %.8f SE %.8f -2logL %.6f\n", O, o$minimum, sqrt(-1 / h), -2 * ll(o$minimum, dd, TRUE)))
}
