# A covariate in large units: the first 120 rows of examples/pima.csv with
# ped in its own units and multiplied by 1e7 and 1e12, columns that
# duplicate npreg (dup) and ped (pedd), which the fits set to 0, and strata
# of 10 consecutive rows. Writes tests/diagnostics/data/units.csv and
# prints, from glm y ~ ped + npreg, the DFBETAS of rows 1-4 (the one-step
# change V x (y - p) / (1 - h) over the standard errors, as in
# diagnostics_reference.R) and the estimate, standard error and Wald
# statistic of ped; the DFBETAS and the statistics do not depend on the units.
# Run from the repository root: Rscript tests/reference/units_invariance_reference.R
p <- read.csv("examples/pima.csv")[1:120, ]
d <- data.frame(y = p$diabetic, npreg = p$npreg, ped0 = p$ped, ped7 = p$ped * 1e7, ped12 = p$ped * 1e12,
                dup = 2 * p$npreg, pedd = 3 * p$ped, st = (seq_len(120) - 1) %/% 10 + 1)
write.csv(d, "tests/diagnostics/data/units.csv", row.names = FALSE, quote = FALSE)
for (k in c("ped0", "ped12")) {
  m <- glm(as.formula(paste("y ~", k, "+ npreg")), binomial, d, control = glm.control(epsilon = 1e-13, maxit = 100))
  X <- model.matrix(m); V <- vcov(m); se <- sqrt(diag(V))
  e <- residuals(m, "pearson") * sqrt(weights(m, "working"))
  dfb <- (X %*% V) * (e / (1 - hatvalues(m))) / matrix(se, nrow(X), 3, byrow = TRUE)
  cat(sprintf("%s dfbetas row %d: %.12g %.12g %.12g\n", k, 1:4, dfb[1:4, 1], dfb[1:4, 2], dfb[1:4, 3]), sep = "")
  cat(sprintf("%s estimate %.12g se %.12g wald %.12g\n", k, coef(m)[2], se[2], (coef(m)[2] / se[2])^2))
}
