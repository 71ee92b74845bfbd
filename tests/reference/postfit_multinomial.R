# Reference values of LS-means of models with several response functions
# (tests/programs/test_postfit.cpp, "PostfitMultinomial") on examples/birthwt.csv:
# every LS-mean is a linear combination of the coefficients, its standard
# error from the covariance of the fit.
#  - cumulative logit ptl = lwt race smoke (ordinal::clm, logit P(ptl <= j) =
#    theta_j - x'b): the LS-mean of race r for ordered value j is theta_j minus
#    x'b at lwt's mean, race r and the average over smoke; ILINK plogis.
#  - generalized logit race = lwt smoke ui (nnet::multinom, reference white):
#    the LS-mean of smoke s for logit j is that logit's linear predictor at
#    lwt's mean, smoke s and the average over ui.
# Run from the source root: Rscript tests/reference/postfit_multinomial.R
suppressMessages({ library(ordinal); library(nnet) })
b <- read.csv("examples/birthwt.csv")
b$race <- factor(b$race, levels = c("black", "other", "white")); b$smoke <- factor(b$smoke); b$ui <- factor(b$ui)
z <- qnorm(0.975)
show <- function(tag, L, beta, V, ilink = FALSE) {
  est <- sum(L * beta); se <- sqrt(drop(t(L) %*% V %*% L)); zv <- est / se
  cat(sprintf("%s est=%.15g se=%.15g z=%.15g p=%.15g lo=%.15g up=%.15g", tag, est, se, zv, 2 * pnorm(-abs(zv)),
              est - z * se, est + z * se))
  if (ilink) cat(sprintf(" mu=%.15g semu=%.15g", plogis(est), dlogis(est) * se))
  cat("\n")
}
m1 <- clm(factor(ptl) ~ lwt + race + smoke, data = b, control = clm.control(gradTol = 1e-12))
beta <- coef(m1); V <- vcov(m1)   # theta 0|1 1|2 2|3, lwt, raceother, racewhite, smoke1
mx <- mean(b$lwt)
xb <- function(r) c(mx, r == "other", r == "white", 0.5)
for (j in 1:3) for (r in levels(b$race)) {
  L <- c((1:3) == j, -xb(r))
  show(sprintf("cumulative ptl=%d race=%s", j - 1, r), L, beta, V, TRUE)
}
pairs <- list(c("black", "other"), c("black", "white"), c("other", "white"))
for (p in pairs) show(sprintf("cumulative diff %s-%s", p[1], p[2]), c(0, 0, 0, -(xb(p[1]) - xb(p[2]))), beta, V)

b$race2 <- factor(b$race, levels = c("white", "black", "other"))
m2 <- multinom(race2 ~ lwt + smoke + ui, data = b, trace = FALSE, reltol = 1e-15, maxit = 1000)
C <- coef(m2); V2 <- vcov(m2)   # rows black, other; columns (Intercept), lwt, smoke1, ui1
beta2 <- as.vector(t(C))
for (k in 1:2) for (s in 0:1) {
  L <- rep(0, 8); L[(k - 1) * 4 + 1:4] <- c(1, mx, s, 0.5)
  show(sprintf("glogit race=%s smoke=%d", rownames(C)[k], s), L, beta2, V2)
}
for (k in 1:2) {
  L <- rep(0, 8); L[(k - 1) * 4 + 3] <- -1
  show(sprintf("glogit diff race=%s smoke 0-1", rownames(C)[k]), L, beta2, V2)
}
# ILINK of the generalized-logit LS-means (lsmeans smoke / ilink cl): at each
# smoke level the probability of black and of other, exp(eta_k) / (1 + sum_j
# exp(eta_j)), its delta-method standard error from the covariance of the two
# linear predictors, and limits from a Wald interval of logit(p).
for (s in 0:1) {
  L <- matrix(0, 2, 8); L[1, 1:4] <- c(1, mx, s, 0.5); L[2, 5:8] <- c(1, mx, s, 0.5)
  eta <- drop(L %*% beta2); Ve <- L %*% V2 %*% t(L)
  p <- exp(eta) / (1 + sum(exp(eta)))
  for (k in 1:2) {
    g <- p[k] * ((1:2 == k) - p)
    se <- sqrt(drop(t(g) %*% Ve %*% g))
    q <- z * se / (p[k] * (1 - p[k]))
    cat(sprintf("glogit ilink race=%s smoke=%d mu=%.15g semu=%.15g lomu=%.15g upmu=%.15g\n", rownames(C)[k], s, p[k], se,
                plogis(qlogis(p[k]) - q), plogis(qlogis(p[k]) + q)))
  }
}
# SLICE smoke*low / SLICEBY=low DIFF on the generalized-logit model race =
# lwt smoke low smoke*low: per logit and low level, the LS-mean difference
# smoke 0 - smoke 1 (the slice's one-degree-of-freedom chi-square is its z
# squared).
b$low <- factor(b$low)
m3 <- multinom(race2 ~ lwt + smoke * low, data = b, trace = FALSE, reltol = 1e-15, maxit = 1000)
C3 <- coef(m3); V3 <- vcov(m3)   # columns (Intercept), lwt, smoke1, low1, smoke1:low1
beta3 <- as.vector(t(C3))
for (k in 1:2) for (u in 0:1) {
  L <- rep(0, 10); L[(k - 1) * 5 + c(3, 5)] <- -c(1, u)
  est <- sum(L * beta3); se <- sqrt(drop(t(L) %*% V3 %*% L))
  cat(sprintf("glogit slice race=%s low=%d est=%.15g se=%.15g chisq=%.15g p=%.15g\n", rownames(C3)[k], u, est, se,
              (est / se)^2, pchisq((est / se)^2, 1, lower.tail = FALSE)))
}
