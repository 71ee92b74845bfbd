# The final model of a stepwise selection in the conditional analysis of
# infert (tests/programs/strata_selection_final.vrel): the selection keeps
# spontaneous (CLASS, reference coding against level 0) and induced*age and
# leaves out induced and spontaneous*induced, which stand between them in
# the MODEL statement. survival::clogit on the selected model gives the
# estimates, standard errors and covariance matrix in the order
# spontaneous 1, spontaneous 2, induced*age. Run from this folder:
#   Rscript strata_selection_final_reference.R > strata_selection_final_reference.out
library(survival)
d <- read.csv("../programs/data/infert.csv")
fit <- suppressWarnings(clogit(case ~ factor(spontaneous) + I(induced * age) + strata(stratum), data = d, method = "exact",
              control = coxph.control(eps = 1e-14, iter.max = 100)))
co <- coef(summary(fit))
for (i in seq_len(nrow(co))) cat(sprintf("%-22s est %.15g se %.15g\n", rownames(co)[i], co[i, 1], co[i, 3]))
v <- vcov(fit)
for (i in seq_len(nrow(v))) cat(sprintf("covb %d %s\n", i, paste(sprintf("%.15g", v[i, ]), collapse = " ")))
