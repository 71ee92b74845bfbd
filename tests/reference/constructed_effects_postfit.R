# Reference values of tests/programs/constructed_postfit.vrel (pima_glu.csv):
# ODDSRATIO settings of glu, a member of a polynomial crossed with the odds
# ratio's variable bmi; one value of a polynomial in ESTIMATE; the odds ratio
# of glu, which only the polynomial holds.
ctl <- glm.control(epsilon = 1e-14, maxit = 50)
wald_or <- function(L, b, V) {
  e <- sum(L * b); s <- sqrt(drop(t(L) %*% V %*% L))
  format(exp(c(e, e - qnorm(0.975) * s, e + qnorm(0.975) * s)), digits = 12)
}
pg <- read.csv("tests/programs/data/pima_glu.csv")
# Step 1: p = polynomial(glu / degree=2); y = p bmi p*bmi; ODDSRATIO bmi / AT(glu=100 150).
m1 <- glm(y ~ glu + I(glu^2) + bmi + glu:bmi + I(glu^2):bmi, binomial, data = pg, control = ctl)
for (g in c(100, 150)) print(c(g, wald_or(c(0, 0, 0, 1, g, g^2), coef(m1), vcov(m1))))
# Step 2: y = p bmi; ESTIMATE intercept 1 p 120 bmi 30: L = (1, 120, 14400, 30).
m2 <- glm(y ~ glu + I(glu^2) + bmi, binomial, data = pg, control = ctl)
L <- c(1, 120, 120^2, 30); e <- sum(L * coef(m2)); s <- sqrt(drop(t(L) %*% vcov(m2) %*% L))
print(format(c(estimate = e, se = s, mu = plogis(e)), digits = 12))
# ODDSRATIO glu: one unit at the mean of glu.
g <- mean(pg$glu)
print(c(g, wald_or(c(0, 1, (g + 1)^2 - g^2, 0), coef(m2), vcov(m2))))
# EFFECTPLOT FIT(X=bmi) / AT(glu=120): the first grid point, bmi = 15.23.
print(format(predict(m2, data.frame(glu = 120, bmi = 15.23), type = "response"), digits = 12))
