# Reference values of the reliability tests (tests/reliability/): the global
# Wald chi-square of a logistic fit with income in dollars and frequencies
# near 1e9 (tests/reliability/data/income.csv), where the slope's variance is
# far below any absolute sweep tolerance. The statistic is (b / se(b))^2.
# The fit uses the frequencies divided by 1e9 (the same estimates; the
# covariance scales by 1e-9 and the chi-square by 1e9), which keeps R's
# iterations well scaled.
# Run: Rscript tests/reference/reliability_reference.R > tests/reference/reliability_reference.out
d <- read.csv("tests/reliability/data/income.csv")
options(digits = 17)
g <- glm(I(y == 0) ~ income, family = binomial, weights = f / 1e9, data = d,
         control = glm.control(epsilon = 1e-14, maxit = 100))
s <- summary(g)$coefficients
cat("slope:", sprintf("%.17g", s[2, 1]), "\n")
cat("slope variance:", sprintf("%.17g", s[2, 2]^2 / 1e9), "\n")
cat("wald chisq:", sprintf("%.17g", (s[2, 1] / s[2, 2])^2 * 1e9), "\n")
cat("likelihood ratio chisq:", sprintf("%.17g", (g$null.deviance - g$deviance) * 1e9), "\n")
