# Reference values of the scoring tests (tests/score): the OUTEST= rows, the
# SCORE OUT= probabilities and limits, the PRIOR=/PRIOREVENT= adjustment and
# the FITSTAT statistics, computed from R fits. Run from this folder:
#   Rscript score_reference.R > score_reference.out
# It writes the scored data sets to tests/score/data and the expected values
# to tests/score/expected.
suppressMessages({ library(MASS); library(VGAM); library(numDeriv) })
options(digits = 15)
data_dir <- "../score/data"
exp_dir <- "../score/expected"
z <- qnorm(0.975)
wcsv <- function(x, f) write.csv(x, file.path(exp_dir, f), row.names = FALSE, quote = FALSE)

# ---- binary: low birth weight, race reference-coded against its last level --
bw <- read.csv("../../examples/birthwt.csv")
bw$race <- relevel(factor(bw$race), ref = "white")
fit <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw,
           control = glm.control(epsilon = 1e-15, maxit = 100))
est <- coef(fit); V <- vcov(fit)
wcsv(data.frame(name = c("PARMS", names(est)), rbind(est, V), lnlike = as.numeric(logLik(fit))), "binary_outest.csv")

# Scored data: 15 births of each outcome, one of an unseen race, one without age.
new <- read.csv("../../examples/birthwt.csv")[c(1:15, 131:145), ]
odd <- new[1:2, ]; odd$race <- c("asian", "white"); odd$age[2] <- NA
new <- rbind(new, odd)
write.csv(new, file.path(data_dir, "bwnew.csv"), row.names = FALSE, quote = FALSE, na = "")
ok <- 1:30
nd <- new[ok, ]; nd$race <- factor(nd$race, levels = levels(bw$race))
pr <- predict(fit, nd, type = "link", se.fit = TRUE)
p1 <- plogis(pr$fit); lo <- plogis(pr$fit - z * pr$se.fit); hi <- plogis(pr$fit + z * pr$se.fit)
wcsv(data.frame(P_0 = 1 - p1, P_1 = p1, LCL_0 = 1 - hi, UCL_0 = 1 - lo, LCL_1 = lo, UCL_1 = hi,
                I_low = ifelse(p1 > 0.5, 1, 0)), "binary_scored.csv")

# FITSTAT of the scored births.
fitstat <- function(y, P, p, f = rep(1, length(y))) {
  # y: observed level index (0-based); P: matrix of level probabilities.
  n <- sum(f); k <- ncol(P)
  pobs <- P[cbind(seq_along(y), y + 1)]
  L <- sum(f * log(pobs))
  pred <- apply(P, 1, which.max) - 1
  mis <- 1 - sum(f * (pred == y)) / n
  w <- sapply(0:(k - 1), function(j) sum(f[y == j]))
  L0 <- sum(ifelse(w > 0, w * log(w), 0)) - n * log(n)
  r2 <- 1 - exp(-2 * (L - L0) / n); rmax <- 1 - exp(2 * L0 / n)
  d <- outer(y, 0:(k - 1), "==") - P
  brier <- if (k == 2) sum(f * d[, 1]^2) / n else sum(f * rowSums(d^2)) / n
  c(Freq = n, LogLike = L, MisClass = mis, AIC = -2 * L + 2 * p, AICC = -2 * L + 2 * p * n / (n - 1 - p),
    BIC = -2 * L + p * log(n), SC = -2 * L + p * log(n), RSquare = r2, AdjRSquare = r2 / rmax, BrierScore = brier)
}
y <- nd$low
fs <- fitstat(y, cbind(1 - p1, p1), length(est))
# Area under the ROC curve: the Mann-Whitney statistic of the event probabilities.
auc <- mean(outer(p1[y == 1], p1[y == 0], ">") + 0.5 * outer(p1[y == 1], p1[y == 0], "=="))
wcsv(data.frame(t(c(fs, AUC = auc))), "binary_fitstat.csv")

# PRIOREVENT=0.3: Bayes adjustment with the fitted data's level counts; the
# limits by the delta method through the linear predictor.
s <- table(bw$low); r0 <- 0.7 / s[["0"]]; r1 <- 0.3 / s[["1"]]
q1 <- r1 * p1 / (r1 * p1 + r0 * (1 - p1))
dq <- r1 * r0 / (r1 * p1 + r0 * (1 - p1))^2 * p1 * (1 - p1) * pr$se.fit
wcsv(data.frame(P_0 = 1 - q1, P_1 = q1, LCL_1 = pmax(0, q1 - z * dq), UCL_1 = pmin(1, q1 + z * dq),
                LCL_0 = pmax(0, 1 - q1 - z * dq), UCL_0 = pmin(1, 1 - q1 + z * dq)), "binary_priorevent.csv")

# ---- cumulative logit: housing satisfaction with frequencies ---------------
h <- read.csv("../../examples/housing.csv")
h$Sat <- factor(h$Sat, levels = c("Low", "Medium", "High"))
h$Infl <- factor(h$Infl, levels = c("Low", "Medium", "High"))
h$Type <- factor(h$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
h$Cont <- factor(h$Cont, levels = c("Low", "High"))
pf <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = h, control = list(reltol = 1e-15, maxit = 1000))
X <- model.matrix(~ Infl + Type + Cont, h)[, -1]
theta <- c(pf$zeta, -pf$coefficients)  # logit F_i = a_i + x'b
cum_probs <- function(th, x) { Fv <- plogis(th[1:2] + sum(x * th[3:8])); c(Fv[1], Fv[2] - Fv[1], 1 - Fv[2]) }
# Expected information (the fit's Fisher scoring), its inverse the covariance.
info <- matrix(0, 8, 8)
for (i in seq_len(nrow(X))) {
  e <- theta[1:2] + sum(X[i, ] * theta[3:8])
  Fv <- c(0, plogis(e), 1); fv <- c(0, dlogis(e), 0)
  for (ct in 1:3) {
    pp <- Fv[ct + 1] - Fv[ct]; d <- numeric(8)
    if (ct <= 2) d[ct] <- d[ct] + fv[ct + 1]
    if (ct >= 2) d[ct - 1] <- d[ct - 1] - fv[ct]
    d[3:8] <- X[i, ] * (fv[ct + 1] - fv[ct])
    info <- info + h$Freq[i] * outer(d, d) / pp
  }
}
Vc <- solve(info)
limits <- function(fun, th, V) {
  val <- fun(th); J <- jacobian(fun, th); se <- sqrt(rowSums((J %*% V) * J))
  list(p = val, lo = pmax(0, val - z * se), hi = pmin(1, val + z * se))
}
rows <- lapply(seq_len(nrow(X)), function(i) {
  a <- limits(function(th) cum_probs(th, X[i, ]), theta, Vc)
  cpf <- function(th) cumsum(cum_probs(th, X[i, ]))
  b <- limits(cpf, theta, Vc)
  b$lo[3] <- 1; b$hi[3] <- 1
  c(a$p, a$lo, a$hi, b$p, b$lo, b$hi)
})
m <- do.call(rbind, rows)
colnames(m) <- c(paste0("P_", c("Low", "Medium", "High")), paste0("LCL_", c("Low", "Medium", "High")),
                 paste0("UCL_", c("Low", "Medium", "High")), paste0("CP_", c("Low", "Medium", "High")),
                 paste0("CLCL_", c("Low", "Medium", "High")), paste0("CUCL_", c("Low", "Medium", "High")))
wcsv(as.data.frame(m), "cumulative_scored.csv")
P <- m[, 1:3]; yh <- as.integer(h$Sat) - 1
wcsv(data.frame(t(fitstat(yh, P, 8, h$Freq))), "cumulative_fitstat.csv")

# PRIOR= with priors 1, 1, 2 (Low, Medium, High): Bayes adjustment with the
# fitted data's level frequencies, limits by the delta method.
prior <- data.frame(Sat = c("Low", "Medium", "High", "Unknown"), "_PRIOR_" = c(1, 1, 2, 5), check.names = FALSE)
write.csv(prior, file.path(data_dir, "housing_prior.csv"), row.names = FALSE, quote = FALSE)
sfreq <- tapply(h$Freq, h$Sat, sum); rr <- c(1, 1, 2) / 4 / sfreq
adj <- function(th, x) { q <- cum_probs(th, x) * rr; q / sum(q) }
rows <- lapply(seq_len(nrow(X)), function(i) {
  a <- limits(function(th) adj(th, X[i, ]), theta, Vc); c(a$p, a$lo, a$hi) })
m <- do.call(rbind, rows)
colnames(m) <- c(paste0("P_", c("Low", "Medium", "High")), paste0("LCL_", c("Low", "Medium", "High")),
                 paste0("UCL_", c("Low", "Medium", "High")))
wcsv(as.data.frame(m), "cumulative_prior.csv")

# ---- generalized logit: housing against the last level (High) -------------
g <- vglm(Sat ~ Infl + Type + Cont, multinomial(refLevel = "High"), weights = Freq, data = h,
          control = vglm.control(epsilon = 1e-15, maxit = 100))
gth <- coef(g); Vg <- vcov(g)
soft <- function(th, x) {
  eta <- c(th[1] + sum(x * th[seq(3, 14, 2)]), th[2] + sum(x * th[seq(4, 14, 2)]), 0)
  exp(eta) / sum(exp(eta))
}
rows <- lapply(seq_len(nrow(X)), function(i) {
  a <- limits(function(th) soft(th, X[i, ]), gth, Vg); c(a$p, a$lo, a$hi) })
m <- do.call(rbind, rows)
colnames(m) <- c(paste0("P_", c("Low", "Medium", "High")), paste0("LCL_", c("Low", "Medium", "High")),
                 paste0("UCL_", c("Low", "Medium", "High")))
wcsv(as.data.frame(m), "glogit_scored.csv")


# ---- OUTDESIGN=: the design matrix of the birth-weight model ---------------
mm <- model.matrix(~ age + race + smoke, bw)
wcsv(data.frame(low = bw$low, mm, check.names = FALSE), "birthwt_design.csv")

# ---- events/trials: beetle mortality --------------------------------------
be <- read.csv("../../examples/beetles.csv")
bf <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = be,
          control = glm.control(epsilon = 1e-15, maxit = 100))
bp <- predict(bf, be, type = "link", se.fit = TRUE)
pe <- plogis(bp$fit); blo <- plogis(bp$fit - z * bp$se.fit); bhi <- plogis(bp$fit + z * bp$se.fit)
wcsv(data.frame(P_Event = pe, P_Nonevent = 1 - pe, LCL_Event = blo, UCL_Event = bhi,
                LCL_Nonevent = 1 - bhi, UCL_Nonevent = 1 - blo), "trials_scored.csv")
e <- be$killed; n <- be$n; N <- sum(n); p <- 2
L <- sum(e * log(pe) + (n - e) * log(1 - pe))
Fl <- L + sum(lchoose(n, e))
pred_event <- pe > 0.5
mis <- 1 - sum(ifelse(pred_event, e, n - e)) / N
w <- c(sum(e), sum(n - e)); L0 <- sum(w * log(w)) - N * log(N)
r2 <- 1 - exp(-2 * (L - L0) / N); rmax <- 1 - exp(2 * (L0 + Fl - L) / N)
# AUC: every (event, nonevent) pair of trials, ties counted half.
conc <- 0
for (i in seq_along(e)) for (j in seq_along(e))
  conc <- conc + e[i] * (n[j] - e[j]) * ((pe[i] > pe[j]) + 0.5 * (pe[i] == pe[j]))
wcsv(data.frame(Freq = N, LogLike = L, FullLogLike = Fl, MisClass = mis, AUC = conc / (w[1] * w[2]),
                AIC = -2 * Fl + 2 * p, AICC = -2 * Fl + 2 * p * 8 / (8 - 1 - p), BIC = -2 * Fl + p * log(8),
                SC = -2 * Fl + p * log(N), RSquare = r2, AdjRSquare = r2 / rmax,
                BrierScore = sum((1 - pe)^2 * e + pe^2 * (n - e)) / N, BrierRel = sum((e / n - pe)^2) / N),
     "trials_fitstat.csv")
cat("done\n")
