# Reference probabilities of the partial proportional odds model scored in
# tests/score (inmodel.vrel): housing satisfaction, cumulative logits with
# one Type slope per logit (UNEQUALSLOPES=Type), frequencies in Freq; the
# predicted level probabilities of every housing row from VGAM's vglm, and
# their delta-method limits: gradient by numDeriv, covariance the inverse of
# the observed information (numDeriv's Hessian of the log likelihood; the
# model's fit maximizes it with the optimiser, whose covariance is that).
# Run from this folder:
#   Rscript score_partial_reference.R > score_partial_reference.out
suppressMessages({ library(VGAM); library(numDeriv) })
options(digits = 15)
h <- read.csv("../../examples/housing.csv")
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
h$Sat <- ordered(h$Sat, levels = levels(h$Sat))
fit <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = FALSE ~ Type), weights = Freq, data = h,
            control = vglm.control(epsilon = 1e-15, maxit = 200))
print(coef(fit))
cat("logLik", logLik(fit), "\n")
P <- predict(fit, h, type = "response")
b <- coef(fit); V <- vcov(fit); z <- qnorm(0.975)
X <- model.matrix(~ Infl + Type + Cont, h)
probs <- function(b, x) {
  # b: a1, a2, Infl(2), Type(3 x 2 by logit, interleaved), Cont
  e1 <- b[1] + sum(x[2:3] * b[3:4]) + sum(x[4:6] * b[c(5, 7, 9)]) + x[7] * b[11]
  e2 <- b[2] + sum(x[2:3] * b[3:4]) + sum(x[4:6] * b[c(6, 8, 10)]) + x[7] * b[11]
  F1 <- plogis(e1); F2 <- plogis(e2)
  c(F1, F2 - F1, 1 - F2)
}
stopifnot(max(abs(t(apply(X, 1, function(x) probs(b, x))) - P)) < 1e-12)
y <- as.integer(h$Sat)
loglik <- function(bb) sum(sapply(seq_len(nrow(X)), function(i) h$Freq[i] * log(probs(bb, X[i, ])[y[i]])))
V <- solve(-hessian(loglik, b))
cat("standard errors (observed information)\n"); print(sqrt(diag(V)))
lim <- t(apply(X, 1, function(x) {
  p <- probs(b, x); G <- jacobian(function(bb) probs(bb, x), b)
  se <- sqrt(diag(G %*% V %*% t(G)))
  c(pmax(0, p - z * se), pmin(1, p + z * se))
}))
out <- data.frame(P_Low = P[, 1], P_Medium = P[, 2], P_High = P[, 3],
                  LCL_Low = lim[, 1], LCL_Medium = lim[, 2], LCL_High = lim[, 3],
                  UCL_Low = lim[, 4], UCL_Medium = lim[, 5], UCL_High = lim[, 6])
write.csv(out, "../score/expected/partial_scored.csv", row.names = FALSE, quote = FALSE)
print(head(out))
