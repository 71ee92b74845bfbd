# Reference values of the further goodness-of-fit tests of the GOF option
# (tests/assessment/gof_tests.vrel), computed by hand from glm fits of the
# same models (event low = 0 for birthwt, killed of n for beetles):
# - information-matrix test: the residual vector U (y - pi) projected on the
#   score columns x U f and the second-derivative columns x_i x_j U f'
#   (all pairs i <= j, or the squares only for the diagonal test); the
#   statistic is the explained sum of squares, the DF the rank the
#   second-derivative columns add (U = 1 / sqrt(pi (1 - pi)), f and f' the
#   logistic density and its derivative at the linear predictor);
# - Osius-Rojek over the covariate profiles: (X2 - J) / sqrt(A + RSS) with
#   A = 2 (J - sum 1/m_j) and RSS the weighted residual sum of squares of
#   c_j = (1 - 2 pi_j) / v_j regressed on the design, v_j = m_j pi_j (1 - pi_j)
#   (also with the centring J - p printed, for comparison);
# - the unweighted residual sum of squares sum (y - pi)^2 against its mean
#   sum pi (1 - pi), with the variance d' (V - V X (X'VX)^-1 X' V) d,
#   d = 1 - 2 pi; Spiegelhalter's test with the variance d' V d;
# - Stukel's score test of z1 = eta^2 (eta < 0) and z2 = eta^2 (eta >= 0).
# Run from this folder:
#   Rscript gof_tests_reference.R > gof_tests_reference.out
options(digits = 12)
ctl <- glm.control(epsilon = 1e-14, maxit = 100)

im_test <- function(X, eta, pi, resid_rows, weights, rows_of) {
  # rows_of: index of the observation of each pseudo-row
  U <- 1 / sqrt(pi * (1 - pi)); f <- pi * (1 - pi); fp <- f * (1 - 2 * pi)
  S <- X * (U * f)
  p <- ncol(X)
  full <- NULL; diagonal <- NULL
  for (i in 1:p) for (j in 1:i) full <- cbind(full, X[, i] * X[, j] * U * fp)
  for (i in 1:p) diagonal <- cbind(diagonal, X[, i]^2 * U * fp)
  one <- function(Tm) {
    A <- cbind(S, Tm)[rows_of, , drop = FALSE]
    fit <- lm.wfit(A, resid_rows, weights)
    stat <- sum(weights * fit$fitted.values^2)
    df <- qr(A * sqrt(weights))$rank - qr(S[rows_of, , drop = FALSE] * sqrt(weights))$rank
    c(stat, df)
  }
  list(full = one(full), diagonal = one(diagonal))
}

stukel <- function(X, eta, y, n, pi) {
  Z <- cbind(X, ifelse(eta < 0, eta^2, 0), ifelse(eta >= 0, eta^2, 0))
  W <- n * pi * (1 - pi)
  I <- t(Z) %*% (Z * W)
  g <- t(Z) %*% (y - n * pi)
  as.numeric(t(g) %*% solve(I) %*% g)
}

report <- function(name, X, y, n, fit, profiles) {
  eta <- as.vector(X %*% coef(fit)); pi <- plogis(eta)
  # Pseudo-rows: events (weight y, residual (1 - pi) U) and nonevents
  # (weight n - y, residual -pi U); a single trial has one of them.
  U <- 1 / sqrt(pi * (1 - pi))
  idx <- c(which(y > 0), which(n - y > 0))
  wts <- c(y[y > 0], (n - y)[n - y > 0])
  res <- c(((1 - pi) * U)[y > 0], (-pi * U)[n - y > 0])
  im <- im_test(X, eta, pi, res, wts, idx)
  V <- n * pi * (1 - pi); d <- 1 - 2 * pi
  C <- solve(t(X) %*% (X * V))
  rss <- sum(y * (1 - pi)^2 + (n - y) * pi^2); E <- sum(V)
  v <- colSums(X * (V * d))
  Qs <- sum(d^2 * V) - as.numeric(t(v) %*% C %*% v)
  spieg <- (rss - E) / sqrt(sum(d^2 * V))
  # Osius-Rojek over the profiles (rows of `profiles`: design, events, trials).
  Xp <- profiles$X; mp <- profiles$m; yp <- profiles$y
  pp <- plogis(as.vector(Xp %*% coef(fit))); vp <- mp * pp * (1 - pp)
  X2 <- sum((yp - mp * pp)^2 / vp); J <- nrow(Xp)
  cj <- (1 - 2 * pp) / vp
  rfit <- lm.wfit(Xp, cj, vp)
  Rv <- 2 * (J - sum(1 / mp)) + sum(vp * rfit$residuals^2)
  cat(sprintf("## %s\n", name))
  cat(sprintf("im %.12g df %d diag %.12g df %d\n", im$full[1], im$full[2], im$diagonal[1], im$diagonal[2]))
  cat(sprintf("osius_rojek_z %.12g (centred at J - p: %.12g) profiles %d pearson %.12g\n", (X2 - J) / sqrt(Rv),
              (X2 - (J - ncol(Xp))) / sqrt(Rv), J, X2))
  cat(sprintf("rss_z %.12g spiegelhalter_z %.12g\n", (rss - E) / sqrt(Qs), spieg))
  cat(sprintf("stukel %.12g\n", stukel(X, eta, y, n, pi)))
}

bw <- read.csv("../../examples/birthwt.csv")
bw$y <- 1 - bw$low
fit <- glm(y ~ age + lwt + smoke, family = binomial, data = bw, control = ctl)
X <- model.matrix(fit)
agg <- aggregate(cbind(y = y, m = 1) ~ age + lwt + smoke, data = bw, FUN = sum)
report("birthwt", X, bw$y, rep(1, nrow(bw)), fit,
       list(X = cbind(1, agg$age, agg$lwt, agg$smoke), m = agg$m, y = agg$y))

be <- read.csv("../../examples/beetles.csv")
fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = be, control = ctl)
X <- model.matrix(fit)
report("beetles", X, be$killed, be$n, fit, list(X = X, m = be$n, y = be$killed))

# AGGREGATE=(race smoke) for low ~ smoke: six profiles of race and smoke, each
# holding one design row; deviance and Pearson of the smoke fit over them.
bw$race <- factor(bw$race)
fit <- glm(y ~ smoke, family = binomial, data = bw, control = ctl)
agg <- aggregate(cbind(y = y, m = 1) ~ race + smoke, data = bw, FUN = sum)
pp <- predict(fit, newdata = agg, type = "response")
e <- cbind(agg$m * pp, agg$m * (1 - pp)); o <- cbind(agg$y, agg$m - agg$y)
dev <- 2 * sum(ifelse(o > 0, o * log(o / e), 0)); pear <- sum((o - e)^2 / e)
cat("## aggregate by race and smoke\n")
cat(sprintf("profiles %d deviance %.12g pearson %.12g df %d pdev %.12g\n", nrow(agg), dev, pear, nrow(agg) - 2,
            pchisq(dev, nrow(agg) - 2, lower.tail = FALSE)))

# Hosmer-Lemeshow of beetles (chi-square 10.0268175856 on 6 DF, see
# hosmer_lemeshow_reference.out) against the noncentral chi-square, ncp 2.
cat("## noncentral lackfit\n")
cat(sprintf("p %.12g\n", pchisq(10.0268175856, 6, ncp = 2, lower.tail = FALSE)))

# The fit statistics of GOF (the one-column FitStatistics table): the
# misclassification rate at the cut point 0.5, the average squared error
# sum f (y / n - pi)^2 / sum n, Efron's R-square from it, the difference of
# the mean predicted probabilities of events and nonevents, and the
# likelihood-based measures with L0 and L the -2 log L of the null and the
# fitted model, n the frequency total and k the parameter count.
stats <- function(name, y, n, pi, fit) {
  mis <- sum(ifelse(pi < 0.5, y, n - y)) / sum(n)
  ase <- sum((y / n - pi)^2) / sum(n)
  t <- sum(y); T <- sum(n)
  efron <- 1 - T * ase / (t * (1 - t / T))
  diffmean <- sum(y * pi) / t - sum((n - y) * pi) / (T - t)
  L <- -2 * as.numeric(logLik(fit)); L0 <- L + (fit$null.deviance - fit$deviance); k <- length(coef(fit))
  G <- L0 - L; l0 <- -L0 / 2; lf <- -L / 2
  cat(sprintf("## %s statistics\n", name))
  cat(sprintf("misclass %.12g ase %.12g efron %.12g diffmean %.12g\n", mis, ase, efron, diffmean))
  cat(sprintf("aicc %.12g rsquare %.12g adjrsq %.12g aldrich %.12g estrella %.12g estreadj %.12g mcfadden %.12g veall %.12g\n",
              L + 2 * k * T / (T - k - 1), 1 - exp((L - L0) / T), (1 - exp((L - L0) / T)) / (1 - exp(-L0 / T)),
              G / (G + T), 1 - (lf / l0)^(-2 * l0 / T), 1 - ((lf - k) / l0)^(-2 * l0 / T), G / L0,
              G * (T + L0) / ((G + T) * L0)))
}
fit <- glm(y ~ age + lwt + smoke, family = binomial, data = bw, control = ctl)
stats("birthwt", bw$y, rep(1, nrow(bw)), fitted(fit), fit)
fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = be, control = ctl)
cat("## beetles statistics\n")
pi <- fitted(fit); y <- be$killed; n <- be$n
mis <- sum(ifelse(pi < 0.5, y, n - y)) / sum(n); ase <- sum((y / n - pi)^2) / sum(n)
cat(sprintf("misclass %.12g ase %.12g efron %.12g diffmean %.12g\n", mis, ase,
            1 - sum(n) * ase / (sum(y) * (1 - sum(y) / sum(n))), sum(y * pi) / sum(y) - sum((n - y) * pi) / sum(n - y)))
