# Reference values of tests/programs/by_value_levels.vrel: a logit of y on
# the CLASS variable c (reference coding, first level as reference) in each
# BY group. c's levels are its values as shown in 12 characters: 2.00000000001
# needs 13, is shown as 2 and so is level 2 (rounding to 8 decimals merges it
# alike).
d <- read.csv("tests/programs/data/by_value_levels.csv")
d$level <- factor(round(d$c, 8))
for (g in 1:2) {
  fit <- glm(y ~ level, family = binomial, data = d[d$b == g, ], control = glm.control(epsilon = 1e-14, maxit = 100))
  print(g)
  print(summary(fit)$coefficients, digits = 12)
}
