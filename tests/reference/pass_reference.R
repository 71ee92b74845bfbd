# Reference values of the data-pass tests (tests/pass/): weighted simple
# statistics by response level, the weighted cross-products of the design
# and a logistic fit over the birth-weight data (examples/birthwt.csv).
# Run: Rscript tests/reference/pass_reference.R > tests/reference/pass_reference.out
d <- read.csv("examples/birthwt.csv")
w <- d$bwt / 1000
options(digits = 17)
# Design: intercept, age, lwt, race (reference coding, white last), smoke.
X <- cbind(1, d$age, d$lwt, as.numeric(d$race == "black"), as.numeric(d$race == "other"), d$smoke)
cp <- crossprod(sqrt(w) * X)
cat("crossprod (lower triangle by rows):\n")
for (i in 1:6) cat(sprintf("%.17g", cp[i, 1:i]), "\n")
# Simple statistics by response level: weighted mean and standard deviation
# sqrt(sum w (x - m)^2 / (n - 1)), minimum and maximum.
stat <- function(x, w) {
  m <- sum(w * x) / sum(w)
  c(m, sqrt(sum(w * (x - m)^2) / (length(x) - 1)), min(x), max(x))
}
for (v in c("age", "lwt", "smoke")) {
  for (lev in c(0, 1)) {
    s <- d$low == lev
    cat(v, "low =", lev, sprintf("%.17g", stat(d[[v]][s], w[s])), "\n")
  }
  cat(v, "total", sprintf("%.17g", stat(d[[v]], w)), "\n")
}
cat("total weight:", sprintf("%.17g", sum(w)), " by level:", sprintf("%.17g", tapply(w, d$low, sum)), "\n")
# Unweighted logistic fit of P(low = 0).
g <- glm(I(low == 0) ~ age + lwt + X[, 4] + X[, 5] + smoke, family = binomial, data = d)
cat("glm coefficients:", sprintf("%.17g", coef(g)), "\n")
cat("glm -2 log L:", sprintf("%.17g", -2 * as.numeric(logLik(g))), "\n")
# NORMALIZE: weights scaled to sum to the number of observations.
wn <- w * length(w) / sum(w)
cat("normalized age total", sprintf("%.17g", stat(d$age, wn)), "\n")
cat("normalized age low = 1", sprintf("%.17g", stat(d$age[d$low == 1], wn[d$low == 1])), "\n")
# Events/trials (examples/beetles.csv): the binomial constant and the totals.
b <- read.csv("examples/beetles.csv")
cat("beetles binomial constant", sprintf("%.17g", sum(lchoose(b$n, b$killed))), "\n")
cat("beetles events", sum(b$killed), "nonevents", sum(b$n - b$killed), "\n")
