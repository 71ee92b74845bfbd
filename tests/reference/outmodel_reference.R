# Expected values of tests/outmodel: the stored estimates and covariance of
# low = age race (effect coding, reference level "other"), probability of
# low = 0, fitted separately in each smoke group of the birth-weight data,
# and the response totals of each group.
# Run: Rscript tests/reference/outmodel_reference.R > tests/reference/outmodel_reference.out
d <- read.csv("tests/outmodel/data/birthwt_by_smoke.csv")
d$race <- factor(d$race, levels = c("black", "white", "other"))
contrasts(d$race) <- contr.sum(3)   # black, white coded; other = -1, -1
for (s in c(0, 1)) {
  g <- d[d$smoke == s, ]
  fit <- glm(I(low == 0) ~ age + race, family = binomial, data = g,
             control = glm.control(epsilon = 1e-14, maxit = 100))
  cat("## smoke", s, "\n")
  cat("totals", sum(g$low == 0), sum(g$low == 1), "\n")
  print(coef(fit), digits = 15)
  v <- vcov(fit)
  cat("packed covariance (lower triangle by rows):\n")
  print(v[lower.tri(v, diag = TRUE)][order(row(v)[lower.tri(v, diag = TRUE)])], digits = 15)
}
