# OUTPUT of a cumulative logit under PARAM=GLM with a covariate z = 2x in
# every row of the fit (tests/diagnostics/data/diag_collinear_ordinal.csv).
# The last two rows have no response: the first keeps z = 2x, the second
# does not. A row is estimable when it lies in the row space of the design
# (intercept, g indicators, x, z); the predictions of the estimable rows are
# those of polr without the aliased z.
# Run: Rscript tests/reference/diagnostics_ordinal_estimability.R
library(MASS)
d <- read.csv("tests/diagnostics/data/diag_collinear_ordinal.csv", na.strings = ".")
fit <- d[!is.na(d$yo), ]
X <- model.matrix(~ g + x + z, fit, contrasts.arg = list(g = contrasts(factor(fit$g), contrasts = FALSE)))
new <- d[is.na(d$yo), ]
new$g <- factor(new$g, levels = levels(factor(fit$g)))
N <- model.matrix(~ g + x + z, new, contrasts.arg = list(g = contrasts(factor(fit$g), contrasts = FALSE)))
q <- qr(t(X))
estimable <- apply(N, 1, function(r) max(abs(qr.resid(q, r))) < 1e-8 * max(1, abs(r)))
print(estimable)
m <- polr(factor(yo) ~ g + x, data = fit, Hess = TRUE)
eta <- sapply(m$zeta, function(a) a - drop(model.matrix(~ g + x, new)[, -1] %*% coef(m)))
print(eta, digits = 15)
print(plogis(eta), digits = 15)
