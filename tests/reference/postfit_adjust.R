# Reference values of the multiplicity adjustments of LS-mean differences
# (tests/programs/test_postfit.cpp, "PostfitAdjustments") on the logistic fit
# y = a b x of tests/programs/postfit/pfdata.csv: LS-means of a as linear
# combinations of coef() with vcov(), then
#   TUKEY    ptukey(|z| sqrt 2, 3, Inf) and the root of ptukey(q, 3, Inf) = 0.95, over sqrt 2;
#   SCHEFFE  pchisq(z^2, 2) and sqrt(qchisq(0.95, 2));
#   DUNNETT  (control lo) P(max |Z_i| > |z|) of the two correlated differences
#            by integrate() over Z_1 of the conditional normal probability
#            (mvtnorm is not installed); the limit multiplier by uniroot();
#   SIMULATE the exact P(max over the three pairwise |z| > |z_ij|) by
#            integrate() over D_1 of the conditional probability of D_2 within
#            the three bounds (D_3 = D_2 - D_1).
# Run from the source root: Rscript tests/reference/postfit_adjust.R
d <- read.csv("tests/programs/postfit/pfdata.csv")
d$a <- factor(d$a); d$b <- factor(d$b)
fit <- glm(y ~ a + b + x, family = binomial, data = d, control = glm.control(epsilon = 1e-15, maxit = 100))
b <- coef(fit); V <- vcov(fit)
row <- function(a, bb, x) {
  nd <- data.frame(a = factor(a, levels(d$a)), b = factor(bb, levels(d$b)), x = x, y = 0)
  drop(model.matrix(terms(fit), nd))
}
mx <- mean(d$x)
L <- t(sapply(levels(d$a), function(l) (row(l, "p", mx) + row(l, "q", mx)) / 2))   # hi, lo, mid
pairs <- list(c(1, 2), c(1, 3), c(2, 3))
D <- t(sapply(pairs, function(p) L[p[1], ] - L[p[2], ]))
est <- drop(D %*% b); S <- D %*% V %*% t(D); se <- sqrt(diag(S)); z <- est / se
qt <- uniroot(function(q) ptukey(q, 3, Inf) - 0.95, c(2, 5), tol = 1e-13)$root / sqrt(2); qs <- sqrt(qchisq(0.95, 2))
for (k in 1:3) {
  nm <- paste(levels(d$a)[pairs[[k]]], collapse = "/")
  cat(sprintf("pair %s est=%.15g se=%.15g z=%.15g\n", nm, est[k], se[k], z[k]))
  cat(sprintf("tukey %s adjp=%.15g lo=%.15g up=%.15g\n", nm, ptukey(abs(z[k]) * sqrt(2), 3, Inf, lower.tail = FALSE),
              est[k] - qt * se[k], est[k] + qt * se[k]))
  cat(sprintf("scheffe %s adjp=%.15g lo=%.15g up=%.15g\n", nm, pchisq(z[k]^2, 2, lower.tail = FALSE),
              est[k] - qs * se[k], est[k] + qs * se[k]))
}
# Exact P(max_k |D_k / s_k| > c) for the three pairwise differences.
s1 <- sqrt(S[1, 1]); s2 <- sqrt(S[2, 2]); s3 <- sqrt(S[3, 3])
beta21 <- S[1, 2] / S[1, 1]; tau <- sqrt(S[2, 2] - S[1, 2]^2 / S[1, 1])
inside <- function(c) integrate(function(d1) sapply(d1, function(u) {
  lo <- max(-c * s2, u - c * s3); hi <- min(c * s2, u + c * s3)
  if (hi <= lo) 0 else pnorm(hi, beta21 * u, tau) - pnorm(lo, beta21 * u, tau)
}) * dnorm(d1, 0, s1), -c * s1, c * s1, rel.tol = 1e-12)$value
for (k in 1:3) cat(sprintf("simulate %s exact_adjp=%.15g\n", paste(levels(d$a)[pairs[[k]]], collapse = "/"), 1 - inside(abs(z[k]))))
# Dunnett, control lo: hi - lo and mid - lo.
C <- rbind(L[1, ] - L[2, ], L[3, ] - L[2, ])
ec <- drop(C %*% b); Sc <- C %*% V %*% t(C); sc <- sqrt(diag(Sc)); zc <- ec / sc
r <- Sc[1, 2] / (sc[1] * sc[2])
both_inside <- function(c) integrate(function(u) dnorm(u) * (pnorm((c - r * u) / sqrt(1 - r^2)) - pnorm((-c - r * u) / sqrt(1 - r^2))),
                                     -c, c, rel.tol = 1e-13)$value
qd <- uniroot(function(c) 1 - both_inside(c) - 0.05, c(1, 5), tol = 1e-13)$root
for (k in 1:2)
  cat(sprintf("dunnett %s est=%.15g se=%.15g adjp=%.15g lo=%.15g up=%.15g\n", c("hi/lo", "mid/lo")[k], ec[k], sc[k],
              1 - both_inside(abs(zc[k])), ec[k] - qd * sc[k], ec[k] + qd * sc[k]))
