# Data and reference values of tests/fit/data/initial.vrel: -2 log L at the
# starting values of INITIAL with MAXITER=0 (no iteration), the values going
# to the parameters the model has in order (missing ones 0, extra ones
# ignored): a conditional fit (STRATA, no intercept) with survival::clogit
# (init = ..., iter.max = 0), a NOINT fit and an ordinary fit from the
# binomial log likelihood at the start, and an ordinal NOINT fit (its
# first intercept fixed at 0 takes no value) from the cumulative logit
# likelihood.
# Writes tests/fit/data/initial.csv. Run from the repository root:
#   Rscript tests/reference/initial_values_reference.R > tests/reference/initial_values_reference.out
suppressMessages(library(survival))
options(digits = 15)
set.seed(119)
d <- data.frame(s = rep(1:12, each = 4), x = round(rnorm(48), 2), z = round(runif(48, -1, 1), 2))
d$y <- rbinom(48, 1, plogis(0.4 * d$x - 0.6 * d$z))
for (k in 1:12) {   # every stratum with an event and a nonevent
  i <- which(d$s == k)
  if (all(d$y[i] == 0)) d$y[i[1]] <- 1
  if (all(d$y[i] == 1)) d$y[i[1]] <- 0
}
# An ordinal response of three levels.
d$o <- cut(0.5 * d$x - 0.4 * d$z + rlogis(48), c(-Inf, -0.5, 0.7, Inf), labels = FALSE)
d <- d[, c("s", "y", "x", "z", "o")]
write.csv(d, "tests/fit/data/initial.csv", row.names = FALSE)

strata_m2 <- function(b) {
  f <- clogit(y ~ x + z + strata(s), data = d, method = "exact", init = b, control = coxph.control(iter.max = 0))
  -2 * f$loglik[2]
}
binomial_m2 <- function(X, b) {
  p <- plogis(drop(X %*% b))
  -2 * sum(dbinom(d$y, 1, p, log = TRUE))
}
# Cumulative logit P(o <= j) = F(alpha_j + x'b); under NOINT alpha_1 is 0.
cumulative_m2 <- function(alpha, b) {
  eta <- drop(cbind(d$x, d$z) %*% b)
  cum <- cbind(0, plogis(outer(eta, alpha, "+")), 1)
  -2 * sum(log(cum[cbind(seq_len(nrow(d)), d$o + 1)] - cum[cbind(seq_len(nrow(d)), d$o)]))
}
X0 <- cbind(d$x, d$z)
X1 <- cbind(1, d$x, d$z)
cat("STRATA    0.3            ", sprintf("%.12f", strata_m2(c(0.3, 0))), "\n")
cat("STRATA    0.3 -0.2       ", sprintf("%.12f", strata_m2(c(0.3, -0.2))), "\n")
cat("STRATA    0.3 -0.2 0.9   ", sprintf("%.12f", strata_m2(c(0.3, -0.2))), "\n")
cat("NOINT     0.3            ", sprintf("%.12f", binomial_m2(X0, c(0.3, 0))), "\n")
cat("NOINT     0.3 -0.2       ", sprintf("%.12f", binomial_m2(X0, c(0.3, -0.2))), "\n")
cat("NOINT     0.3 -0.2 0.9   ", sprintf("%.12f", binomial_m2(X0, c(0.3, -0.2))), "\n")
cat("ordinary  0.1 0.3        ", sprintf("%.12f", binomial_m2(X1, c(0.1, 0.3, 0))), "\n")
cat("ordinary  0.1 0.3 -0.2   ", sprintf("%.12f", binomial_m2(X1, c(0.1, 0.3, -0.2))), "\n")
cat("ordinary  0.1 0.3 -0.2 5 ", sprintf("%.12f", binomial_m2(X1, c(0.1, 0.3, -0.2))), "\n")
cat("ordinal NOINT 0.5 0.3 -0.2 ", sprintf("%.12f", cumulative_m2(c(0, 0.5), c(0.3, -0.2))), "\n")
