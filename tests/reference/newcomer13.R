# Fixture and reference values of the listing tests of
# tests/programs/test_newcomer13.cpp.
# Run: Rscript tests/reference/newcomer13.R > tests/reference/newcomer13.Rout
# (from the source root; it writes tests/programs/data/newcomer13_units.csv).
suppressMessages(library(brglm2))
options(digits = 10)

# birthwt with the mother's weight in milligrams (lwt_mg, a coefficient of
# about -3e-8) and in units of 3,000 pounds (lwt_3000, an odds ratio per
# unit of about 5e-17).
d <- read.csv("examples/birthwt.csv")
u <- data.frame(low = d$low, age = d$age, smoke = d$smoke, lwt_mg = d$lwt * 453592.37, lwt_3000 = d$lwt / 3000)
write.csv(u, "tests/programs/data/newcomer13_units.csv", row.names = FALSE)
u <- read.csv("tests/programs/data/newcomer13_units.csv")

cat("glm: low ~ age + lwt_mg + smoke\n")
m <- glm(low ~ age + lwt_mg + smoke, binomial, u, control = glm.control(epsilon = 1e-14, maxit = 100))
print(coef(summary(m))[, 1:2])

cat("brglm2 (Firth): low ~ age + lwt_3000 + smoke; odds ratios and Wald limits\n")
f <- glm(low ~ age + lwt_3000 + smoke, binomial, u, method = "brglmFit", type = "AS_mean", epsilon = 1e-12)
s <- coef(summary(f))[-1, 1:2]
print(cbind(or = exp(s[, 1]), lower = exp(s[, 1] - qnorm(0.975) * s[, 2]), upper = exp(s[, 1] + qnorm(0.975) * s[, 2])))

cat("nnet::multinom on MASS's housing (examples/housing.csv), Low the reference: odds ratios of Infl High vs Low\n")
h <- read.csv("examples/housing.csv", stringsAsFactors = FALSE)
h$Sat <- factor(h$Sat, levels = c("Low", "Medium", "High"))
h$Infl <- factor(h$Infl, levels = c("Low", "Medium", "High"))
h$Type <- factor(h$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
h$Cont <- factor(h$Cont, levels = c("Low", "High"))
mn <- nnet::multinom(Sat ~ Infl + Type + Cont, data = h, weights = Freq, trace = FALSE, reltol = 1e-14, maxit = 1000)
print(exp(coef(mn)[, "InflHigh"]))
