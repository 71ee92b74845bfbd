# Odds ratios of the conditional logistic fit of infert with their Wald
# limits: the points and bars of the odds-ratio plot of a STRATA analysis
# (tests/conditional/test_strata_infert.cpp, strata_plots.vrel). Run from
# the source root:
#   Rscript tests/reference/conditional_orplot_reference.R
library(survival)
d <- read.csv("tests/programs/data/infert.csv")
fit <- clogit(case ~ spontaneous + induced + strata(stratum), data = d, method = "exact")
ci <- exp(confint(fit, level = 0.95))
out <- cbind(or = exp(coef(fit)), lower = ci[, 1], upper = ci[, 2])
for (i in seq_len(nrow(out)))
  cat(rownames(out)[i], sprintf("%.15g", out[i, ]), "\n")
