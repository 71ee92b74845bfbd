# The covariance and correlation matrices of the conditional fit with a
# CLASS covariate (step 2 of tests/programs/strata_infert.vrel, COVB CORRB):
# survival::clogit(method = "exact"), the values of
# tests/conditional/test_strata_infert.cpp (CovBAndCorrBNameTheConditionalParameters).
library(survival)
data(infert)
d <- infert
d$spont <- factor(d$spontaneous)
fit <- clogit(case ~ spont + induced + strata(stratum), data = d, method = "exact",
              control = coxph.control(eps = 1e-12, iter.max = 100))
v <- vcov(fit)
print(dimnames(v)[[1]])
cat("## vcov\n"); for (i in 1:3) cat("{", paste(sprintf("%.15g", v[i, ]), collapse = ", "), "},\n")
cat("## cor\n"); r <- cov2cor(v); for (i in 1:3) cat("{", paste(sprintf("%.15g", r[i, ]), collapse = ", "), "},\n")
