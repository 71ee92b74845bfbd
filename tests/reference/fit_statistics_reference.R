# Reference values for the fit criteria of events/trials models (with the log
# binomial coefficients), the -2 log L of models without effects, the weighted
# fit criteria, the global score test of NOFIT and starting values from INEST=.
# Run from this folder:
#   Rscript fit_statistics_reference.R > fit_statistics_reference.out
suppressMessages(library(MASS))
options(digits = 12)

beetles <- read.csv("../../examples/beetles.csv")
fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = beetles)
null <- glm(cbind(killed, n - killed) ~ 1, family = binomial, data = beetles)
# logLik of a binomial glm includes the log binomial coefficients.
k <- 2
N <- sum(beetles$n)
cat("## beetles with constant\n")
cat(sprintf("m2logl %.12g aic %.12g sc %.12g\n", -2 * as.numeric(logLik(fit)), AIC(fit),
            -2 * as.numeric(logLik(fit)) + k * log(N)))
cat(sprintf("null m2logl %.12g\n", -2 * as.numeric(logLik(null))))
const <- sum(lchoose(beetles$n, beetles$killed))
cat(sprintf("constant %.12g\n", const))
# Without the constant (events/trials scale).
m2 <- function(f) { p <- fitted(f); -2 * sum(beetles$killed * log(p) + (beetles$n - beetles$killed) * log(1 - p)) }
cat(sprintf("null m2logl without constant %.12g\n", m2(null)))

cat("## beetles score test of dose (intercept-only estimates)\n")
a <- anova(null, fit, test = "Rao")
cat(sprintf("anova Rao %.12g df %d\n", a$Rao[2], a$Df[2]))
# The same statistic at the exact intercept-only estimate (anova's null fit
# stops at its own convergence tolerance): U' I^-1 U with p0 = events/trials.
p0 <- sum(beetles$killed) / sum(beetles$n)
X <- cbind(1, beetles$dose)
U <- colSums(X * (beetles$killed - beetles$n * p0))
I <- t(X) %*% (X * beetles$n * p0 * (1 - p0))
sc <- as.numeric(t(U) %*% solve(I, U))
cat(sprintf("score %.12g p %.12g\n", sc, pchisq(sc, 1, lower.tail = FALSE)))

# Birth weight with a WEIGHT variable: -2 log L sums w log p; SC and the
# R-square take the number of observations (R's nobs), not the sum of weights.
bw <- read.csv("../../examples/birthwt.csv")
bw$w <- bw$ftv + 0.5
write.csv(bw[, c("low", "age", "lwt", "w")], "../programs/data/birthwt_weighted.csv", row.names = FALSE, quote = FALSE)
wfit <- suppressWarnings(glm(low ~ age + lwt, family = binomial, data = bw, weights = w))
wnull <- suppressWarnings(glm(low ~ 1, family = binomial, data = bw, weights = w))
n <- nobs(wfit)
L <- deviance(wfit); L0 <- deviance(wnull); kk <- 3
cat("## birthwt weighted\n")
cat(sprintf("n %d sumw %.12g\n", n, sum(bw$w)))
cat(sprintf("m2logl %.12g null %.12g\n", L, L0))
cat(sprintf("aic %.12g sc %.12g null sc %.12g\n", L + 2 * kk, L + kk * log(n), L0 + log(n)))
cat(sprintf("aicc %.12g\n", L + 2 * kk * n / (n - kk - 1)))
r2 <- 1 - exp((L - L0) / n); r2max <- 1 - exp(-L0 / n)
cat(sprintf("rsquare %.12g rescaled %.12g\n", r2, r2 / r2max))
co <- coef(wfit)
cat(sprintf("estimates %.12g %.12g %.12g\n", co[1], co[2], co[3]))

# Global score tests of NOFIT at the exact intercept-only estimates, for a
# binary response: U' I^-1 U with U = X'(y - p0), I = p0(1 - p0) X'X.
score_binary <- function(X, y) {
  p0 <- mean(y)
  U <- colSums(X * (y - p0))
  I <- t(X) %*% X * p0 * (1 - p0)
  as.numeric(t(U) %*% solve(I, U))
}
race <- factor(bw$race)
Xr <- cbind(1, bw$age, model.matrix(~ race, contrasts.arg = list(race = "contr.sum"))[, -1])
s <- score_binary(Xr, bw$low)
cat("## birthwt NOFIT score, age and race\n")
cat(sprintf("score %.12g df 3 p %.12g\n", s, pchisq(s, 3, lower.tail = FALSE)))
# With an offset the intercept-only fit is iterated; score at its optimum.
null_off <- glm(low ~ 1, family = binomial, data = bw, offset = ptl, control = glm.control(epsilon = 1e-14))
p0 <- fitted(null_off)
X <- cbind(1, bw$age)
U <- colSums(X * (bw$low - p0))
I <- t(X) %*% (X * p0 * (1 - p0))
s <- as.numeric(t(U) %*% solve(I, U))
cat("## birthwt NOFIT score with offset ptl\n")
cat(sprintf("score %.12g df 1 p %.12g\n", s, pchisq(s, 1, lower.tail = FALSE)))
