# Reference values of tests/oddsratios: Wald limits (confint.default and
# exp(L b) with L V L'), and profile-likelihood limits as the exact roots of
# the profile likelihood: for a linear function c'b = t the model is refitted
# with b_j eliminated (an offset carries t) and the roots of
# D(t) - D(min) = qchisq(1 - alpha, 1) are found by uniroot at a tight
# tolerance. Data: examples/birthwt.csv and examples/beetles.csv.
# Run from tests/reference: Rscript oddsratio_reference.R > oddsratio_reference.out
bw <- read.csv("../../examples/birthwt.csv")
bt <- read.csv("../../examples/beetles.csv")
ctl <- glm.control(epsilon = 1e-13, maxit = 200)

# Deviance of the fit under c'b = t.
constrained_deviance <- function(X, Y, fam, cvec, t) {
  j <- which(cvec != 0)[1]
  Xt <- X[, -j, drop = FALSE] - outer(X[, j], cvec[-j] / cvec[j])
  off <- X[, j] * t / cvec[j]
  glm.fit(Xt, Y, family = fam, offset = off, control = ctl)$deviance
}

profile_limits <- function(X, Y, fam, cvec, alpha = 0.05) {
  full <- glm.fit(X, Y, family = fam, control = ctl)
  b <- full$coefficients
  V <- chol2inv(qr.R(full$qr))[order(full$qr$pivot), order(full$qr$pivot)]
  est <- sum(cvec * b)
  se <- sqrt(drop(t(cvec) %*% V %*% cvec))
  q <- qchisq(1 - alpha, 1)
  f <- function(t) constrained_deviance(X, Y, fam, cvec, t) - full$deviance - q
  side <- function(s) {
    k <- 1
    while (f(est + s * k * se) < 0) k <- k * 2
    uniroot(f, sort(c(est, est + s * k * se)), tol = 1e-13)$root
  }
  c(side(-1), side(1))
}

wald <- function(X, Y, fam, cvec, alpha = 0.05) {
  full <- glm.fit(X, Y, family = fam, control = ctl)
  V <- chol2inv(qr.R(full$qr))[order(full$qr$pivot), order(full$qr$pivot)]
  est <- sum(cvec * full$coefficients)
  se <- sqrt(drop(t(cvec) %*% V %*% cvec))
  z <- qnorm(1 - alpha / 2)
  c(est, est - z * se, est + z * se, se)
}

vec <- function(x) paste0("{", paste(sprintf("%.15g", x), collapse = ", "), "}")
show <- function(name, x) cat(sprintf("%s %s\n", name, vec(x)))

bw$race <- factor(bw$race, levels = c("black", "other", "white"))
Ybw <- bw$low

# ---- birthwt, REFERENCE coding (reference white), logit and probit ----------
contrasts(bw$race) <- contr.treatment(3, base = 3)
X <- model.matrix(~ age + lwt + race + smoke, bw)
for (link in c("logit", "probit")) {
  fam <- binomial(link)
  fit <- glm(low ~ age + lwt + race + smoke, family = fam, data = bw, control = ctl)
  cat(sprintf("## birthwt ref %s: parameters Intercept age lwt race1(black) race2(other) smoke\n", link))
  show("estimate", coef(fit))
  show("wald95.lower", confint.default(fit, level = 0.95)[, 1])
  show("wald95.upper", confint.default(fit, level = 0.95)[, 2])
  show("wald90.lower", confint.default(fit, level = 0.90)[, 1])
  show("wald90.upper", confint.default(fit, level = 0.90)[, 2])
  pl <- sapply(seq_len(ncol(X)), function(j) profile_limits(X, Ybw, fam, diag(ncol(X))[j, ]))
  show("pl95.lower", pl[1, ])
  show("pl95.upper", pl[2, ])
  pl <- sapply(seq_len(ncol(X)), function(j) profile_limits(X, Ybw, fam, diag(ncol(X))[j, ], 0.1))
  show("pl90.lower", pl[1, ])
  show("pl90.upper", pl[2, ])
}

# Odds ratios (logit) with units: age by 5 and by -SD, lwt by 10 (UNITS),
# smoke by the DEFAULT= unit 2; race levels against white.
fam <- binomial("logit")
sd_age <- sd(bw$age)
cat(sprintf("## birthwt ref odds ratios; sd(age) = %.15g\n", sd_age))
units <- list(c("age", 5), c("age", -sd_age), c("lwt", 10), c("race1", 1), c("race2", 1), c("smoke", 2))
for (u in units) {
  j <- match(u[1], colnames(X))
  cv <- diag(ncol(X))[j, ]
  k <- as.numeric(u[2])
  w <- wald(X, Ybw, fam, cv)
  p <- profile_limits(X, Ybw, fam, cv)
  lim_w <- sort(k * w[2:3]); lim_p <- sort(k * p)
  cat(sprintf("%s unit %.15g or %.15g wald %s pl %s\n", u[1], k, exp(k * w[1]), vec(exp(lim_w)), vec(exp(lim_p))))
}

# ---- birthwt, EFFECT coding (reference other) ---------------------------------
bw$race2 <- factor(bw$race, levels = c("black", "white", "other"))
contrasts(bw$race2) <- contr.sum(3)
Xe <- model.matrix(~ age + lwt + race2 + smoke, bw)
cat("## birthwt effect coding odds ratios (black vs other, white vs other): L = 2 e_k + e_other\n")
for (k in 1:2) {
  cv <- rep(0, ncol(Xe)); cv[4:5] <- 1; cv[3 + k] <- 2
  w <- wald(Xe, Ybw, fam, cv)
  p <- profile_limits(Xe, Ybw, fam, cv)
  cat(sprintf("level %d or %.15g wald %s pl %s zp %.15g\n", k, exp(w[1]), vec(exp(w[2:3])), vec(exp(p)),
              2 * pnorm(-abs(w[1]) / w[4])))
}

# ---- beetles, events/trials, logit and probit ---------------------------------
Xb <- cbind(1, bt$dose)
Yb <- cbind(bt$killed, bt$n - bt$killed)
for (link in c("logit", "probit")) {
  fam <- binomial(link)
  pl <- sapply(1:2, function(j) profile_limits(Xb, Yb, fam, diag(2)[j, ]))
  w <- sapply(1:2, function(j) wald(Xb, Yb, fam, diag(2)[j, ]))
  cat(sprintf("## beetles %s (Intercept, dose)\n", link))
  show("wald.lower", w[2, ]); show("wald.upper", w[3, ])
  show("pl.lower", pl[1, ]); show("pl.upper", pl[2, ])
}

# ---- ODDSRATIO statements -------------------------------------------------------
# model low = age race smoke lwt age*smoke lwt*race, race by REFERENCE (white).
contrasts(bw$race) <- contr.treatment(3, base = 3)
fam <- binomial("logit")
Xi <- model.matrix(~ age + race + smoke + lwt + age:smoke + lwt:race, bw)
cat("## oddsratio columns:", colnames(Xi), "\n")
row_of <- function(age, race, smoke, lwt) {
  r <- c(1, age, race == "black", race == "other", smoke, lwt, age * smoke, lwt * (race == "black"), lwt * (race == "other"))
  as.numeric(r)
}
m_age <- mean(bw$age); m_lwt <- mean(bw$lwt); m_smoke <- mean(bw$smoke)
cat(sprintf("means age %.15g lwt %.15g smoke %.15g\n", m_age, m_lwt, m_smoke))
or_row <- function(name, cv, pl = TRUE) {
  w <- wald(Xi, Ybw, fam, cv)
  out <- sprintf("%s or %.15g wald %s", name, exp(w[1]), vec(exp(w[2:3])))
  if (pl) out <- paste(out, "pl", vec(exp(profile_limits(Xi, Ybw, fam, cv))))
  cat(out, "\n")
}
# ODDSRATIO age / AT(smoke=0 1) CL=BOTH: race and lwt play no part.
for (s in c(0, 1)) or_row(sprintf("age at smoke=%g", s), row_of(m_age + 1, "white", s, m_lwt) - row_of(m_age, "white", s, m_lwt))
# ODDSRATIO race / DIFF=REF CL=BOTH: lwt at its mean.
for (l in c("black", "other")) or_row(sprintf("race %s vs white at lwt=mean", l), row_of(m_age, l, m_smoke, m_lwt) - row_of(m_age, "white", m_smoke, m_lwt))
# ODDSRATIO race / DIFF=ALL AT(lwt=100 150) CL=WALD.
for (l in c(100, 150)) {
  or_row(sprintf("race black vs other at lwt=%g", l), row_of(m_age, "black", 0, l) - row_of(m_age, "other", 0, l), FALSE)
  or_row(sprintf("race black vs white at lwt=%g", l), row_of(m_age, "black", 0, l) - row_of(m_age, "white", 0, l), FALSE)
  or_row(sprintf("race other vs white at lwt=%g", l), row_of(m_age, "other", 0, l) - row_of(m_age, "white", 0, l), FALSE)
}
# ODDSRATIO 'W' lwt / AT(race=ALL) with UNITS lwt=10 CL=WALD.
for (l in c("black", "other", "white")) or_row(sprintf("lwt units=10 at race=%s", l), row_of(m_age, l, 0, m_lwt + 10) - row_of(m_age, l, 0, m_lwt), FALSE)
# ODDSRATIO smoke / CL=PL: age at its mean.
or_row("smoke at age=mean", row_of(m_age, "white", 1, m_lwt) - row_of(m_age, "white", 0, m_lwt))

# ---- housing: cumulative logit with frequencies (MASS::polr) ------------------------
# polr models logit P(Y <= k) = zeta_k - x'b: the slopes are the negatives of
# ours. The constrained fit of one slope moves it to an offset.
suppressMessages(library(MASS))
hs <- read.csv("../../examples/housing.csv", stringsAsFactors = TRUE)
for (v in c("Infl", "Type", "Cont")) contrasts(hs[[v]]) <- contr.treatment(nlevels(hs[[v]]), base = nlevels(hs[[v]]))
Xh <- model.matrix(~ Infl + Type + Cont, hs)[, -1]
pctl <- list(reltol = 1e-15, maxit = 5000)
hfull <- polr(hs$Sat ~ Xh, weights = hs$Freq, Hess = TRUE, control = pctl)
hdev <- function(j, t) {
  o <- -t * Xh[, j]
  polr(hs$Sat ~ Xh[, -j] + offset(o), weights = hs$Freq, control = pctl)$deviance
}
cat("## housing slopes (ours = -polr):", colnames(Xh), "\n")
hpl <- sapply(seq_len(ncol(Xh)), function(j) {
  est <- -coef(hfull)[j]; se <- sqrt(vcov(hfull)[j, j]); q <- qchisq(0.95, 1)
  f <- function(t) hdev(j, t) - hfull$deviance - q
  side <- function(s) { k <- 1; while (f(est + s * k * se) < 0) k <- k * 2
    uniroot(f, sort(c(est, est + s * k * se)), tol = 1e-12)$root }
  c(side(-1), side(1))
})
show("pl.lower", hpl[1, ])
show("pl.upper", hpl[2, ])
