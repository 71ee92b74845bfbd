# Reference values of the ODDSRATIO rows of tests/oddsratios/empty_level.vrel:
# level z of c occurs only in rows of frequency 0, so R's fit has no z and
# every comparison with z has no value; the others are exp(L b) with Wald
# limits from vcov.
# Run from the source root: Rscript tests/reference/oddsratio_empty_level.R
d <- read.csv("tests/oddsratios/fz.csv")
d <- subset(d, f > 0)
g <- glm(y ~ c + x, binomial, data = d, weights = f, control = glm.control(epsilon = 1e-14, maxit = 100))
z <- qnorm(0.975)
for (L in list(c(0, 1, 0, 0), c(0, 0, 1, 0), c(0, 1, -1, 0))) {
  est <- sum(L * coef(g)); se <- sqrt(drop(t(L) %*% vcov(g) %*% L))
  cat(sprintf("%s OR=%.12g lower=%.12g upper=%.12g\n", paste(L, collapse = " "), exp(est), exp(est - z * se), exp(est + z * se)))
}
