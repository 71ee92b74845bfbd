# Reference values of tests/programs/empty_reference_level.vrel: fz.csv, whose
# level z has only rows of frequency 0 (fab.csv: the same data with z named
# ab). R has no z level: glm on the rows with f > 0, weights f.
ctl <- glm.control(epsilon = 1e-14, maxit = 50)
d <- subset(read.csv("tests/programs/data/fz.csv"), f > 0); d$c <- factor(d$c)
m <- glm(y ~ c + x, binomial, data = d, weights = f, control = ctl)
b <- coef(m); V <- vcov(m); print(b)
wald_or <- function(L) { e <- sum(L * b); s <- sqrt(drop(t(L) %*% V %*% L))
  format(exp(c(e, e - qnorm(0.975) * s, e + qnorm(0.975) * s)), digits = 12) }
cat("OR a vs b, a vs c, b vs c\n")
print(wald_or(c(0, -1, 0, 0))); print(wald_or(c(0, 0, -1, 0))); print(wald_or(c(0, 1, -1, 0)))
xm <- weighted.mean(d$x, d$f); cat("mean x", format(xm, digits = 12), "\n")
cat("LS-means a, b, c at the frequency-weighted mean of x\n")
for (L in list(c(1, 0, 0, xm), c(1, 1, 0, xm), c(1, 0, 1, xm))) {
  e <- sum(L * b); print(format(c(e, sqrt(drop(t(L) %*% V %*% L))), digits = 12)) }
cat("a - b (fab's CONTRAST and ESTIMATE)\n")
L <- c(0, -1, 0, 0); e <- sum(L * b); s <- sqrt(drop(t(L) %*% V %*% L))
print(format(c(e, s, (e / s)^2), digits = 12))
