# Reference values of a generalized logit model whose two intercepts are
# tied (EQUALSLOPES=(INTERCEPT) under the experimental switch), fitted
# through the optimiser (tests/programs/test_models.cpp, TiedIntercepts).
# Run from this folder:
#   Rscript tied_intercepts_reference.R > tied_intercepts_reference.out
# The fit: VGAM's vglm with a constraint matrix that gives both logits one
# intercept; its covariance expanded to the two intercepts (C V C') is the
# covariance of the estimates under the tie. The global score test by hand:
# at the intercept-only estimates of the model with the tie (one intercept,
# log((W - W_High) / (2 W_High))), the score g'Vg with V the inverse of the
# information bordered by the constraint row (-1, 1, 0, ...), that is
# I^-1 - I^-1 a (a' I^-1 a)^-1 a' I^-1.
suppressMessages(library(VGAM))
options(digits = 15)
out <- function(...) cat(sprintf(...), "\n", sep = "")
h <- read.csv("../../examples/housing.csv")
h$Sat <- factor(h$Sat, levels = c("Low", "Medium", "High"))
h$Infl <- factor(h$Infl, levels = c("Medium", "High", "Low"))
fit <- vglm(Sat ~ Infl, multinomial(refLevel = "High"), weights = Freq, data = h,
            constraints = list("(Intercept)" = matrix(c(1, 1), 2, 1), Infl = diag(2)),
            control = vglm.control(epsilon = 1e-14, maxit = 100))
# Parameters in the order Intercept_Low, Intercept_Medium, InflHigh_Low,
# InflHigh_Medium, InflLow_Low, InflLow_Medium.
C <- rbind(c(1, 0, 0, 0, 0), c(1, 0, 0, 0, 0), cbind(0, diag(4)))
b <- as.vector(C %*% coef(fit)); V <- C %*% vcov(fit) %*% t(C)
out("## tied intercepts glogit housing")
for (i in 1:6) out("est %.15g se %.15g", b[i], sqrt(V[i, i]))
for (i in 1:6) out("covb %d %s", i, paste(sprintf("%.15g", V[i, ]), collapse = " "))
s <- 3:6
out("wald infl %.15g", as.numeric(t(b[s]) %*% solve(V[s, s]) %*% b[s]))
out("-2logL %.15g", -2 * logLik(fit))
# Score test at the tied intercept-only estimates.
W <- tapply(h$Freq, h$Sat, sum)
a0 <- rep(log((sum(W) - W["High"]) / (2 * W["High"])), 2)
X <- cbind(1, h$Infl == "High", h$Infl == "Low")
I <- matrix(0, 6, 6); g <- rep(0, 6)
for (i in seq_len(nrow(h))) {
  pr <- exp(a0) / (1 + sum(exp(a0)))
  y <- c(h$Sat[i] == "Low", h$Sat[i] == "Medium")
  I <- I + h$Freq[i] * kronecker(X[i, ] %o% X[i, ], diag(pr) - pr %o% pr)
  g <- g + h$Freq[i] * kronecker(X[i, ], y - pr)
}
a <- c(-1, 1, 0, 0, 0, 0)
Ii <- solve(I)
Vb <- Ii - Ii %*% a %*% t(a) %*% Ii / as.numeric(t(a) %*% Ii %*% a)
out("score %.15g", as.numeric(t(g) %*% Vb %*% g))
