# Odds ratios of constructed effects named in ODDSRATIO statements
# (tests/oddsratios/members.vrel on tests/oddsratios/or_members.csv).
# Run: Rscript tests/reference/oddsratio_members_reference.R > tests/reference/oddsratio_members_reference.out
library(MASS)
options(digits = 15)
d <- read.csv("tests/oddsratios/or_members.csv")
wald <- function(f, L) {
  eta <- sum(L * coef(f)); se <- sqrt(drop(t(L) %*% vcov(f) %*% L))
  exp(c(eta, eta - qnorm(0.975) * se, eta + qnorm(0.975) * se))
}
# Collection: the members x, z and c enter as ordinary effects.
d$c <- factor(d$c)
f <- glm(y ~ x + z + c, family = binomial, data = d, control = glm.control(epsilon = 1e-14))
# coefficients: (Intercept) x z cb cc
cat("collection x", wald(f, c(0, 1, 0, 0, 0)), "\n")
cat("collection z", wald(f, c(0, 0, 1, 0, 0)), "\n")
cat("collection c a vs b", wald(f, c(0, 0, 0, -1, 0)), "\n")
cat("collection c a vs c", wald(f, c(0, 0, 0, 0, -1)), "\n")
cat("collection c b vs c", wald(f, c(0, 0, 0, 1, -1)), "\n")
pl <- exp(confint(f, c("x", "z")))
cat("collection profile x", pl["x", ], "\n")
cat("collection profile z", pl["z", ], "\n")
# Multimember: one column per level of the union p, q, r, s, the count of
# the observation's members at that level; s is aliased with the intercept.
for (l in c("p", "q", "r")) d[[l]] <- as.numeric(d$m1 == l) + as.numeric(d$m2 == l)
g <- glm(y ~ p + q + r + x, family = binomial, data = d, control = glm.control(epsilon = 1e-14))
cat("multimember p", wald(g, c(0, 1, 0, 0, 0)), "\n")
cat("multimember q", wald(g, c(0, 0, 1, 0, 0)), "\n")
cat("multimember r", wald(g, c(0, 0, 0, 1, 0)), "\n")
