# Expected values of the estimability and starting-value cases of
# tests/programs/test_units_fit.cpp (FitUnitsDependence, FitUnitsStart) on
# tests/programs/data/units_fit.csv:
#   stored    glm(y ~ ped + npreg): the predicted probabilities of the first
#             three rows (the model with mix = ped + 3 npreg aliased)
#   contrast  with x1 = npreg, w = agecat, x2 = w 10^k and x3 = x1 + w (x3
#             aliased): glm(y ~ npreg + agecat) and
#             clogit(y ~ npreg + agecat + strata(st)); the estimable
#             contrasts x1 + x3 and x2 + 10^-k x3 are the slopes of npreg
#             and agecat (times 10^-k), so their Wald chi-squares are
#             (b / se)^2
#   start     glm(y ~ ped)'s optimum (FitUnitsStart's far start reaches it)
#   table     the FREQ-weighted 2x2 table 49997/50003 against 50003/49997
#             (y by x): glm(y ~ x, weights = n), estimates, standard errors,
#             -2 log L and the likelihood-ratio chi-square
#   type3     g3's Wald chi-square beside npreg and agecat (FitUnitsDependence's
#             Type 3 case): glm(y ~ factor(g3) + npreg + agecat) and the
#             clogit fit with strata(st)
# Run from the source root:
#   Rscript tests/reference/estimability_units_reference.R > tests/reference/estimability_units_reference.out
suppressMessages(library(survival))
d <- read.csv("tests/programs/data/units_fit.csv")
ctl <- glm.control(epsilon = 1e-15, maxit = 100)
f <- function(x) sprintf("%.17g", x)
m <- glm(y ~ ped + npreg, binomial, d, control = ctl)
cat("stored p", f(fitted(m)[1:3]), "\n")
m <- glm(y ~ npreg + agecat, binomial, d, control = ctl)
b <- coef(m); se <- sqrt(diag(vcov(m)))
cat("contrast glm est", f(b[2:3]), "se", f(se[2:3]), "wald", f((b[2:3] / se[2:3])^2), "\n")
m <- clogit(y ~ npreg + agecat + strata(st), d, control = coxph.control(eps = 1e-10, iter.max = 100))
b <- coef(m); se <- sqrt(diag(vcov(m)))
cat("contrast clogit est", f(b), "se", f(se), "wald", f((b / se)^2), "\n")
m <- glm(y ~ ped, binomial, d, control = ctl)
cat("start optimum", f(coef(m)), "se", f(sqrt(diag(vcov(m)))), "\n")
t <- data.frame(x = c(0, 0, 1, 1), y = c(0, 1, 0, 1), n = c(49997, 50003, 50003, 49997))
m <- glm(y ~ x, binomial, t, weights = n, control = ctl)
m0 <- glm(y ~ 1, binomial, t, weights = n, control = ctl)
cat("table est", f(coef(m)), "se", f(sqrt(diag(vcov(m)))), "m2logl", f(deviance(m)), "lr",
    f(deviance(m0) - deviance(m)), "\n")
wald <- function(b, V) as.numeric(t(b) %*% solve(V, b))
m <- glm(y ~ factor(g3) + npreg + agecat, binomial, d, control = ctl)
i <- grep("g3", names(coef(m)))
cat("type3 glm g3", f(wald(coef(m)[i], vcov(m)[i, i])), "\n")
m <- clogit(y ~ factor(g3) + npreg + agecat + strata(st), d, control = coxph.control(eps = 1e-10, iter.max = 100))
i <- grep("g3", names(coef(m)))
cat("type3 clogit g3", f(wald(coef(m)[i], vcov(m)[i, i])), "\n")
