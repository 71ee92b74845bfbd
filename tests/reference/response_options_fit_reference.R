# Reference values of the fit statistics crossed with the response options
# (tests/programs/test_response_options_fit.cpp) on
# tests/programs/data/respopt.csv: glm fits of y = 1 and of y = 0 (plain,
# WEIGHT w as glm's prior weights, FREQ f as frequencies), events/trials
# ev/tr, a nominal (multinom) and an ordinal (polr) fit. Written out here:
# Tjur's mean difference (the mean predicted probability of the event
# minus that of the non-event; for more than two levels the mean over the
# levels of the same difference of the level's own probability), Efron's
# R-square, the misclassification rate and the average squared errors,
# the likelihood R-squares, the association of predicted probabilities
# (exact pair counts, pROC's area), the information-matrix, Osius-Rojek,
# residual sum-of-squares and Spiegelhalter tests, the Hosmer-Lemeshow
# partition (records sorted by the event's probability, ties within 1e-6
# pooled, groups of the target size, a small last group merged) and the
# classification counts at 0.3, 0.5 and 0.7 from the one-step
# cross-validated probabilities. Run from this folder:
#   Rscript response_options_fit_reference.R > response_options_fit_reference.out
suppressMessages({library(MASS); library(nnet); library(pROC)})
options(digits = 12)
ctl <- glm.control(epsilon = 1e-15, maxit = 100)
d <- read.csv("../programs/data/respopt.csv")
eps <- 1.053671212772351e-8

# -2 log L of a binary fit with weights w (frequency or prior weight).
m2ll <- function(y, p, w) -2 * sum(w * (y * log(p) + (1 - y) * log(1 - p)))

binary <- function(name, y, w, freq, weighted) {
  # w: the weight (1 without WEIGHT); freq: the frequency (1 without FREQ).
  ww <- w * freq
  fit <- suppressWarnings(glm(yy ~ x1 + x2, binomial, cbind(d, yy = y, ww = ww), weights = ww, control = ctl))
  p <- fitted(fit)
  L <- m2ll(y, p, ww); pbar <- sum(ww * y) / sum(ww); L0 <- m2ll(y, rep(pbar, length(y)), ww)
  n <- sum(freq)
  r2 <- 1 - exp((L - L0) / n); r2max <- r2 / (1 - exp(-L0 / n))
  tw <- sum(ww * y); Tw <- sum(ww)
  tjur <- sum(ww * y * p) / tw - sum(ww * (1 - y) * p) / (Tw - tw)
  mis <- sum(ww * ((y == 1 & p < 0.5) | (y == 0 & p >= 0.5))) / (if (weighted) Tw else n)
  ase <- sum(freq * (y - p)^2) / n
  wase <- sum(ww * (y - p)^2) / Tw
  err <- if (weighted) wase else ase
  tt <- if (weighted) tw else sum(freq * y); TT <- if (weighted) Tw else n
  efron <- 1 - TT * err / (tt * (1 - tt / TT))
  ev <- which(y == 1); ne <- which(y == 0)
  dd <- outer(p[ev], p[ne], "-"); pw <- outer(ww[ev], ww[ne])
  conc <- sum(pw * (dd > eps)); disc <- sum(pw * (dd < -eps)); pairs <- sum(pw)
  cstat <- (conc + (pairs - conc - disc) / 2) / pairs
  cat(sprintf("## %s\n", name))
  cat(sprintf("m2ll %.12g m2ll0 %.12g rsquare %.12g maxrescaled %.12g mcfadden %.12g\n", L, L0, r2, r2max, (L0 - L) / L0))
  cat(sprintf("tjur %.12g efron %.12g misclass %.12g ase %.12g wase %.12g\n", tjur, efron, mis, ase, wase))
  cat(sprintf("c %.12g somersD %.12g gamma %.12g taua %.12g\n", cstat, 2 * cstat - 1, (conc - disc) / (conc + disc),
              (conc - disc) / (n * (n - 1) / 2)))
  # WEIGHT does not enter the pairs: each pair counts its frequencies.
  pf <- outer(freq[ev], freq[ne]); cf <- sum(pf * (dd > eps)); df <- sum(pf * (dd < -eps))
  cat(sprintf("c (frequency pairs) %.12g\n", (cf + (sum(pf) - cf - df) / 2) / sum(pf)))
  cat(sprintf("p[1:3] %.12g %.12g %.12g\n", p[1], p[2], p[3]))
  invisible(list(fit = fit, p = p))
}

# Hosmer-Lemeshow over records (key, events, nonevents) by frequency.
source("hosmer_lemeshow_partition.R")
hosmer_lemeshow <- function(key, obs) {
  p <- partition(key, obs)
  tot <- rowSums(p$obs); pm <- p$psum / tot; ee <- tot * pm
  chisq <- sum((p$obs[, 1] - ee)^2 / (ee * (1 - pm)))
  cat(sprintf("hl %.12g groups %d first %g %g %.12g\n", chisq, nrow(p$obs), p$obs[1, 1], p$obs[1, 2], ee[1]))
}

# The tests of GOF, as in gof_tests_reference.R.
gof_tests <- function(X, y, p, profiles) {
  U <- 1 / sqrt(p * (1 - p)); f <- p * (1 - p); fp <- f * (1 - 2 * p)
  S <- X * (U * f); k <- ncol(X)
  full <- NULL; diagonal <- NULL
  for (i in 1:k) for (j in 1:i) full <- cbind(full, X[, i] * X[, j] * U * fp)
  for (i in 1:k) diagonal <- cbind(diagonal, X[, i]^2 * U * fp)
  res <- U * (y - p)
  im <- function(Tm) sum(lm.fit(cbind(S, Tm), res)$fitted.values^2)
  V <- p * (1 - p); dd <- 1 - 2 * p
  C <- solve(t(X) %*% (X * V)); v <- colSums(X * (V * dd))
  rss <- sum((y - p)^2); E <- sum(V)
  Qs <- sum(dd^2 * V) - as.numeric(t(v) %*% C %*% v)
  Xp <- profiles$X; mp <- profiles$m; yp <- profiles$y
  pp <- profiles$p; vp <- mp * pp * (1 - pp)
  X2 <- sum((yp - mp * pp)^2 / vp); J <- nrow(Xp)
  rfit <- lm.wfit(Xp, (1 - 2 * pp) / vp, vp)
  Rv <- 2 * (J - sum(1 / mp)) + sum(vp * rfit$residuals^2)
  cat(sprintf("im %.12g diagonal %.12g osius_rojek %.12g rss_z %.12g spiegelhalter %.12g profiles %d\n",
              im(full), im(diagonal), (X2 - J) / sqrt(Rv), (rss - E) / sqrt(Qs), (rss - E) / sqrt(sum(dd^2 * V)), J))
}

# One-step cross-validated probabilities counted at the cutpoints.
classification <- function(fit, y, cuts) {
  X <- model.matrix(fit); v <- rowSums((X %*% vcov(fit)) * X); p <- fitted(fit)
  ps <- plogis(qlogis(p) - v * (y - p) / (1 - v * p * (1 - p)))
  for (cut in cuts) {
    a <- ps >= cut
    cat(sprintf("ctable %.1f %d %d %d %d\n", cut, sum(y == 1 & a), sum(y == 0 & !a), sum(y == 0 & a), sum(y == 1 & !a)))
  }
}

one <- rep(1, nrow(d))
for (event in c(1, 0)) {
  y <- as.numeric(d$y == event)
  b <- binary(sprintf("plain event y=%d", event), y, one, one, FALSE)
  cat(sprintf("pROC auc %.12g\n", as.numeric(auc(roc(y, b$p, levels = c(0, 1), direction = "<", quiet = TRUE)))))
  hosmer_lemeshow(b$p, cbind(y, 1 - y))
  agg <- aggregate(cbind(yy, m, pp) ~ x1 + x2, data = data.frame(x1 = d$x1, x2 = d$x2, yy = y, m = 1, pp = b$p), FUN = sum)
  gof_tests(model.matrix(b$fit), y, b$p, list(X = cbind(1, agg$x1, agg$x2), m = agg$m, y = agg$yy, p = agg$pp / agg$m))
  classification(b$fit, y, c(0.3, 0.5, 0.7))
  binary(sprintf("weight event y=%d", event), y, d$w, one, TRUE)
  b <- binary(sprintf("freq event y=%d", event), y, one, d$f, FALSE)
  hosmer_lemeshow(b$p, cbind(y, 1 - y) * d$f)
}

# Events/trials.
fit <- glm(cbind(ev, tr - ev) ~ x1 + x2, binomial, d, control = ctl)
p <- fitted(fit); L <- -2 * sum(d$ev * log(p) + (d$tr - d$ev) * log(1 - p))
pbar <- sum(d$ev) / sum(d$tr); L0 <- -2 * sum(d$ev * log(pbar) + (d$tr - d$ev) * log(1 - pbar))
# -2 log L with the binomial coefficients, as printed for events/trials.
K <- -2 * sum(lchoose(d$tr, d$ev))
cat("## events/trials\n")
cat(sprintf("m2ll %.12g m2ll0 %.12g (with the binomial coefficients: %.12g %.12g) rsquare %.12g tjur %.12g\n", L, L0,
            L + K, L0 + K, 1 - exp((L - L0) / sum(d$tr)),
            sum(d$ev * p) / sum(d$ev) - sum((d$tr - d$ev) * p) / sum(d$tr - d$ev)))
dd <- outer(p, p, "-"); pw <- outer(d$ev, d$tr - d$ev)
conc <- sum(pw * (dd > eps)); disc <- sum(pw * (dd < -eps))
cat(sprintf("c %.12g\n", (conc + (sum(pw) - conc - disc) / 2) / sum(pw)))

# More than two levels: mean over the levels l of (mean probability of l
# among observations at l) - (mean probability of l among the others).
several <- function(name, P, lev, w) {
  Y <- outer(lev, seq_len(ncol(P)), "==") + 0
  md <- mean(sapply(seq_len(ncol(P)), function(l)
    sum(w * Y[, l] * P[, l]) / sum(w * Y[, l]) - sum(w * (1 - Y[, l]) * P[, l]) / sum(w * (1 - Y[, l]))))
  L <- -2 * sum(w * log(rowSums(P * Y)))
  mis <- sum(w * (max.col(P, "first") != lev)) / sum(w)
  cat(sprintf("## %s\nm2ll %.12g tjur %.12g misclass %.12g ase %.12g\n", name, L, md, mis, sum((Y - P)^2) / nrow(P)))
}
d$ynf <- factor(d$yn, levels = c("A", "B", "C"))
m <- multinom(ynf ~ x1 + x2, d, trace = FALSE, reltol = 1e-15, maxit = 1000)
several("nominal", fitted(m), as.integer(d$ynf), one)
m <- multinom(ynf ~ x1 + x2, d, weights = w, trace = FALSE, reltol = 1e-15, maxit = 1000)
several("nominal weight", fitted(m), as.integer(d$ynf), d$w)
m <- multinom(ynf ~ x1 + x2, d, weights = f, trace = FALSE, reltol = 1e-15, maxit = 1000)
several("nominal freq", fitted(m), as.integer(d$ynf), d$f)
m <- polr(factor(yo) ~ x1 + x2, d, control = list(reltol = 1e-15, maxit = 1000))
several("ordinal", fitted(m), d$yo, one)
m <- suppressWarnings(polr(factor(yo) ~ x1 + x2, d, weights = w, control = list(reltol = 1e-15, maxit = 1000)))
several("ordinal weight", fitted(m), d$yo, d$w)

# ROC statements: the curves of x1 alone and of x2 alone (DeLong's standard
# errors and paired test), the same whichever level is the event.
for (event in c(1, 0)) {
  y <- as.numeric(d$y == event)
  e <- data.frame(yy = y, x1 = d$x1, x2 = d$x2)
  p1 <- fitted(glm(yy ~ x1, binomial, e, control = ctl)); p2 <- fitted(glm(yy ~ x2, binomial, e, control = ctl))
  r1 <- roc(y, p1, levels = c(0, 1), direction = "<", quiet = TRUE)
  r2 <- roc(y, p2, levels = c(0, 1), direction = "<", quiet = TRUE)
  z <- roc.test(r1, r2, method = "delong", paired = TRUE)$statistic
  cat(sprintf("## roc event y=%d\nx1 area %.12g se %.12g x2 area %.12g se %.12g contrast chisq %.12g\n", event,
              as.numeric(auc(r1)), sqrt(var(r1)), as.numeric(auc(r2)), sqrt(var(r2)), z^2))
}
