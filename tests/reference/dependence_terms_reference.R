# Expected values of the DependenceTerms table of
# tests/programs/test_dependence_rounding.cpp: which terms a dependence
# holds when a column the fit keeps is nearly collinear with some of them,
# and every statement's decision beside it.
#   mroz_dependence.csv (Mroz 1987, 753 women): a1000 = 1000 [agegrp = a30]
#     exactly; a40s = round(0.5 [a40] + 0.3713 lwg, 4) nearly collinear
#     with lwg and the a40 dummy but kept (as glm keeps it); s4 =
#     round(0.3713 age + 1.2913 lwg, 4) aliased beside lwgx = round(0.3713
#     lwg, 4), kept; z9 = lwg + t9 with t9 = 1e-9 inc (15 digits); kc =
#     k618 in three ordered classes; off = round(0.3 log(1 + k618), 4), an
#     offset.
#   medicaid_dependence.csv (Medicaid 1986, 996 rows): score2 =
#     round(0.3713 income + 0.1291 age, 4).
# lm gives each dependence's coefficients on the terms it holds (and the t
# values that say which it holds); a row l is estimable when l z = 0 for
# the dependence's null vector z; values come from the kept model (the
# aliased column left out): glm, clogit, ordinal::clm (b = -beta) and
# VGAM::vglm(multinomial).
# Run from the source root:
#   Rscript tests/reference/dependence_terms_reference.R > tests/reference/dependence_terms_reference.out
suppressMessages({ library(survival); library(ordinal); library(VGAM) })
f <- function(x) paste(sprintf("%.12g", x), collapse = " ")
m <- read.csv("tests/programs/data/mroz_dependence.csv")
m$y <- as.numeric(m$lfp == "yes")
m$kc <- factor(m$kc, ordered = TRUE)
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
wald <- function(b, V, L) { e <- L %*% b; drop(t(e) %*% solve(L %*% V %*% t(L)) %*% e) }

# F1: the exact dependence of a1000 beside a40s, in the POLYNOMIAL,
# EFFECT and GLM columns, with its t values (the terms it holds are the
# agegrp columns and the intercept: |t| of the others below 1).
x <- match(m$agegrp, c("a30", "a40", "a50"))
p <- lm(a1000 ~ x + I(x^2) + lwg + a40s + k5, m)
cat("f1 poly full t", f(summary(p)$coefficients[, 3]), "\n")
cat("f1 poly", f(coef(lm(a1000 ~ x + I(x^2), m))), "\n")
e30 <- (m$agegrp == "a30") - (m$agegrp == "a50"); e40 <- (m$agegrp == "a40") - (m$agegrp == "a50")
cat("f1 effect", f(coef(lm(m$a1000 ~ e30 + e40))), "\n")
cat("f1 glm a50", f(coef(lm(I(m$agegrp == "a50") ~ I(m$agegrp == "a30") + I(m$agegrp == "a40"), m))), "\n")
# The rows of the ESTIMATE statements against the null vector z of
# a1000 = 3000 - 2500 x + 500 x^2 (POLYNOMIAL: Intercept, P1, P2, lwg, a1000, a40s, k5).
z <- c(-3000, 2500, -500, 0, 1, 0, 0)
rows <- rbind(on = c(1, 2, 4, 1, 0, 0, 1), off0.001 = c(1, 2, 4, 1, 0.001, 0, 1), off0.1 = c(1, 2, 4, 1, 0.1, 0, 1))
cat("f1 rows l.z", f(rows %*% z), "\n")
k <- glm(y ~ x + I(x^2) + lwg + a40s + k5, binomial, m, control = ctl)
b <- coef(k); V <- vcov(k)
l <- c(1, 2, 4, 1, 0, 1)
cat("f1 on estimate", f(c(sum(l * b), sqrt(drop(t(l) %*% V %*% l)))), "\n")
cat("f1 kept fitted", f(fitted(k)[1:3]), "\n")

# F2: s4 beside lwg and lwgx. The full regression and the residual sums of
# squares without each term; the dependence holds lwg and age.
full <- lm(s4 ~ lwg + lwgx + age + k5, m)
cat("f2 full t", f(summary(full)$coefficients[, 3]), "\n")
rss <- function(g) sum(resid(g)^2)
cat("f2 rss full", f(rss(full)), "without lwgx", f(rss(update(full, . ~ . - lwgx))), "without lwg",
    f(rss(update(full, . ~ . - lwg))), "without both", f(rss(update(full, . ~ . - lwg - lwgx))), "\n")
cat("f2 dependence lwg age", f(coef(lm(s4 ~ 0 + lwg + age, m))), "\n")
# With the constant (the collinearity check of a STRATA analysis keeps it).
cat("f2 dependence with the constant", f(coef(lm(s4 ~ lwg + age, m))), "\n")
# Null vector (Intercept, lwg, lwgx, age, s4, k5) through lwg: the row lwg
# moves along it (l.z = -1.2913), the row lwgx does not (0), so 'both'
# (lwg and lwgx) is not estimable either.
z <- c(0, -1.2913, 0, -0.3713, 1, 0)
cat("f2 l.z lwg", f(z[2]), "lwgx", f(z[3]), "\n")
k <- glm(y ~ lwg + lwgx + age + k5, binomial, m, control = ctl)
b <- coef(k); V <- vcov(k)
cat("f2 binary lwgx wald", f(wald(b, V, rbind(c(0, 0, 1, 0, 0)))), "k5 wald", f(wald(b, V, rbind(c(0, 0, 0, 0, 1)))),
    "lwgx estimate", f(c(b[3], sqrt(V[3, 3]))), "\n")
s <- clogit(y ~ lwg + lwgx + age + k5 + strata(hc), m, control = coxph.control(eps = 1e-12, iter.max = 100))
b <- coef(s); V <- vcov(s)
cat("f2 strata lwgx wald", f(wald(b, V, rbind(c(0, 1, 0, 0)))), "k5 wald", f(wald(b, V, rbind(c(0, 0, 0, 1)))),
    "lwgx estimate", f(c(b[2], sqrt(V[2, 2]))), "\n")
o <- clm(kc ~ lwg + lwgx + age + k5, data = m, control = clm.control(gradTol = 1e-10, maxIter = 200))
b <- coef(o); V <- vcov(o)
L <- function(name) { r <- rep(0, length(b)); r[match(name, names(b))] <- 1; rbind(r) }
cat("f2 cumulative lwgx wald", f(wald(b, V, L("lwgx"))), "k5 wald", f(wald(b, V, L("k5"))),
    "lwgx estimate", f(c(-b["lwgx"], sqrt(V["lwgx", "lwgx"]))), "\n")
g <- vglm(kc ~ lwg + lwgx + age + k5, multinomial(refLevel = 3), data = transform(m, kc = factor(kc, ordered = FALSE)),
          control = vglm.control(epsilon = 1e-12, maxit = 100))
b <- coef(g); V <- vcov(g)
Lg <- function(name) { r <- grep(paste0("^", name, ":"), names(b)); M <- matrix(0, length(r), length(b)); M[cbind(seq_along(r), r)] <- 1; M }
cat("f2 glogit lwgx wald", f(wald(b, V, Lg("lwgx"))), "k5 wald", f(wald(b, V, Lg("k5"))), "\n")

# F3: z9 = lwg + t9 holds t9 with coefficient 1 (a genuine term in units of 1e-9).
t3 <- summary(lm(z9 ~ lwg + t9, m))$coefficients
cat("f3 t9 coefficient", f(t3["t9", 1:2]), "lwg", f(t3["lwg", 1:2]), "\n")
k <- glm(y ~ lwg + t9 + k5, binomial, m, control = ctl)
b <- coef(k); V <- vcov(k)
cat("f3 lwg-t9 wald", f(wald(b, V, rbind(c(0, 1, -1, 0)))), "\n")
# With an offset (the dependence is lm's whatever the likelihood's weights).
k <- glm(y ~ lwg + t9 + k5, binomial, m, offset = off, control = ctl)
b <- coef(k); V <- vcov(k)
cat("f3 offset lwg-t9 wald", f(wald(b, V, rbind(c(0, 1, -1, 0)))), "\n")

# score2 = round(0.3713 income + 0.1291 age, 4) holds income and age; the
# CLASS effects keep their Type 3 tests (car's Wald tests on the kept model).
d <- read.csv("tests/programs/data/medicaid_dependence.csv")
d$enroll <- as.numeric(d$enroll == "yes")
for (v in c("program", "ethnicity", "kids")) d[[v]] <- factor(d[[v]])
cat("score2 full t", f(summary(lm(score2 ~ program + ethnicity + kids + income + age, d))$coefficients[, 3]), "\n")
cat("score2 dependence income age", f(coef(lm(score2 ~ 0 + income + age, d))), "\n")
k <- glm(enroll ~ program + ethnicity + kids + income + age, binomial, d, control = ctl)
b <- coef(k); V <- vcov(k)
for (v in c("program", "ethnicity", "kids")) {
  r <- grep(paste0("^", v), names(b)); M <- matrix(0, length(r), length(b)); M[cbind(seq_along(r), r)] <- 1
  cat("score2 type3", v, length(r), f(wald(b, V, M)), "\n")
}
