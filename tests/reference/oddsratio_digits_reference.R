# Reference values of tests/programs/test_units_fit.cpp (OddsRatioDigits):
# ODDSRATIO statements for a continuous variable whose unit is far below its
# value where the odds ratio is taken, on tests/programs/data/units_fit.csv
# (y, ped, npreg). The log odds ratio is c'b for the contrast c of the
# design rows at x0 + u and x0, formed exactly here, its standard error
# sqrt(c'Vc), the 95% Wald limits exp(c'b -+ z se) and the p-value
# 2 Phi(-|c'b| / se):
#   main         glm(y ~ ped), u = 1e-17 (below the spacing of doubles at
#                ped's mean): c = (0, u)
#   interaction  glm(y ~ ped + npreg + ped:npreg), u = 1e-13 at npreg = 1e13:
#                c = (0, u, 0, u 1e13)
#   polynomial   glm(y ~ ped + I(ped^2)), u = 1e-7 at ped = 1e7:
#                c = (0, u, u (2e7 + u))
# Run from the source root:
#   Rscript tests/reference/oddsratio_digits_reference.R > tests/reference/oddsratio_digits_reference.out
d <- read.csv("tests/programs/data/units_fit.csv")
ctl <- glm.control(epsilon = 1e-15, maxit = 100)
z <- qnorm(0.975)
show <- function(name, m, cc) {
  eta <- sum(cc * coef(m)); se <- sqrt(as.numeric(t(cc) %*% vcov(m) %*% cc))
  cat(sprintf("%s logor %.17g se %.17g or %.17g lower %.17g upper %.17g p %.17g\n", name, eta, se, exp(eta),
              exp(eta - z * se), exp(eta + z * se), 2 * pnorm(-abs(eta) / se)))
}
u <- 1e-17
show("main", glm(y ~ ped, binomial, d, control = ctl), c(0, u))
u <- 1e-13
show("interaction", glm(y ~ ped + npreg + ped:npreg, binomial, d, control = ctl), c(0, u, 0, u * 1e13))
u <- 1e-7
show("polynomial", glm(y ~ ped + I(ped^2), binomial, d, control = ctl), c(0, u, u * (2e7 + u)))
