# Reference values of the effect plots and calibration plots
# (tests/graphics/test_effect_plots.cpp). Run: Rscript effect_plots_reference.R
suppressMessages({ library(ordinal); library(nnet) })
options(digits = 15)
b <- read.csv("examples/birthwt.csv")
z <- qnorm(0.975)
grid <- function(x, n = 200, extend = 0.2) {
  h <- (max(x) - min(x)) / 2; c <- (max(x) + min(x)) / 2; e <- h * extend
  c - e - h + (0:(n + 1)) * 2 * (e + h) / (n + 1)
}
pick <- c(1, 51, 102, 202)
show <- function(tag, x, p, lo, hi) cat(sprintf("%s x=%.15g p=%.15g lo=%.15g hi=%.15g\n", tag, x, p, lo, hi))

# 1. Binary, continuous X: predict(type = "link", se.fit = TRUE) and the inverse link.
m1 <- glm(low ~ lwt, binomial, data = b)
g1 <- grid(b$lwt)[pick]
p <- predict(m1, data.frame(lwt = g1), type = "link", se.fit = TRUE)
for (i in seq_along(g1)) show("binary", g1[i], plogis(p$fit[i]), plogis(p$fit[i] - z * p$se.fit[i]), plogis(p$fit[i] + z * p$se.fit[i]))

# 2. Binary, continuous X sliced by race (reference white).
b$race <- factor(b$race, levels = c("black", "other", "white"))
m2 <- glm(low ~ lwt + relevel(race, "white"), binomial, data = b)
for (r in levels(b$race)) {
  nd <- data.frame(lwt = g1, race = factor(r, levels = levels(b$race)))
  p <- predict(m2, nd, type = "link", se.fit = TRUE)
  for (i in seq_along(g1)) show(paste0("slice_", r), g1[i], plogis(p$fit[i]), plogis(p$fit[i] - z * p$se.fit[i]), plogis(p$fit[i] + z * p$se.fit[i]))
}

# 3. Events/trials.
bt <- read.csv("examples/beetles.csv")
m3 <- glm(cbind(killed, n - killed) ~ dose, binomial, data = bt)
g3 <- grid(bt$dose)[pick]
p <- predict(m3, data.frame(dose = g3), type = "link", se.fit = TRUE)
for (i in seq_along(g3)) show("trials", g3[i], plogis(p$fit[i]), plogis(p$fit[i] - z * p$se.fit[i]), plogis(p$fit[i] + z * p$se.fit[i]))

# 4. Cumulative logit, ptl = lwt: P(ptl <= l) = F(zeta_l - beta x); limits
#    F(eta -+ z se) with se from the covariance of (zeta_l, beta).
m4 <- clm(factor(ptl) ~ lwt, data = b, control = clm.control(gradTol = 1e-12))
V <- vcov(m4)[c(4, 1:3), c(4, 1:3)]; beta <- coef(m4)[4]; zeta <- coef(m4)[1:3]
for (l in 1:3) for (x in g1) {
  a <- c(-x, rep(0, 3)); a[1 + l] <- 1
  eta <- zeta[l] - beta * x
  se <- sqrt(drop(t(a) %*% V %*% a))
  show(paste0("cumulative_", l - 1), x, plogis(eta), plogis(eta - z * se), plogis(eta + z * se))
}

# 5. Generalized logit, race = lwt, reference white: p_j and the delta-method
#    limits p_j -+ z se (clipped to [0, 1]) from coef and vcov.
b$race2 <- factor(b$race, levels = c("white", "black", "other"))
m5 <- multinom(race2 ~ lwt, data = b, trace = FALSE, reltol = 1e-14, maxit = 1000)
C <- coef(m5); V5 <- vcov(m5)  # rows black, other; parameter order (Int, lwt) per row
for (x in g1) {
  eta <- c(0, C[, 1] + C[, 2] * x); pr <- exp(eta) / sum(exp(eta))
  for (j in 1:3) {
    d <- sapply(2:3, function(k) pr[j] * ((j == k) - pr[k]))
    grad <- c(d[1], d[1] * x, d[2], d[2] * x)  # black:(Int,lwt), other:(Int,lwt)
    se <- sqrt(drop(t(grad) %*% V5 %*% grad))
    show(paste0("glogit_", levels(b$race2)[j]), x, pr[j], max(0, pr[j] - z * se), min(1, pr[j] + z * se))
  }
}

# 6. CLASS X with slices: race by smoke, and the observed cell proportions.
m6 <- glm(low ~ relevel(race, "white") + smoke, binomial, data = b)
for (r in levels(b$race)) for (s in 0:1) {
  p <- predict(m6, data.frame(race = factor(r, levels = levels(b$race)), smoke = s), type = "link", se.fit = TRUE)
  cat(sprintf("cell race=%s smoke=%d p=%.15g lo=%.15g hi=%.15g observed=%.15g\n", r, s, plogis(p$fit),
              plogis(p$fit - z * p$se.fit), plogis(p$fit + z * p$se.fit), mean(b$low[b$race == r & b$smoke == s])))
}

# 7. Calibration: per-observation (observed, predicted) and the histogram of
#    the predictions in 200 bins of [0, 1], events above and others below.
m7 <- glm(low ~ lwt + age, binomial, data = b)
ph <- fitted(m7)
cat(sprintf("calibration first p=%.15g y=%d last p=%.15g y=%d\n", ph[1], b$low[1], ph[189], b$low[189]))
bin <- pmin(floor(ph / 0.005), 199)
he <- tapply(b$low == 1, bin, sum); hn <- tapply(b$low == 0, bin, sum)
cat("bins", names(he), "\n")
cat("events", he, "\n")
cat("others", hn, "\n")

# 8. AT: race on the X axis with lwt held at 100 and at 150 (model of 2).
for (w in c(100, 150)) for (r in levels(b$race)) {
  p <- predict(m2, data.frame(lwt = w, race = factor(r, levels = levels(b$race))), type = "link", se.fit = TRUE)
  cat(sprintf("at lwt=%g race=%s p=%.15g lo=%.15g hi=%.15g\n", w, r, plogis(p$fit), plogis(p$fit - z * p$se.fit),
              plogis(p$fit + z * p$se.fit)))
}

# 9. The observations beside the cumulative curves: each at the predicted
#    cumulative probability of its own level (observation 1: lwt 182, ptl 0).
cat(sprintf("observation1 p=%.15g\n", plogis(zeta[1] - beta * b$lwt[1])))

# 10. LINK: the binary curve of 1 on the logit scale, eta -+ z se.
p <- predict(m1, data.frame(lwt = g1), type = "link", se.fit = TRUE)
for (i in seq_along(g1)) show("link", g1[i], p$fit[i], p$fit[i] - z * p$se.fit[i], p$fit[i] + z * p$se.fit[i])
