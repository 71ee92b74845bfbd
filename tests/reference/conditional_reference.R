# Conditional logistic regression of matched case-control data (infert):
# the expected values of tests/conditional. method="exact" is the exact
# conditional likelihood, also for strata with more than one case.
library(survival)
data(infert)
d <- infert
write.csv(d[, c("stratum", "case", "spontaneous", "induced", "education", "age")],
          "tests/programs/data/infert.csv", row.names = FALSE, quote = FALSE)
show <- function(label, fit) {
  cat(label, "\n")
  cat(" coef ", sprintf("%.15g", coef(fit)), "\n")
  cat(" se   ", sprintf("%.15g", sqrt(diag(vcov(fit)))), "\n")
  cat(" loglik", sprintf("%.15g", fit$loglik), "\n")
  cat(" score", sprintf("%.15g", fit$score), "\n")
}
# 1:m (82 strata of 1 case and 2 controls, one of 1:1).
show("infert 1:m", clogit(case ~ spontaneous + induced + strata(stratum), data = d, method = "exact"))
# The same subjects as events/trials, grouped by stratum and covariate
# pattern: the conditional likelihood, and so the fit, are those of "1:m".
et <- aggregate(cbind(cases = case, subjects = 1) ~ stratum + spontaneous + induced, data = d, FUN = sum)
write.csv(et[order(et$stratum), ], "tests/programs/data/infert_et.csv", row.names = FALSE, quote = FALSE)
# CLASS covariate: spontaneous as a factor with its first level (0) as
# reference; education is constant within strata, so it drops out.
d$spont <- factor(d$spontaneous)
show("infert class", clogit(case ~ spont + induced + strata(stratum), data = d, method = "exact"))
# 1:1: each case with the first control of its stratum.
one <- do.call(rbind, lapply(split(d, d$stratum), function(s) rbind(s[s$case == 1, ][1, ], s[s$case == 0, ][1, ])))
write.csv(one[, c("stratum", "case", "spontaneous", "induced")], "tests/programs/data/infert11.csv",
          row.names = FALSE, quote = FALSE)
show("infert 1:1", clogit(case ~ spontaneous + induced + strata(stratum), data = one, method = "exact"))
# Two cases in the first 30 strata: the second record of each becomes a case.
two <- d
for (s in 1:30) { i <- which(two$stratum == s); two$case[i[2]] <- 1 }
write.csv(two[, c("stratum", "case", "spontaneous", "induced")], "tests/programs/data/infert2.csv",
          row.names = FALSE, quote = FALSE)
show("infert two cases", clogit(case ~ spontaneous + induced + strata(stratum), data = two, method = "exact"))
# infert_missing.csv: infert with the stratum of matched set 1 blanked;
# clogit leaves those rows out (na.omit).
m <- read.csv("tests/programs/data/infert_missing.csv")
fm <- clogit(case ~ spontaneous + induced + strata(stratum), data = m, method = "exact")
cat("missing stratum", sprintf("%.10f", c(coef(fm), sqrt(diag(vcov(fm))))), "\n")
