# SCORE of a data set whose BY variable is longer than the step's
# (tests/score/test_score.cpp, by_lengths.vrel): its rows are matched to the
# BY groups by value, each scored by its own group's logit model; bb has no
# model. Run from the source root:
#   Rscript tests/reference/score_by_lengths_reference.R
d <- read.csv("tests/score/data/bylength.csv")
new <- read.csv("tests/score/data/bylength_new.csv")
z <- qnorm(0.975)
for (g in c("a", "b")) {
  f <- glm(y ~ x, family = binomial, data = d[d$g == g, ], control = glm.control(epsilon = 1e-14, maxit = 100))
  rows <- new[new$g == g, , drop = FALSE]
  p <- predict(f, newdata = rows, type = "link", se.fit = TRUE)
  cat(g, "rows", which(new$g == g), "\n")
  cat(g, "P_1", sprintf("%.12f", plogis(p$fit)), "\n")
  cat(g, "LCL_1", sprintf("%.12f", plogis(p$fit - z * p$se.fit)), "\n")
  cat(g, "UCL_1", sprintf("%.12f", plogis(p$fit + z * p$se.fit)), "\n")
}
if (FALSE) {
  # The data sets.
  set.seed(5)
  n <- 60
  g <- rep(c("a", "b"), each = 30)
  x <- round(rnorm(n), 3)
  y <- as.integer(runif(n) < plogis(ifelse(g == "a", 0.3 + 1.2 * x, -0.5 + 0.4 * x)))
  write.csv(data.frame(g = g, x = x, y = y), "tests/score/data/bylength.csv", row.names = FALSE, quote = FALSE)
  write.csv(data.frame(g = c("a", "a", "b", "bb"), x = c(-1, 1.5, 0.5, 2)), "tests/score/data/bylength_new.csv",
            row.names = FALSE, quote = FALSE)
}
