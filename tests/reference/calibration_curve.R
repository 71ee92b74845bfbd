# Reference values of the calibration curve and its band
# (tests/graphics/test_calibration_curve.cpp): birthwt with the weights
# w = 1, 1.5, 2, 1, 1.5, 2, ... (WEIGHT w), the fitted probabilities of
# low = 1, and R's loess of degree 1 with the weights w, span 0.5, computed
# directly at 101 points evenly spaced over the probabilities' range; the
# effective number of observations from the fit's linear weights, and the
# Wilson score interval at level 0.9. Run from the repository root:
#   Rscript tests/reference/calibration_curve.R
b <- read.csv("examples/birthwt.csv")
b$w <- 1 + ((seq_len(nrow(b)) - 1) %% 3) / 2
m <- suppressWarnings(glm(low ~ lwt + age, binomial, data = b, weights = w, control = glm.control(epsilon = 1e-14)))
p <- fitted(m)
span <- 0.5
fit <- loess(low ~ p, data = data.frame(low = b$low, p = p), weights = b$w, span = span, degree = 1,
             family = "gaussian", surface = "direct")
grid <- seq(min(p), max(p), length.out = 101)
curve <- pmin(pmax(predict(fit, data.frame(p = grid)), 0), 1)
# The linear weights of the local fit at x0: the first row of (X'VX)^-1 X'V.
neff <- sapply(grid, function(x0) {
  d <- abs(p - x0); h <- sort(d)[floor(span * length(p))]
  v <- b$w * ifelse(d < h, (1 - (d / h)^3)^3, 0)
  X <- cbind(1, p - x0)
  l <- (solve(t(X) %*% (v * X)) %*% t(v * X))[1, ]
  1 / sum(l^2)
})
z <- qnorm(0.95)
wilson <- function(p, n) {
  c((p + z^2 / (2 * n) - z * sqrt(p * (1 - p) / n + z^2 / (4 * n^2))) / (1 + z^2 / n),
    (p + z^2 / (2 * n) + z * sqrt(p * (1 - p) / n + z^2 / (4 * n^2))) / (1 + z^2 / n))
}
for (k in c(1, 21, 51, 81, 101)) {
  lim <- wilson(curve[k], neff[k])
  cat(sprintf("point %d x=%.15g curve=%.15g n=%.15g lower=%.15g upper=%.15g\n", k - 1, grid[k], curve[k], neff[k],
              lim[1], lim[2]))
}
