# Reference values for the binary and ordinal fits of the end-to-end tests,
# computed with R's glm and MASS::polr. Run from this folder:
#   Rscript glm_reference.R > glm_reference.out
# The data sets written beside the examples come from the same script.
suppressMessages(library(MASS))
options(digits = 12)

# Beetle mortality (Bliss 1935): events/trials.
beetles <- data.frame(
  dose = c(1.6907, 1.7242, 1.7552, 1.7842, 1.8113, 1.8369, 1.8610, 1.8839),
  n = c(59, 60, 62, 56, 63, 59, 62, 60),
  killed = c(6, 13, 18, 28, 52, 53, 61, 60))
for (link in c("logit", "probit", "cloglog")) {
  fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial(link), data = beetles)
  null <- glm(cbind(killed, n - killed) ~ 1, family = binomial(link), data = beetles)
  cat("## beetles", link, "\n")
  co <- coef(summary(fit))
  for (i in seq_len(nrow(co)))
    cat(sprintf("%-12s est %.12g se %.12g\n", rownames(co)[i], co[i, 1], co[i, 2]))
  # -2 log L on the events/trials scale (binomial coefficients excluded).
  m2 <- function(f) { p <- fitted(f); -2 * sum(beetles$killed * log(p) + (beetles$n - beetles$killed) * log(1 - p)) }
  cat(sprintf("-2logL %.12g intercept-only %.12g\n", m2(fit), m2(null)))
}

# Low birth weight (Hosmer and Lemeshow), from MASS: binary response with a
# three-level CLASS variable (race) under effect coding (last level reference).
bw <- birthwt
bw$race <- factor(bw$race, labels = c("white", "black", "other"))
write.csv(bw[, c("low", "age", "lwt", "race", "smoke", "ptl", "ht", "ui", "ftv", "bwt")],
          "../../examples/birthwt.csv", row.names = FALSE, quote = FALSE)
contrasts(bw$race) <- contr.sum(3)
fit <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw)
cat("## birthwt logit effect coding (modelling Pr(low=1))\n")
co <- coef(summary(fit))
for (i in seq_len(nrow(co)))
  cat(sprintf("%-12s est %.12g se %.12g\n", rownames(co)[i], co[i, 1], co[i, 2]))
cat(sprintf("-2logL %.12g intercept-only %.12g\n", -2 * as.numeric(logLik(fit)), fit$null.deviance))

# Housing satisfaction (MASS): cumulative logit with frequencies.
write.csv(housing, "../../examples/housing.csv", row.names = FALSE, quote = FALSE)
fit <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, Hess = TRUE)
cat("## housing polr (logit P(Sat <= k) = zeta_k - eta)\n")
co <- coef(summary(fit))
for (i in seq_len(nrow(co)))
  cat(sprintf("%-16s est %.12g se %.12g\n", rownames(co)[i], co[i, 1], co[i, 2]))
cat(sprintf("-2logL %.12g\n", fit$deviance))

# Tightly converged values for the fit tests (tests/fit): glm to a deviance
# change of 1e-14, polr to a relative change of 1e-15. Under Fisher scoring
# the procedure's standard errors come from the expected information; for
# the cumulative logit that differs from polr's observed information, so it
# is computed here from the polr estimates (theta = (zeta, -beta)).
cat("## tight\n")
for (link in c("logit", "probit", "cloglog")) {
  fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial(link), data = beetles,
             control = glm.control(epsilon = 1e-14, maxit = 100))
  co <- coef(summary(fit))
  cat(sprintf("beetles %s est %.15g %.15g se %.15g %.15g\n", link, co[1, 1], co[2, 1], co[1, 2], co[2, 2]))
}
fit <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw,
           control = glm.control(epsilon = 1e-14, maxit = 100))
co <- coef(summary(fit))
cat("birthwt est", sprintf("%.15g", co[, 1]), "\n")
cat("birthwt se", sprintf("%.15g", co[, 2]), "\n")
fit <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, Hess = TRUE,
            control = list(reltol = 1e-15, maxit = 1000))
co <- coef(summary(fit))
cat("housing est", sprintf("%.15g", co[, 1]), "\n")
cat("housing observed se", sprintf("%.15g", co[, 2]), "\n")
cat(sprintf("housing -2logL %.15g\n", fit$deviance))
X <- model.matrix(~ Infl + Type + Cont, housing)[, -1]
theta <- c(fit$zeta, -fit$coefficients)
eta <- drop(X %*% theta[3:8])
y <- as.integer(housing$Sat)
info <- matrix(0, 8, 8)
for (i in seq_len(nrow(X))) {
  e <- c(theta[1] + eta[i], theta[2] + eta[i])
  Fv <- c(0, plogis(e), 1)
  fv <- c(0, dlogis(e), 0)
  for (cat in 1:3) {
    p <- Fv[cat + 1] - Fv[cat]
    d <- numeric(8)
    if (cat <= 2) d[cat] <- d[cat] + fv[cat + 1]
    if (cat >= 2) d[cat - 1] <- d[cat - 1] - fv[cat]
    d[3:8] <- X[i, ] * (fv[cat + 1] - fv[cat])
    info <- info + housing$Freq[i] * outer(d, d) / p
  }
}
cat("housing expected se", sprintf("%.15g", sqrt(diag(solve(info)))), "\n")
# Beetles with an offset of log(n) / 10 (tests/fit: the iterated intercept-only
# fit and the full fit with an offset).
beetles$off <- log(beetles$n) / 10
m2o <- function(f) { p <- fitted(f); -2 * sum(beetles$killed * log(p) + (beetles$n - beetles$killed) * log(1 - p)) }
fit <- glm(cbind(killed, n - killed) ~ dose + offset(off), family = binomial, data = beetles,
           control = glm.control(epsilon = 1e-14, maxit = 100))
null <- glm(cbind(killed, n - killed) ~ 1 + offset(off), family = binomial, data = beetles,
            control = glm.control(epsilon = 1e-14, maxit = 100))
cat(sprintf("beetles offset est %.15g %.15g -2logL %.15g null est %.15g -2logL %.15g\n",
            coef(fit)[1], coef(fit)[2], m2o(fit), coef(null)[1], m2o(null)))

# Result tables of the birth-weight fit (tests/report): Pr(low = 0) is
# modelled, as the first ordered response level is the event. Wald
# statistics from the covariance, the score test from anova(test = "Rao"),
# Wald limits from confint.default, AIC and SC with k = 6 parameters.
bw0 <- bw
bw0$low0 <- 1 - bw0$low
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
fit <- glm(low0 ~ age + lwt + race + smoke, family = binomial, data = bw0, control = ctl)
null <- glm(low0 ~ 1, family = binomial, data = bw0, control = ctl)
cat("## report birthwt\n")
b <- coef(fit); V <- vcov(fit); se <- sqrt(diag(V))
for (i in seq_along(b))
  cat(sprintf("%-12s est %.12g se %.12g wald %.12g p %.12g exp %.12g\n", names(b)[i], b[i], se[i],
              (b[i] / se[i])^2, pchisq((b[i] / se[i])^2, 1, lower.tail = FALSE), exp(b[i])))
n <- nrow(bw0); L <- -2 * as.numeric(logLik(fit)); L0 <- -2 * as.numeric(logLik(null))
cat(sprintf("-2logL %.12g %.12g AIC %.12g %.12g SC %.12g %.12g\n", L0, L, L0 + 2, L + 12, L0 + log(n), L + 6 * log(n)))
lr <- L0 - L
sc <- anova(null, fit, test = "Rao")$Rao[2]
s <- 2:6; wald <- as.numeric(t(b[s]) %*% solve(V[s, s]) %*% b[s])
cat(sprintf("LR %.12g p %.12g score %.12g p %.12g wald %.12g p %.12g\n", lr, pchisq(lr, 5, lower.tail = FALSE),
            sc, pchisq(sc, 5, lower.tail = FALSE), wald, pchisq(wald, 5, lower.tail = FALSE)))
for (eff in list(c("age", 2), c("lwt", 3), c("race", 4:5), c("smoke", 6))) {
  s <- as.integer(eff[-1]); w <- as.numeric(t(b[s]) %*% solve(V[s, s, drop = FALSE]) %*% b[s])
  cat(sprintf("type3 %s wald %.12g df %d p %.12g\n", eff[1], w, length(s), pchisq(w, length(s), lower.tail = FALSE)))
}
ci <- confint.default(fit)
for (v in c("age", "lwt", "smoke"))
  cat(sprintf("or %s %.12g %.12g %.12g\n", v, exp(b[v]), exp(ci[v, 1]), exp(ci[v, 2])))
# Effect coding: log OR of a level against the reference "other" is
# b_level + (b_race1 + b_race2).
for (k in 1:2) {
  l <- c(0, 0, 0, 1, 1, 0); l[3 + k] <- 2
  est <- sum(l * b); sd <- sqrt(as.numeric(t(l) %*% V %*% l))
  cat(sprintf("or race%d %.12g %.12g %.12g\n", k, exp(est), exp(est - qnorm(0.975) * sd), exp(est + qnorm(0.975) * sd)))
}
sdx <- sapply(data.frame(age = bw0$age, lwt = bw0$lwt, smoke = bw0$smoke), sd)
cat(sprintf("stb %s %.12g\n", names(sdx), b[names(sdx)] * sdx / (pi / sqrt(3))))

# Result tables of the ordinal housing fit (tests/report): the procedure's
# parameters are theta = (zeta, -beta) with the expected information above;
# global and Type 3 Wald tests from its inverse, the likelihood-ratio test
# against the intercept-only cumulative model.
V <- solve(info)
hfit <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, control = list(reltol = 1e-15, maxit = 1000))
null <- polr(Sat ~ 1, weights = Freq, data = housing, control = list(reltol = 1e-15, maxit = 1000))
cat("## report housing\n")
cat(sprintf("-2logL %.12g %.12g LR %.12g\n", null$deviance, hfit$deviance, null$deviance - hfit$deviance))
wald <- function(s) as.numeric(t(theta[s]) %*% solve(V[s, s, drop = FALSE]) %*% theta[s])
cat(sprintf("global wald %.12g p %.12g\n", wald(3:8), pchisq(wald(3:8), 6, lower.tail = FALSE)))
for (eff in list(c("Infl", 3:4), c("Type", 5:7), c("Cont", 8))) {
  s <- as.integer(eff[-1])
  cat(sprintf("type3 %s wald %.12g df %d p %.12g\n", eff[1], wald(s), length(s), pchisq(wald(s), length(s), lower.tail = FALSE)))
}
cat("est", sprintf("%.12g", theta), "\n")
cat("se", sprintf("%.12g", sqrt(diag(V))), "\n")

# R-square measures of the birth-weight fit (generalized R-square
# 1 - exp(-LR / n) and its maximum-rescaled form), and the beetle fit's
# criteria with the binomial constant (R's AIC and BIC include it).
fitb <- glm(low0 ~ age + lwt + race + smoke, family = binomial, data = bw0, control = ctl)
nullb <- glm(low0 ~ 1, family = binomial, data = bw0, control = ctl)
Lb <- -2 * as.numeric(logLik(fitb)); L0b <- -2 * as.numeric(logLik(nullb)); nb <- nrow(bw0)
r2 <- 1 - exp((Lb - L0b) / nb); r2max <- 1 - exp(-L0b / nb)
cat(sprintf("## report rsquare %.12g rescaled %.12g\n", r2, r2 / r2max))
fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = beetles, control = ctl)
cat(sprintf("## report beetles constant %.12g AIC %.12g BIC %.12g m2logl %.12g\n",
            sum(lchoose(beetles$n, beetles$killed)), AIC(fit), BIC(fit) , -2 * as.numeric(logLik(fit))))

# End-to-end programs (tests/programs): observation counts and response
# totals, and the housing odds ratios exp(theta) with Wald limits from the
# expected-information standard errors above.
cat("## programs\n")
cat(sprintf("beetles events %d nonevents %d trials %d\n", sum(beetles$killed), sum(beetles$n - beetles$killed), sum(beetles$n)))
cat(sprintf("birthwt n %d low0 %d low1 %d\n", nrow(bw), sum(bw$low == 0), sum(bw$low == 1)))
cat("housing totals", sprintf("%d", as.integer(tapply(housing$Freq, housing$Sat, sum))), "n", nrow(housing), "\n")
se <- sqrt(diag(V)); z <- qnorm(0.975)
for (i in 3:8)
  cat(sprintf("housing or %-14s %.12g %.12g %.12g\n", names(theta)[i], exp(theta[i]), exp(theta[i] - z * se[i]), exp(theta[i] + z * se[i])))
# Cumulative probit and complementary log-log fits of the housing data: the
# procedure's parameters (zeta, -beta) and -2 log L.
for (m in c("probit", "cloglog")) {
  f <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, method = m,
            control = list(reltol = 1e-15, maxit = 1000))
  cat(sprintf("housing %s est", m), sprintf("%.12g", c(f$zeta, -f$coefficients)), sprintf("-2logL %.12g\n", f$deviance))
}
