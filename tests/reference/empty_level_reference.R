# Odds ratios when a CLASS level has no used observations
# (tests/e2etables/emptylevel.csv: level c has only rows of frequency 0).
# The modelled probability is P(y = 0); the odds ratio of level p against
# level q is the exponential of the coefficient of p when q is the baseline.
# Run: Rscript tests/reference/empty_level_reference.R > tests/reference/empty_level_reference.out
d <- read.csv("tests/e2etables/emptylevel.csv")
d <- d[d$f > 0, ]
options(digits = 17)
for (base in c("b", "a")) {
  d$g2 <- relevel(factor(d$g), ref = base)
  m <- glm(I(y == 0) ~ g2 + x, family = binomial, data = d)
  co <- coef(summary(m))
  for (lev in setdiff(c("a", "b"), base)) {
    term <- paste0("g2", lev)
    est <- co[term, "Estimate"]
    se <- co[term, "Std. Error"]
    z <- qnorm(0.975)
    cat(sprintf("%s vs %s: or %.15g lower %.15g upper %.15g\n", lev, base, exp(est), exp(est - z * se), exp(est + z * se)))
  }
}
