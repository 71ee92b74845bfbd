# Expected values of tests/programs/test_r_csv_files.cpp: models fitted to
# CSV files as R writes them (write.csv with missing texts, row names and
# dotted names). The data files were made here too.
library(survival)
d <- read.csv("birthwt.csv")                # examples/birthwt.csv
d$race[seq(5, 189, by = 12)] <- NA
write.csv(d, "bw_na2.csv", row.names = FALSE)                  # texts quoted, NA unquoted
write.csv(d, "bw_na2_readr.csv", quote = FALSE, row.names = FALSE)   # readr's write_csv form
d$race <- relevel(factor(d$race), ref = "black")
m <- glm(low ~ lwt + race, binomial, data = d)
print(nobs(m))                               # 173
print(coef(summary(m)), digits = 10)
#               Estimate     Std. Error
# (Intercept)  1.6221848936 1.031106121803
# lwt         -0.0122974563 0.006446533051
# raceother   -0.7347598470 0.540161834292
# racewhite   -1.1683329811 0.518934756885

write.csv(infert, "infert_rn.csv")           # with row names: the first header is ""
m2 <- clogit(case ~ spontaneous + induced + strata(pooled.stratum), data = infert, method = "exact")
print(coef(summary(m2)), digits = 10)
#                   coef     se(coef)
# spontaneous 2.027885200 0.3460100077
# induced     1.426510319 0.3502750818
