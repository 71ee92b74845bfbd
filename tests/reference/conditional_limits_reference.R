# Wald limits of the conditional fit of tests/programs/strata_limits.vrel:
# clogit (exact conditional likelihood), 95% limits b -/+ z se, odds ratios
# exp(u b) for u units (UNITS induced=2).
# Run: Rscript tests/reference/conditional_limits_reference.R > tests/reference/conditional_limits_reference.out
library(survival)
options(digits = 15)
d <- read.csv("tests/programs/data/infert.csv")
f <- clogit(case ~ factor(spontaneous) + induced + strata(stratum), data = d, method = "exact")
b <- coef(f); se <- sqrt(diag(vcov(f))); z <- qnorm(0.975)
cat("parameters\n"); print(cbind(b, lower = b - z * se, upper = b + z * se))
u <- c(1, 1, 2)
cat("odds ratios (units 1, 1, 2)\n"); print(exp(u * cbind(b, lower = b - z * se, upper = b + z * se)))
