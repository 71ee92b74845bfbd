# Fixtures and reference values of the R-user pointer tests
# (tests/programs/test_newcomer12.cpp).
# Run: Rscript tests/reference/newcomer12.R > tests/reference/newcomer12.Rout
# (from the source root; it writes the two CSV files below).
suppressMessages(library(survival))

# 1. A file as R's write.csv writes it (row names), with a FREQ variable and
#    a numeric BY variable: _NUMERIC_ in MODEL stands for x1 and x2 alone.
set.seed(12)
n <- 40
d <- data.frame(site = rep(1:2, each = 20), x1 = round(rnorm(n), 2), x2 = round(runif(n, 0, 10), 1),
                f = sample(1:3, n, TRUE))
d$y <- rbinom(n, 1, plogis(-0.5 + d$x1 + 0.1 * d$x2))
d$grp <- sample(c("a", "b"), n, TRUE)
write.csv(d[, c("y", "x1", "x2", "f", "site", "grp")], "tests/programs/data/newcomer12_roles.csv")
for (s in 1:2) {
  m <- glm(y ~ x1 + x2, binomial, d[d$site == s, ], weights = f, control = glm.control(epsilon = 1e-12))
  cat("site", s, "\n"); print(coef(summary(m))[, 1:2], digits = 10)
}

# 2. Matched sets of three alternatives (t = A, B, C), one chosen: edu is
#    constant within each set, c = a + 2 b + a constant of the set.
set.seed(7)
K <- 40
m <- data.frame(id = rep(1:K, each = 3), t = rep(c("A", "B", "C"), K))
m$edu <- rep(round(runif(K, 8, 18)), each = 3)
m$a <- round(rnorm(3 * K), 2)
m$b <- round(rnorm(3 * K), 2)
m$c <- m$a + 2 * m$b + rep(round(rnorm(K), 1), each = 3)
u <- with(m, 0.5 * a - 0.3 * b + ifelse(t == "B", 0.3 + 0.1 * (edu - 12), ifelse(t == "C", -0.2 - 0.15 * (edu - 12), 0)))
m$case <- 0
for (k in 1:K) { i <- which(m$id == k); m$case[i[sample(3, 1, prob = exp(u[i]))]] <- 1 }
write.csv(m, "tests/programs/data/newcomer12_strata.csv", row.names = FALSE)
cat("clogit(case ~ a + b + c + strata(id)): c is NA\n")
print(coef(summary(clogit(case ~ a + b + c + strata(id), m, control = coxph.control(eps = 1e-11)))), digits = 10)
cat("clogit(case ~ edu + strata(id)): edu is NA\n")
print(coef(clogit(case ~ edu + strata(id), m)))
cat("odds ratios of edu at t = B and t = C against t = A, with Wald limits\n")
fit <- clogit(case ~ t + I((t == "B") * edu) + I((t == "C") * edu) + strata(id), m, control = coxph.control(eps = 1e-11))
print(exp(cbind(coef(fit), confint(fit)))[3:4, ], digits = 10)
