# Reference values of tests/score/prior_skip.vrel: P(y = 1) of the groups
# whose PRIOR= probabilities are usable (b, f), each group's glm(y ~ x)
# adjusted to its priors by Bayes' rule with the group's own level
# proportions: p_j pi_j / s_j, normalised over the levels (s_j the share of
# level j among the group's fitted rows). Group dd has no prior for y = 1
# (its statement is skipped), and group c has a single response level (no
# model). Run from the repository root:
#   Rscript tests/reference/score_prior_skip_reference.R
options(digits = 15)
d <- read.csv("tests/score/data/bo_fit_middle.csv")
priors <- read.csv("tests/score/data/bo_prior.csv")
for (g in c("b", "f")) {
  rows <- d[d$g == g, ]
  m <- glm(y ~ x, binomial, data = rows, control = glm.control(epsilon = 1e-15, maxit = 100))
  p1 <- predict(m, data.frame(x = c(-1, 0, 0.5, 1.5)), type = "response")
  pr <- priors[priors$g == g, ]
  pi <- c(pr$X_PRIOR_[pr$y == 0], pr$X_PRIOR_[pr$y == 1]); pi <- pi / sum(pi)
  s <- c(mean(rows$y == 0), mean(rows$y == 1))
  a0 <- (1 - p1) * pi[1] / s[1]; a1 <- p1 * pi[2] / s[2]
  cat(g, "adjusted P(y=1) at x = -1, 0, 0.5, 1.5:", sprintf("%.15g", a1 / (a0 + a1)), "\n")
}
