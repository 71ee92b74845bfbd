# Starting values of tests/fit/test_engine.cpp (Engine,
# ConvergenceAtTheStartIsJudgedByTheSlopesScoreInItsOwnUnits): glm's
# optimum on examples/beetles.csv (killed of n by dose) moved along V e_dose,
# so that the intercept's gradient stays near 0, until dose's score
# statistic U / sqrt(I) is z = 1e-2 or 1e-5; also U, the score and the
# relative gradient U'I^-1 U / -log L there (log L with the binomial
# constants). Run from the source root:
#   Rscript tests/reference/start_score_reference.R > tests/reference/start_score_reference.out
b <- read.csv("examples/beetles.csv")
m <- glm(cbind(killed, n - killed) ~ dose, binomial, b, control = glm.control(epsilon = 1e-15, maxit = 100))
X <- cbind(1, b$dose)
for (z in c(1e-2, 1e-5)) {
  p <- fitted(m); I <- t(X) %*% (X * (b$n * p * (1 - p)))
  bb <- coef(m) + z * sqrt(I[2, 2]) * vcov(m)[, 2]
  p <- as.vector(plogis(X %*% bb))
  U <- t(X) %*% (b$killed - b$n * p); I <- t(X) %*% (X * (b$n * p * (1 - p)))
  ll <- sum(dbinom(b$killed, b$n, p, log = TRUE)); g <- as.numeric(t(U) %*% solve(I) %*% U) / -ll
  cat(sprintf("z %g start %.17g %.17g U %.6g %.6g score %.6g relgrad %.3g\n", z, bb[1], bb[2], U[1], U[2], U[2] / sqrt(I[2, 2]), g))
}
cat(sprintf("optimum %.17g %.17g\n", coef(m)[1], coef(m)[2]))
