# Reference values of the link pieces of model fitting (tests/fit/test_links_fit.cpp).
#   Rscript fit_links.R
options(digits = 17)
cat(sprintf("plogis(-700) %.17g\n", plogis(-700)))
cat(sprintf("cloglog inverse at -40 %.17g\n", -expm1(-exp(-40))))
cat(sprintf("-log pnorm(-40) %.17g\n", -pnorm(-40, log.p = TRUE)))
cat(sprintf("-log pnorm(40) upper %.17g\n", -pnorm(40, lower.tail = FALSE, log.p = TRUE)))
cat(sprintf("log(log 2) %.17g\n", log(log(2))))
cat(sprintf("qnorm(0.975) %.17g\n", qnorm(0.975)))
cat(sprintf("logit(0.2) %.17g\n", qlogis(0.2)))
