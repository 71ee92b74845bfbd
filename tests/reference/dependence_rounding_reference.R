# Expected values of tests/programs/test_dependence_rounding.cpp on
# tests/programs/data/units_fit.csv (y, npreg, ped, g3, st), and the lm t
# values that say what each dependence of its table holds.
#   axis 1  s = 37.13 npreg + 412.9 ped / 3, exact (17 digits) and rounded to 2, 4
#           and 6 decimals: the fit sets s to 0
#   axis 2  x1 = npreg, x2 = 10^-j ped, x3 = x1 + x2 (17 digits), j = 4, 6,
#           8, 9: the fit sets x3 to 0; and under STRATA alone x2 = 1e8 + ped
#           (a large origin, which the strata absorb: j = 0 below)
# Both kept models span g3, npreg and ped, so every test of g3 is that of
# glm(y ~ g3 + npreg + ped) (clogit with strata(st)); the contrast x1 - x2
# is b_npreg - 10^j b_ped there and x1 + x3 is b_npreg; the rows' own
# predictions (SCORE, also through a stored model) are its fitted values.
# Run from the source root:
#   Rscript tests/reference/dependence_rounding_reference.R > tests/reference/dependence_rounding_reference.out
suppressMessages(library(survival))
d <- read.csv("tests/programs/data/units_fit.csv")
d$g <- relevel(factor(d$g3), ref = "3")
f <- function(x) paste(sprintf("%.12g", x), collapse = " ")

# What each dependence holds: the largest |t| of the columns the
# dependence does not hold (g3's), the smallest of those it holds.
exact <- 37.13 * d$npreg + 412.9 * d$ped / 3
for (digits in c(NA, 2, 4, 6)) {
  d$s <- if (is.na(digits)) as.numeric(sprintf("%.17g", exact)) else as.numeric(sprintf(paste0("%.", digits, "f"), exact))
  t <- summary(lm(s ~ g + npreg + ped, d))$coefficients[, 3]
  cat("axis1", ifelse(is.na(digits), "exact", digits), "noise max |t|", f(max(abs(t[c("g1", "g2")]))),
      "held min |t|", f(min(abs(t[c("npreg", "ped")]))), "\n")
}
for (j in c(4, 6, 8, 9)) {
  d$x2 <- as.numeric(sprintf("%.17g", 10^-j * d$ped))
  d$x3 <- as.numeric(sprintf("%.17g", d$npreg + d$x2))
  t <- summary(lm(x3 ~ g + npreg + x2, d))$coefficients[, 3]
  cat("axis2 j", j, "noise max |t|", f(max(abs(t[c("g1", "g2")]))), "held min |t|",
      f(min(abs(t[c("npreg", "x2")]))), "\n")
}

wald <- function(b, V, L) { e <- L %*% b; drop(t(e) %*% solve(L %*% V %*% t(L)) %*% e) }
report <- function(route, b, V) {
  n <- names(b)
  row <- function(l) { L <- matrix(0, 1, length(n), dimnames = list(NULL, n)); L[1, names(l)] <- l; L }
  G <- rbind(row(c(g1 = 1)), row(c(g2 = 1)))
  cat(route, "g3 type3", f(wald(b, V, G)), "\n")
  cat(route, "t12 g1-g2", f(wald(b, V, row(c(g1 = 1, g2 = -1)))), "\n")
  cat(route, "x1+x3 npreg", f(wald(b, V, row(c(npreg = 1)))), "\n")
  for (l in list(c(g1 = 1, g2 = -1), c(g1 = 1), c(g2 = 1))) {
    L <- row(l); e <- drop(L %*% b); se <- sqrt(drop(L %*% V %*% t(L)))
    cat(route, "or", paste(names(l), collapse = "-"), f(exp(c(e, e - qnorm(0.975) * se, e + qnorm(0.975) * se))), "\n")
  }
  for (j in c(0, 4, 6, 8, 9)) cat(route, "x1-x2 j", j, f(wald(b, V, row(c(npreg = 1, ped = -10^j)))), "\n")
}
m <- glm(y ~ g + npreg + ped, binomial, d, control = glm.control(epsilon = 1e-15, maxit = 100))
report("glm", coef(m), vcov(m))
cat("glm predicted", f(fitted(m)[1:3]), "\n")
m <- clogit(y ~ g + npreg + ped + strata(st), d, control = coxph.control(eps = 1e-12, iter.max = 100))
report("clogit", coef(m), vcov(m))
# The large origin under STRATA: clogit on x2 = 1e8 + ped gives the fit of
# ped itself (the lines above at j = 0).
d$x2 <- as.numeric(sprintf("%.17g", 1e8 + d$ped))
m <- clogit(y ~ g + npreg + x2 + strata(st), d, control = coxph.control(eps = 1e-12, iter.max = 100))
b <- coef(m); V <- vcov(m)
cat("clogit origin g3 type3", f(wald(b, V, rbind(c(1, 0, 0, 0), c(0, 1, 0, 0)))), "x1-x2",
    f(wald(b, V, rbind(c(0, 0, 1, -1)))), "\n")
