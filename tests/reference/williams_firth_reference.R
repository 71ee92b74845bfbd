# Reference values of Williams' overdispersion under Firth's penalty
# (tests/programs/test_models.cpp, WilliamsFirth). Run from this folder:
#   Rscript williams_firth_reference.R > williams_firth_reference.out
# phi by a hand computation of Williams' iteration in which every weighted
# least-squares step solves the penalized normal equations: the right-hand
# side X'Hz gains the penalty's gradient sum w n P(1 - P)(1/2 - P) h x, with
# h = x' A^-1 x from the step's matrix A = X'HX, P at the step's estimates
# and w = 1 / (1 + phi (n - 1)) at the current phi. The first step takes the
# gradient at zero, where it vanishes for the logit. Then the model is fitted
# by Firth's penalized likelihood (brglm2) with those weights.
suppressMessages(library(brglm2))
options(digits = 15)
out <- function(...) cat(sprintf(...), "\n", sep = "")
seeds <- read.csv("../programs/data/seeds.csv")
n <- seeds$n; y <- seeds$r / n

williams_firth <- function(X) {
  pt <- (seeds$r + 0.5) / (n + 1)
  z <- qlogis(pt); H <- n * pt * (1 - pt)
  bound <- -1 / (max(n) - 1); phi <- 0; previous <- -0.0002
  beta <- rep(0, ncol(X))
  penalty <- function(A, beta, phi) {
    P <- plogis(as.vector(X %*% beta))
    h <- rowSums((X %*% solve(A)) * X)
    colSums(X * (n / (1 + (n - 1) * phi) * P * (1 - P) * (0.5 - P) * h))
  }
  A <- t(X) %*% (X * H); rhs <- t(X) %*% (H * z) + penalty(A, beta, phi)
  for (step in 1:26) {
    beta <- solve(A, rhs)
    eta <- as.vector(X %*% beta); mu <- plogis(eta); V <- mu * (1 - mu)
    chisq <- sum((y - mu)^2 / ((1 + (n - 1) * phi) * V / n))
    h <- rowSums((X %*% solve(A)) * X)
    W <- n * V
    u <- (H / W) * (1 - h * H)
    z <- eta + (y - mu) / V
    if (abs(chisq - previous) < 1e-4) break
    previous <- chisq
    phi <- (chisq - sum(u)) / sum(u * (n - 1)); if (phi <= bound) phi <- 0.999 * bound
    H <- W / (1 + (n - 1) * phi)
    A <- t(X) %*% (X * H); rhs <- t(X) %*% (H * z) + penalty(A, beta, phi)
  }
  list(phi = phi, steps = step, chisq = previous)
}

for (noint in c(FALSE, TRUE)) {
  X <- cbind(1, seeds$x1, seeds$x2, seeds$x12)
  if (noint) X <- X[, -1]
  w <- williams_firth(X)
  out("## williams firth seeds%s (r/n = x1 x2 x12)", if (noint) " noint" else "")
  out("phi %.15g after %d steps, Pearson chi-square %.15g", w$phi, w$steps, w$chisq)
  f <- if (noint) cbind(r, n - r) ~ x1 + x2 + x12 - 1 else cbind(r, n - r) ~ x1 + x2 + x12
  fit <- glm(f, family = binomial, data = seeds, weights = 1 / (1 + w$phi * (n - 1)),
             method = "brglmFit", type = "MPL_Jeffreys", epsilon = 1e-14, maxit = 200)
  co <- coef(summary(fit))
  for (i in seq_len(nrow(co))) out("%-12s est %.15g se %.15g", rownames(co)[i], co[i, 1], co[i, 2])
}
