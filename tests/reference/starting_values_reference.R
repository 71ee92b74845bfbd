# Offset models whose starting values come from seeds: the fitted values do
# not depend on the start, so they are checked against glm and polr.
# Run: Rscript tests/reference/starting_values_reference.R > tests/reference/starting_values_reference.out
suppressMessages(library(MASS))
set.seed(20261214)
n <- 40
x <- round(rnorm(n), 2)
e <- round(runif(n, 1, 30))
o <- round(log(e), 4)
eta <- -2 + 0.8 * x + o / 3
y <- cut(eta + rlogis(n), c(-Inf, -1, 1, Inf), labels = FALSE)
write.csv(data.frame(y = y, x = x, o = o), "tests/fit/data/offset_ordinal.csv", row.names = FALSE, quote = FALSE)
# Our cumulative model is P(Y <= j) = F(a_j + o + x b); polr's is
# F(zeta_j - (x beta + offset)), so its offset is -o and b = -beta.
f <- polr(factor(y) ~ x + offset(-o), Hess = TRUE, control = list(reltol = 1e-14))
cat("ordinal", sprintf("%.10f", c(f$zeta, -coef(f))), sprintf("%.6f", -2 * as.numeric(logLik(f))), "\n")
# Binary logit with a constant offset of 800 (the intercept absorbs it).
d <- data.frame(y = c(0, 1, 0, 1, 1, 0), x = c(1, 2, 3, 1, 5, 2), o = 800)
g <- glm(1 - y ~ x, offset = o, family = binomial, data = d, control = glm.control(epsilon = 1e-14))
cat("binary", sprintf("%.10f", c(coef(g), sqrt(diag(vcov(g))))), "\n")
# Generalized logit with the offset in both logits (reference level 3), from
# the several-response-function seeds.
suppressMessages(library(VGAM))
d <- read.csv("tests/fit/data/offset_ordinal.csv")
v <- vglm(factor(y) ~ x, multinomial(refLevel = 3), data = d, offset = cbind(d$o, d$o),
          control = vglm.control(epsilon = 1e-14, maxit = 100))
cat("glogit", sprintf("%.10f", coef(v)), "\n")
