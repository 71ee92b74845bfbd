# Profile-likelihood limits and likelihood-ratio p-values under SCALE=: the
# profile of the deviance divided by the scale, i.e. the roots of
# (D(t) - D) / phi = qchisq(0.95, 1) with D(t) the deviance refitted with the
# coefficient fixed at t (an offset), and p-values of (D(0) - D) / phi on
# 1 df.
#  A: grouped vocabulary data (tests/oddsratios/gss_agg.csv: carData::GSSvocab
#     by year x gender x nativity x age group, r of n scoring 7 or more),
#     r/n = yrc gender
#     (reference male); SCALE=DEVIANCE (deviance / df) and SCALE=3 (phi 9).
#  B: the same under SCALE=PEARSON AGGREGATE=(yrc gender): Pearson of the
#     rows pooled over yrc x gender, over (profiles - parameters).
#  C: examples/birthwt.csv, low = smoke ht ui, SCALE=DEVIANCE AGGREGATE (the
#     8 profiles of the model's variables).
#  D: examples/housing.csv cumulative logit P(Y <= j) = F(a_j + x'b) (the
#     negated polr slopes), SCALE=PEARSON AGGREGATE; E: the same as a
#     generalized logit against the last level. Both by direct maximisation
#     of the multinomial likelihood (nlminb from the converged start).
# Run from the repository root: Rscript tests/reference/scale_profile_reference.R
crit <- qchisq(0.95, 1)
glm_profile <- function(X, y, w, j, phi, pv = TRUE) {
  fit <- glm.fit(X, y, weights = w, family = binomial(), control = list(epsilon = 1e-13, maxit = 100))
  b <- fit$coefficients[j]; D <- fit$deviance
  dev_at <- function(t) glm.fit(X[, -j, drop = FALSE], y, weights = w, offset = X[, j] * t, family = binomial(),
                                control = list(epsilon = 1e-13, maxit = 100))$deviance
  g <- function(t) (dev_at(t) - D) / phi - crit
  se <- sqrt(summary.glm(fit)$cov.unscaled[j, j] * phi)
  lo <- uniroot(g, c(b - 10 * se, b), tol = 1e-13)$root
  hi <- uniroot(g, c(b, b + 10 * se), tol = 1e-13)$root
  p <- if (pv) pchisq((dev_at(0) - D) / phi, 1, lower.tail = FALSE) else NA
  c(lo, hi, p)
}
show <- function(tag, names, rows) for (k in seq_along(names))
  cat(sprintf("%s %s %.12g %.12g %.12g\n", tag, names[k], rows[[k]][1], rows[[k]][2], rows[[k]][3]))

d <- read.csv("tests/oddsratios/gss_agg.csv")
X <- cbind(1, d$yrc, as.numeric(d$gender == "female")); y <- d$r / d$n; w <- d$n
fit <- glm.fit(X, y, weights = w, family = binomial(), control = list(epsilon = 1e-13))
phis <- c(deviance = fit$deviance / fit$df.residual, three = 9)
for (k in names(phis)) {
  cat(sprintf("A %s phi %.12g\n", k, phis[k]))
  show(paste("A", k), c("Intercept", "yrc", "female"), lapply(1:3, function(j) glm_profile(X, y, w, j, phis[k])))
}
a <- aggregate(cbind(r, n) ~ yrc + gender, d, sum)
Xa <- cbind(1, a$yrc, as.numeric(a$gender == "female"))
fa <- glm.fit(Xa, a$r / a$n, weights = a$n, family = binomial(), control = list(epsilon = 1e-13))
pearson <- sum((a$r - a$n * fa$fitted.values)^2 / (a$n * fa$fitted.values * (1 - fa$fitted.values)))
phi <- pearson / (nrow(a) - 3)
cat(sprintf("B pearson phi %.12g\n", phi))
show("B pearson", c("Intercept", "yrc", "female"), lapply(1:3, function(j) glm_profile(X, y, w, j, phi, FALSE)))

bw <- read.csv("examples/birthwt.csv")
ab <- aggregate(cbind(ev = low, n = 1) ~ smoke + ht + ui, transform(bw, n = 1), sum)
Xb <- cbind(1, ab$smoke, ab$ht, ab$ui)
fb <- glm.fit(Xb, ab$ev / ab$n, weights = ab$n, family = binomial(), control = list(epsilon = 1e-13))
phi <- fb$deviance / (nrow(ab) - 4)
cat(sprintf("C deviance phi %.12g\n", phi))
show("C deviance", c("Intercept", "smoke", "ht", "ui"), lapply(1:4, function(j) glm_profile(Xb, ab$ev / ab$n, ab$n, j, phi, FALSE)))

h <- read.csv("examples/housing.csv")
h$Sat <- match(h$Sat, c("Low", "Medium", "High"))
Z <- cbind(InflMedium = h$Infl == "Medium", InflHigh = h$Infl == "High", TypeApartment = h$Type == "Apartment",
           TypeAtrium = h$Type == "Atrium", TypeTerrace = h$Type == "Terrace", ContHigh = h$Cont == "High") * 1
profile_of <- function(nll, start, j, phi) {
  full <- nlminb(start, nll, control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 5000, iter.max = 2000))
  b <- full$par; m <- full$objective
  at <- function(t) nlminb(b[-j], function(u) { v <- b; v[-j] <- u; v[j] <- t; nll(v) },
                           control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 5000, iter.max = 2000))$objective
  g <- function(t) 2 * (at(t) - m) / phi - crit
  H <- optimHess(b, nll); se <- sqrt(solve(H)[j, j] * phi)
  c(uniroot(g, c(b[j] - 8 * se, b[j]), tol = 1e-12)$root, uniroot(g, c(b[j], b[j] + 8 * se), tol = 1e-12)$root, NA)
}
profiles <- interaction(h$Infl, h$Type, h$Cont, drop = TRUE)
pearson_of <- function(P) {
  O <- sapply(1:3, function(k) tapply(h$Freq * (h$Sat == k), profiles, sum))
  E <- sapply(1:3, function(k) tapply(h$Freq, profiles, sum)) * apply(P, 2, function(col) tapply(col, profiles, mean))
  sum((O - E)^2 / E)
}
cum_probs <- function(v) {
  eta <- drop(Z %*% v[3:8]); c1 <- plogis(v[1] + eta); c2 <- plogis(v[2] + eta)
  cbind(c1, c2 - c1, 1 - c2)
}
cum_nll <- function(v) { if (v[2] <= v[1]) return(1e10); P <- cum_probs(v); -sum(h$Freq * log(P[cbind(seq_len(nrow(h)), h$Sat)])) }
start <- c(-0.5, 0.7, rep(0, 6))
cf <- nlminb(start, cum_nll, control = list(rel.tol = 1e-15, eval.max = 5000, iter.max = 2000))$par
phi <- pearson_of(cum_probs(cf)) / (24 * 2 - 8)
cat(sprintf("D pearson phi %.12g\n", phi))
show("D pearson", c("InflHigh", "ContHigh"), lapply(c(4, 8), function(j) profile_of(cum_nll, cf, j, phi)))
gl_probs <- function(v) {
  e1 <- exp(v[1] + drop(Z %*% v[3:8])); e2 <- exp(v[2] + drop(Z %*% v[9:14]))
  cbind(e1, e2, 1) / (1 + e1 + e2)
}
gl_nll <- function(v) { P <- gl_probs(v); -sum(h$Freq * log(P[cbind(seq_len(nrow(h)), h$Sat)])) }
gf <- nlminb(rep(0, 14), gl_nll, control = list(rel.tol = 1e-15, eval.max = 5000, iter.max = 2000))$par
phi <- pearson_of(gl_probs(gf)) / (24 * 2 - 14)
cat(sprintf("E pearson phi %.12g\n", phi))
show("E pearson", c("InflHigh:Low", "ContHigh:Medium"), lapply(c(4, 14), function(j) profile_of(gl_nll, gf, j, phi)))
