# Separated conditional likelihoods of tests/programs/strata_separated.vrel.
# Group 1: clogit stops without converging at log L -1.0986123, the
# supremum log(1/3) of the uninformative third stratum; group 2: the
# ordinary infert fit; strata_quasi: z diverges while induced converges.
# Run: Rscript tests/reference/conditional_separation_reference.R > tests/reference/conditional_separation_reference.out
library(survival)
options(digits = 15)
d <- read.csv("tests/programs/data/strata_separated.csv")
g1 <- clogit(case ~ spontaneous + induced + strata(stratum), data = d[d$g == 1, ], method = "exact")
cat("group 1 loglik\n"); print(g1$loglik); cat("log(1/3)", log(1 / 3), "\n")
g2 <- clogit(case ~ spontaneous + induced + strata(stratum), data = d[d$g == 2, ], method = "exact")
cat("group 2\n"); print(coef(g2)); print(g2$loglik)
q <- read.csv("tests/programs/data/strata_quasi.csv")
gq <- clogit(case ~ induced + z + strata(stratum), data = q, method = "exact")
cat("quasi\n"); print(coef(gq)); print(sqrt(diag(vcov(gq))))
