# Reference values of the observation diagnostics (OUTPUT OUT=):
# predictions with standard errors, residuals, leverage, DFBETAS divided by
# the full-fit standard errors, the one-step deletion statistics and the
# cross-validated probabilities, from glm. The DFBETAs are the standard
# one-step change V x (y - p) / (1 - h) (Pearson form); R's dfbeta() of a
# glm uses the deviance residual in place of the Pearson one (its rows are
# ours times resdev / reschi), which the script prints as a check; cumulative probabilities from
# MASS::polr and generalized-logit probabilities from nnet::multinom.
# Writes the data set tests/diagnostics/data/diag_binary.csv and prints the
# values stored in tests/diagnostics/test_diagnostics.cpp.
suppressMessages(library(MASS))
suppressMessages(library(nnet))
options(digits = 15)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
root <- normalizePath(file.path(here, "..", ".."))

set.seed(27)
n <- 24
x1 <- round(rnorm(n, 0, 1), 2)
x2 <- round(runif(n, 0, 4), 1)
y <- rbinom(n, 1, plogis(-0.3 + 0.9 * x1 - 0.4 * x2))
d <- data.frame(id = 1:n, y = y, x1 = x1, x2 = x2)
d$x1[5] <- NA     # not used: every statistic missing
d$y[9] <- NA      # predicted, no residuals
dir.create(file.path(root, "tests/diagnostics/data"), showWarnings = FALSE)
out <- d
write.csv(out, file.path(root, "tests/diagnostics/data/diag_binary.csv"), row.names = FALSE, na = "")

used <- complete.cases(d)
fit <- glm(y ~ x1 + x2, family = binomial, data = d[used, ], control = glm.control(epsilon = 1e-15, maxit = 100))
cat("## binary coefficients\n"); print(coef(fit))
z <- qnorm(0.95)            # ALPHA=0.1
pr <- predict(fit, newdata = d, type = "link", se.fit = TRUE)
eta <- pr$fit; se <- pr$se.fit
X <- model.matrix(~ x1 + x2, data = d[used, ])
yy <- d$y[used]
p <- fitted(fit)
h <- hatvalues(fit)
chi <- residuals(fit, type = "pearson")
dev <- residuals(fit, type = "deviance")
onestep <- function(fit) {
  X <- model.matrix(fit)
  e <- residuals(fit, "pearson") * sqrt(weights(fit, "working"))     # (y - p) * prior weight
  step <- (X %*% vcov(fit)) * (e / (1 - hatvalues(fit)))
  step
}
dstep <- onestep(fit)
dfb <- dstep / matrix(sqrt(diag(vcov(fit))), nrow(X), 3, byrow = TRUE)
cat("## R dfbeta / one-step, row 1:", dfbeta(fit)[1, ] / dstep[1, ], " resdev/reschi:",
    residuals(fit, "deviance")[1] / residuals(fit, "pearson")[1], "\n")
k <- 1 - h
cbar <- chi^2 * h / k
C <- cbar / k
difdev <- dev^2 + cbar
difchisq <- chi^2 / k
reslik <- rstudent(fit)
# One-step deletion: beta(-i) = beta - dfbeta(i), eta(-i) = x'beta(-i).
loo_eta <- rowSums(X * (matrix(coef(fit), nrow(X), 3, byrow = TRUE) - dstep))
xp <- plogis(loo_eta)
# Check of the one-step direction by an exact refit without the first row.
refit <- glm(y ~ x1 + x2, family = binomial, data = d[used, ][-1, ])
cat("## exact refit without the first used row, its linear predictor:", sum(X[1, ] * coef(refit)), "one-step:", loo_eta[1], "\n")
cat("## binary rows: id eta se p lower upper reschi resdev h stdreschi stdresdev reslik dfb0 dfb1 dfb2 c cbar difdev difchisq xp\n")
ids <- d$id[used]
for (i in seq_along(ids)) {
  j <- ids[i]
  cat(sprintf("{%d, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g},\n",
              j, eta[j], se[j], plogis(eta[j]), plogis(eta[j] - z * se[j]), plogis(eta[j] + z * se[j]),
              chi[i], dev[i], h[i], chi[i] / sqrt(k[i]), dev[i] / sqrt(k[i]), reslik[i],
              dfb[i, 1], dfb[i, 2], dfb[i, 3], C[i], cbar[i], difdev[i], difchisq[i], xp[i]))
}
cat("## row 9 (response missing): eta se p lower upper\n")
cat(sprintf("%.15g, %.15g, %.15g, %.15g, %.15g\n", eta[9], se[9], plogis(eta[9]), plogis(eta[9] - z * se[9]),
            plogis(eta[9] + z * se[9])))

# Events/trials: beetle mortality, logit link.
b <- read.csv(file.path(root, "examples/beetles.csv"))
bf <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = b, control = glm.control(epsilon = 1e-15, maxit = 100))
z <- qnorm(0.975)
pr <- predict(bf, type = "link", se.fit = TRUE)
h <- hatvalues(bf); chi <- residuals(bf, "pearson"); dev <- residuals(bf, "deviance")
dfb <- onestep(bf) / matrix(sqrt(diag(vcov(bf))), nrow(b), 2, byrow = TRUE)
k <- 1 - h; cbar <- chi^2 * h / k
cat("## events/trials rows: eta se p lower upper reschi resdev h dfb0 dfb1 c cbar difdev difchisq\n")
for (i in seq_len(nrow(b)))
  cat(sprintf("{%.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g},\n",
              pr$fit[i], pr$se.fit[i], plogis(pr$fit[i]), plogis(pr$fit[i] - z * pr$se.fit[i]),
              plogis(pr$fit[i] + z * pr$se.fit[i]), chi[i], dev[i], h[i], dfb[i, 1], dfb[i, 2],
              cbar[i] / k[i], cbar[i], dev[i]^2 + cbar[i], chi[i]^2 / k[i]))

# Events/trials likelihood residuals (rstudent) and the one-step deletion of
# a single event (y = 1) or nonevent (y = 0) trial of each row:
# eta(-) = eta - v (y - p) / (1 - v p q), v = x' V x; a row without events
# (nonevents) has no event (nonevent) to delete and keeps p.
Xb <- model.matrix(bf)
v <- rowSums((Xb %*% vcov(bf)) * Xb)
pb <- fitted(bf)
del <- function(y) plogis(pr$fit - v * (y - pb) / (1 - v * pb * (1 - pb)))
cat("## events/trials rows: reslik xp_event_r1e xp_event_r1n\n")
rl <- rstudent(bf)
x1 <- ifelse(b$killed > 0, del(1), pb); x0 <- ifelse(b$n - b$killed > 0, del(0), pb)
for (i in seq_len(nrow(b))) cat(sprintf("{%.15g, %.15g, %.15g},\n", rl[i], x1[i], x0[i]))

# Cumulative logit (housing): P(Sat <= level) of the first four rows, with
# the linear predictor zeta_j - x'eta and its standard error.
hs <- read.csv(file.path(root, "examples/housing.csv"))
hs$Sat <- factor(hs$Sat, levels = c("Low", "Medium", "High"))
hs$Infl <- factor(hs$Infl, levels = c("Low", "Medium", "High"))
hs$Type <- factor(hs$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
hs$Cont <- factor(hs$Cont, levels = c("Low", "High"))
pf <- polr(Sat ~ Infl + Type + Cont, data = hs, weights = Freq, Hess = TRUE)
V <- vcov(pf)
Xh <- model.matrix(~ Infl + Type + Cont, data = hs)[, -1]
cat("## cumulative rows (row, level): eta se cumprob\n")
for (i in 1:4) for (j in 1:2) {
  g <- c(-Xh[i, ], as.numeric(seq_len(2) == j))
  e <- pf$zeta[j] - sum(Xh[i, ] * coef(pf))
  cat(sprintf("{%d, %d, %.15g, %.15g, %.15g},\n", i, j, e, sqrt(drop(t(g) %*% V %*% g)), plogis(e)))
}
# Generalized logits against High.
hs$Sat2 <- relevel(hs$Sat, ref = "High")
mf <- multinom(Sat2 ~ Infl + Type + Cont, data = hs, weights = Freq, trace = FALSE, reltol = 1e-14, maxit = 1000)
pp <- predict(mf, type = "probs")
cat("## glogit rows: Low Medium High probabilities of the first four rows\n")
for (i in 1:4) cat(sprintf("{%.15g, %.15g, %.15g},\n", pp[i, "Low"], pp[i, "Medium"], pp[i, "High"]))

# Cumulative logit with the analytic (observed) information: numDeriv's
# Hessian of the log-likelihood at the polr estimates, in the parameter
# order (zeta1, zeta2, beta), with our sign (eta_j = zeta_j - x'beta).
suppressMessages(library(numDeriv))
negll <- function(th) {
  z <- th[1:2]; bb <- th[-(1:2)]
  xb <- drop(Xh %*% bb)
  c1 <- plogis(z[1] - xb); c2 <- plogis(z[2] - xb)
  pr <- cbind(c1, c2 - c1, 1 - c2)
  -sum(hs$Freq * log(pr[cbind(seq_len(nrow(hs)), as.integer(hs$Sat))]))
}
th <- c(pf$zeta, coef(pf))
fitc <- optim(th, negll, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
th <- fitc$par
Vo <- solve(hessian(negll, th))
cat("## cumulative rows, observed information (row, level): eta se cumprob\n")
for (i in 1:4) for (j in 1:2) {
  g <- c(as.numeric(seq_len(2) == j), -Xh[i, ])
  e <- th[j] - sum(Xh[i, ] * th[-(1:2)])
  cat(sprintf("{%d, %d, %.15g, %.15g, %.15g},\n", i, j, e, sqrt(drop(t(g) %*% Vo %*% g)), plogis(e)))
}

# WEIGHT: the weighted binary fit of tests/programs/data/birthwt_weighted.csv;
# p, reschi, resdev, h, DFBETAS (intercept, age, lwt) and C of the first
# three rows.
bw <- read.csv(file.path(root, "tests/programs/data/birthwt_weighted.csv"))
wf <- glm(low ~ age + lwt, binomial, data = bw, weights = w, control = glm.control(epsilon = 1e-15, maxit = 100))
Xw <- model.matrix(wf); hw <- hatvalues(wf); cw <- residuals(wf, "pearson")
dw <- onestep(wf) / matrix(sqrt(diag(vcov(wf))), nrow(Xw), 3, byrow = TRUE)
cat("## weighted rows: p reschi resdev h dfb0 dfb1 dfb2 c\n")
for (i in 1:3)
  cat(sprintf("{%.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g, %.15g},\n", fitted(wf)[i], cw[i],
              residuals(wf, "deviance")[i], hw[i], dw[i, 1], dw[i, 2], dw[i, 3], cw[i]^2 * hw[i] / (1 - hw[i])^2))
