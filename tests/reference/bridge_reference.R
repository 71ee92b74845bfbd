# Expected values of the fits through the optimisation bridge
# (tests/programs/test_bridge_fits.cpp). Run from the source root:
#   Rscript tests/reference/bridge_reference.R > tests/reference/bridge_reference.out
suppressMessages(library(VGAM))
h <- read.csv("examples/housing.csv", stringsAsFactors = FALSE)
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
options(digits = 15)

cat("## acat housing\n")
# Adjacent-category logits log(P[Y = j] / P[Y = j + 1]) with common slopes.
f <- suppressWarnings(vglm(Sat ~ Infl + Type + Cont, acat(reverse = TRUE, parallel = TRUE), weights = Freq,
                          data = h, control = vglm.control(epsilon = 1e-14, maxit = 200)))
print(cbind(estimate = coef(f), se = sqrt(diag(vcov(f)))))
cat("-2logL", -2 * logLik(f), "\n")

# Standard errors from the observed information (the Hessian of -log L that
# the bridge fits use), by numerical differentiation at the VGAM estimates;
# vcov() of VGAM gives the expected information of its Fisher scoring.
X <- model.matrix(~ Infl + Type + Cont, h)[, -1]
y <- as.integer(h$Sat)
nll_unequal <- function(b) {
  beta <- matrix(b[-(1:2)], nrow = 2)  # column-major: column:1, column:2
  e1 <- b[1] + X %*% beta[1, ]
  e2 <- b[2] + X %*% beta[2, ]
  cp <- cbind(0, plogis(e1), plogis(e2), 1)
  -sum(h$Freq * log(cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]))
}
nll_sratio <- function(b) {
  s <- X %*% b[-(1:2)]
  q1 <- plogis(b[1] + s)
  q2 <- plogis(b[2] + s)
  p <- cbind(q1, (1 - q1) * q2, (1 - q1) * (1 - q2))
  -sum(h$Freq * log(p[cbind(seq_along(y), y)]))
}
observed_se <- function(nll, b) sqrt(diag(solve(numDeriv::hessian(nll, b))))

cat("## cumulative unequal housing\n")
# logit P(Y <= j) = eta_j with a set of slopes per response function.
f <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = FALSE), weights = Freq, data = h,
          control = vglm.control(epsilon = 1e-14, maxit = 200))
print(cbind(estimate = coef(f), se = sqrt(diag(vcov(f))), observed_se = observed_se(nll_unequal, coef(f))))
cat("-2logL", -2 * logLik(f), 2 * nll_unequal(coef(f)), "\n")

cat("## cratio housing\n")
# Continuation-ratio logits logit P(Y = j | Y >= j) with common slopes: the
# stopping-ratio family of VGAM; cratio() gives the same fit with the signs
# of every coefficient reversed.
f <- vglm(Sat ~ Infl + Type + Cont, sratio(parallel = TRUE), weights = Freq, data = h,
          control = vglm.control(epsilon = 1e-14, maxit = 200))
g <- vglm(Sat ~ Infl + Type + Cont, cratio(parallel = TRUE), weights = Freq, data = h,
          control = vglm.control(epsilon = 1e-14, maxit = 200))
print(cbind(estimate = coef(f), se = sqrt(diag(vcov(f))), observed_se = observed_se(nll_sratio, coef(f)), cratio = -coef(g)))
cat("-2logL", -2 * logLik(f), 2 * nll_sratio(coef(f)), "\n")

cat("## cumulative partial housing\n")
# UNEQUALSLOPES=Cont: Cont has a slope per response function, the rest one.
f <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = FALSE ~ Cont), weights = Freq, data = h,
          control = vglm.control(epsilon = 1e-14, maxit = 200))
nll_partial <- function(b) {
  s <- X[, 1:5] %*% b[3:7]
  e1 <- b[1] + s + X[, 6] * b[8]
  e2 <- b[2] + s + X[, 6] * b[9]
  cp <- cbind(0, plogis(e1), plogis(e2), 1)
  -sum(h$Freq * log(cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]))
}
print(cbind(estimate = coef(f), se = sqrt(diag(vcov(f))), observed_se = observed_se(nll_partial, coef(f))))
cat("-2logL", -2 * logLik(f), 2 * nll_partial(coef(f)), "\n")

cat("## orpvalue birthwt\n")
# Likelihood-ratio p-values of ORPVALUE: the model refitted without the one
# design column, against the full fit, 1 df. race under reference coding
# with "other" as reference; the event is low = 1.
b <- read.csv("examples/birthwt.csv")
b$black <- as.numeric(b$race == "black")
b$white <- as.numeric(b$race == "white")
full <- glm(low ~ age + lwt + black + white + smoke, binomial, b, control = glm.control(epsilon = 1e-14, maxit = 100))
for (v in c("age", "lwt", "black", "white", "smoke")) {
  reduced <- update(full, as.formula(paste(". ~ . -", v)))
  cat(v, pchisq(deviance(reduced) - deviance(full), 1, lower.tail = FALSE), "\n")
}
