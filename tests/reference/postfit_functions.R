# Reference values of ESTIMATE rows and LS-means per response function
# (tests/programs/test_postfit.cpp, "PostfitFunctions") on
# tests/programs/postfit/pfbw.csv (birthwt, bwtd = birth weight in three
# classes). Each row is L b with standard error sqrt(L V L') from VGAM's
# estimates and covariance (expected information, as Fisher scoring).
#  - generalized logits bwtd = race lwt (reference level 3): black - white
#    and lwt 10 per logit;
#  - cumulative logit bwtd = race lwt (equal slopes): intercept j + black + lwt
#    130 per ordered value with plogis, and black - other once;
#  - cumulative logit and probit with unequal slopes for race: black - other
#    per ordered value, and the LS-means of race with the inverse link; these
#    fits are Newton-Raphson ones, so their covariance is the inverse of the
#    observed information (numDeriv's Hessian of the log likelihood);
#  - logit low = race lwt without intercept: black at lwt 130.
# Run from the source root: Rscript tests/reference/postfit_functions.R
suppressMessages({ library(VGAM); library(numDeriv) })
d <- read.csv("tests/programs/postfit/pfbw.csv")
d$race <- factor(d$race, levels = c("white", "black", "other"))
z <- qnorm(0.975)
show <- function(tag, L, fit, F = NULL, V = vcov(fit)) {
  b <- coef(fit)
  est <- sum(L * b); se <- sqrt(drop(t(L) %*% V %*% L))
  cat(sprintf("%s est=%.12g se=%.12g", tag, est, se))
  if (!is.null(F)) cat(sprintf(" mu=%.12g lomu=%.12g upmu=%.12g", F(est), F(est - z * se), F(est + z * se)))
  cat("\n")
}
ctl <- vglm.control(epsilon = 1e-10, maxit = 100)
g <- vglm(factor(bwtd) ~ race + lwt, multinomial(refLevel = 3), data = d, control = ctl)
print(names(coef(g)))  # (Intercept):1 :2 raceblack:1 :2 raceother:1 :2 lwt:1 :2
for (j in 1:2) {
  show(sprintf("glogit b-w %d", j), as.numeric(names(coef(g)) == sprintf("raceblack:%d", j)), g)
  show(sprintf("glogit lwt10 %d", j), 10 * as.numeric(names(coef(g)) == sprintf("lwt:%d", j)), g)
}
# VGAM's cumulative logit models logit P(Y <= j) = theta_j + x'b, the same
# sign as the fit being checked.
c1 <- vglm(ordered(bwtd) ~ race + lwt, cumulative(parallel = TRUE), data = d, control = ctl)
print(names(coef(c1)))  # (Intercept):1 :2 raceblack raceother lwt
for (j in 1:2) show(sprintf("cumulative int %d", j), c((1:2) == j, 1, 0, 130), c1, plogis)
show("cumulative b-o", c(0, 0, 1, -1, 0), c1)
partial <- list(
  logitlink = vglm(ordered(bwtd) ~ race + lwt, cumulative(link = "logitlink", parallel = FALSE ~ race), data = d, control = ctl),
  probitlink = vglm(ordered(bwtd) ~ race + lwt, cumulative(link = "probitlink", parallel = FALSE ~ race), data = d, control = ctl))
for (lk in names(partial)) {
  F <- if (lk == "logitlink") plogis else pnorm
  u <- partial[[lk]]
  X <- cbind(d$race == "black", d$race == "other")
  loglik <- function(b) {
    eta <- sapply(1:2, function(j) b[j] + X %*% b[c(1, 3) + j + 1] + b[7] * d$lwt)
    cum <- cbind(0, F(eta), 1)
    sum(log(cum[cbind(1:nrow(d), d$bwtd + 1)] - cum[cbind(1:nrow(d), d$bwtd)]))
  }
  # A few Newton steps from VGAM's estimates tighten its convergence.
  b <- coef(u)
  for (it in 1:3) b <- b - solve(hessian(loglik, b), grad(loglik, b))
  u@coefficients <- b
  V <- solve(-hessian(loglik, b))
  print(names(coef(u)))  # (Intercept):1 :2 raceblack:1 :2 raceother:1 :2 lwt
  print(-2 * logLik(u))
  for (j in 1:2) {
    show(sprintf("%s partial b-o %d", lk, j), as.numeric(names(coef(u)) == sprintf("raceblack:%d", j)) -
           as.numeric(names(coef(u)) == sprintf("raceother:%d", j)), u, V = V)
    for (r in levels(d$race)) {
      L <- as.numeric(names(coef(u)) %in% c(sprintf("(Intercept):%d", j), sprintf("race%s:%d", r, j)))
      L[names(coef(u)) == "lwt"] <- mean(d$lwt)
      show(sprintf("%s partial lsmean %s %d", lk, r, j), L, u, F, V = V)
    }
  }
}
d$race <- factor(d$race, levels = c("black", "other", "white"))
n <- glm(low ~ 0 + race + lwt, binomial, data = d, control = glm.control(epsilon = 1e-14))
L <- c(1, 0, 0, 130); est <- sum(L * coef(n)); se <- sqrt(drop(t(L) %*% vcov(n) %*% L))
cat(sprintf("noint black at 130 est=%.12g se=%.12g\n", est, se))
