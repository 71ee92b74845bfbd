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

# Best subsets by score where one column is a combination of others:
# d3 = x1 + 2 x2 - 0.5 x3 exactly. The score chi-square of a subset from
# the intercept-only fit, u' I^-1 u; subsets that span the same columns tie.
set.seed(13)
n <- 200
s <- data.frame(x1 = round(rnorm(n), 2), x2 = round(rnorm(n), 2), x3 = round(rnorm(n), 2), x5 = round(rnorm(n), 2))
s$d3 <- s$x1 + 2 * s$x2 - 0.5 * s$x3
s$y <- rbinom(n, 1, plogis(-0.3 + 0.8 * s$x1 + 0.6 * s$x2 - 0.4 * s$x3 + 0.5 * s$x5))
write.csv(s[, c("y", "d3", "x1", "x2", "x3", "x5")], "tests/programs/data/newcomer13_subsets.csv", row.names = FALSE)
s <- read.csv("tests/programs/data/newcomer13_subsets.csv")
p <- mean(s$y)
score_chisq <- function(v) {
  X <- cbind(1, as.matrix(s[, v, drop = FALSE]))
  u <- crossprod(X, s$y - p)
  I <- crossprod(X * p * (1 - p), X)
  drop(t(u) %*% MASS::ginv(I) %*% u)
}
cat("score chi-squares of subsets\n")
for (v in list(c("d3", "x1", "x2", "x5"), c("d3", "x1", "x3", "x5"), c("d3", "x2", "x3", "x5"), c("x1", "x2", "x3", "x5"),
               c("d3", "x1", "x2", "x3", "x5")))
  cat(sprintf("%-16s %.6f\n", paste(v, collapse = " "), score_chisq(v)))
