# Reference values of the observation diagnostics under a SCALE= factor and
# with parameters that are not estimated.
#  - SCALE=2 (diag_binary.csv) and SCALE=DEVIANCE / PEARSON (beetles): the
#    leverage, C, DIFDEV and the DFBETAS come from the unscaled glm (the
#    information of the fit), the standard error of the linear predictor
#    and its limits from the scaled covariance, se * sqrt(phi).
#  - PARAM=GLM coding (birthwt: race, smoke with the last level as the
#    reference) and a collinear covariate x3 = x1 + x2 (written to
#    tests/diagnostics/data/diag_collinear.csv): the diagnostics of the
#    full-rank fit, glm with the aliased column dropped.
# DFBETAS are the one-step change V x (y - p) / (1 - h) over the full-fit
# standard errors, as in diagnostics_reference.R.
# Prints the constants of tests/diagnostics/test_diagnostics.cpp.
options(digits = 15)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
root <- normalizePath(file.path(here, "..", ".."))
ctl <- glm.control(epsilon = 1e-15, maxit = 100)

onestep <- function(fit) {
  X <- model.matrix(fit)[, !is.na(coef(fit)), drop = FALSE]
  e <- residuals(fit, "pearson") * sqrt(weights(fit, "working"))
  (X %*% vcov(fit)) * (e / (1 - hatvalues(fit))) /
    matrix(sqrt(diag(vcov(fit))), nrow(X), ncol(X), byrow = TRUE)
}
rows <- function(fit, phi, z, which, label) {
  h <- hatvalues(fit); chi <- residuals(fit, "pearson"); dev <- residuals(fit, "deviance")
  k <- 1 - h; cbar <- chi^2 * h / k
  pr <- predict(fit, type = "link", se.fit = TRUE)
  se <- pr$se.fit * sqrt(phi)
  dfb <- onestep(fit)
  cat("##", label, ": eta se lower upper h c difdev dfbetas...\n")
  for (i in which)
    cat("{", paste(sprintf("%.15g", c(pr$fit[i], se[i], plogis(pr$fit[i] - z * se[i]), plogis(pr$fit[i] + z * se[i]),
                                      h[i], cbar[i] / k[i], dev[i]^2 + cbar[i], dfb[i, ])), collapse = ", "), "},\n")
}

# SCALE=2: the covariance times 4.
d <- read.csv(file.path(root, "tests/diagnostics/data/diag_binary.csv"))
used <- complete.cases(d)
fit <- glm(y ~ x1 + x2, family = binomial, data = d[used, ], control = ctl)
rows(fit, 4, qnorm(0.975), 1:3, "scale=2, used rows 1-3")
# Cross-validated probability of the first used row (one-step deletion with the unscaled V).
X <- model.matrix(fit)
dstep <- (X %*% vcov(fit)) * ((d$y[used] - fitted(fit)) / (1 - hatvalues(fit)))
cat("## scale=2 XP_1 of row 1:", sprintf("%.15g", plogis(sum(X[1, ] * (coef(fit) - dstep[1, ])))), "\n")

# Events/trials: SCALE=DEVIANCE and SCALE=PEARSON.
b <- read.csv(file.path(root, "examples/beetles.csv"))
bf <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = b, control = ctl)
phid <- deviance(bf) / df.residual(bf)
phip <- sum(residuals(bf, "pearson")^2) / df.residual(bf)
cat("## beetles phi deviance", sprintf("%.15g", phid), "pearson", sprintf("%.15g", phip), "\n")
rows(bf, phid, qnorm(0.975), c(1, 8), "scale=deviance, rows 1 and 8")
rows(bf, phip, qnorm(0.975), c(1, 8), "scale=pearson, rows 1 and 8")

# PARAM=GLM: the last level of each CLASS variable is the reference.
w <- read.csv(file.path(root, "examples/birthwt.csv"))
w$race <- factor(w$race, levels = c("white", "black", "other"))
w$smoke <- factor(w$smoke, levels = c(1, 0))
gf <- glm(low ~ lwt + race + smoke, family = binomial, data = w, control = ctl)
print(coef(gf))
rows(gf, 1, qnorm(0.975), 1:3, "param=glm birthwt rows 1-3 (dfbetas: Intercept lwt raceblack raceother smoke0)")

# A collinear covariate: x3 = x1 + x2 (as written, to two decimals). The
# fit is glm(y ~ x1 + x2) of diagnostics_reference.R: the test reuses its
# values, with x3's DFBETA missing.
dc <- d
dc$x3 <- round(dc$x1 + dc$x2, 2)
# Row 9 (no response, not in the fit) breaks the relation: its prediction
# is not estimable.
dc$x3[9] <- dc$x3[9] + 1
write.csv(dc, file.path(root, "tests/diagnostics/data/diag_collinear.csv"), row.names = FALSE, na = "")
