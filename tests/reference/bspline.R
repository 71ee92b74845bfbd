# B-spline basis values for tests/numeric/test_bspline_seeds.cpp: R's
# splines::splineDesign on clamped knot vectors. The module's knot vector
# carries d copies of each end knot; splineDesign needs d + 1, so one copy is
# added at each end. Printed: degree, x, then all basis values at x.
library(splines)
cases <- list(
  list(d = 1, t = c(0, 1, 2)),
  list(d = 2, t = c(0, 0, 1, 2.5, 4, 4)),
  list(d = 3, t = c(0, 0, 0, 0.5, 1, 1, 3, 3, 3)),
  list(d = 3, t = c(-1, -1, -1, 0, 0.2, 0.7, 2, 2, 2))
)
options(digits = 17)
for (cs in cases) {
  d <- cs$d; t <- cs$t; m <- length(t)
  full <- c(t[1], t, t[m])
  lo <- t[d]; hi <- t[m - d + 1]
  xs <- unique(c(lo, lo + (hi - lo) * c(0.01, 0.13, 0.37, 0.5, 0.61, 0.89, 0.999), hi))
  for (x in xs) {
    b <- splineDesign(full, x, ord = d + 1, outer.ok = TRUE)
    cat(sprintf("{%d, {%s}, %.17g, {%s}},\n", d, paste(sprintf("%.17g", t), collapse = ", "), x,
                paste(sprintf("%.17g", b), collapse = ", ")))
  }
}
