# Reference probabilities of the cumulative logit with slopes given by values
# scored in tests/score (ordinal.vrel): housing satisfaction,
# UNEQUALSLOPES=(Infl=1 0.5 1 2 Cont=1 2.5), frequencies in Freq; the
# predicted level probabilities of every housing row from VGAM's vglm (a
# constraint matrix cbind(v) per design column) and predict(), and their
# delta-method limits: gradient by numDeriv, covariance the inverse of the
# observed information (the optimiser fit's covariance).
# Run from this folder:
#   Rscript score_slope_values_reference.R > score_slope_values_reference.out
suppressMessages({ library(VGAM); library(numDeriv) })
options(digits = 15)
h <- read.csv("../../examples/housing.csv")
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
h$Sat <- ordered(h$Sat, levels = levels(h$Sat))
X <- model.matrix(~ Infl + Type + Cont, h)
d <- data.frame(X[, -1]); names(d) <- c("i1", "i2", "t1", "t2", "t3", "c1")
d$Sat <- h$Sat; d$Freq <- h$Freq
m <- cbind(c(1, 0.5), c(1, 2), c(1, 1), c(1, 1), c(1, 1), c(1, 2.5))
cons <- list("(Intercept)" = diag(2))
for (j in 1:6) cons[[names(d)[j]]] <- cbind(m[, j])
fit <- vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, cumulative(parallel = FALSE), weights = Freq, data = d,
            constraints = cons, control = vglm.control(epsilon = 1e-15, maxit = 200))
print(coef(fit))
cat("logLik", logLik(fit), "\n")
P <- predict(fit, d, type = "response")
b <- coef(fit); z <- qnorm(0.975)
probs <- function(b, x) {
  e1 <- b[1] + sum(x[2:7] * m[1, ] * b[3:8])
  e2 <- b[2] + sum(x[2:7] * m[2, ] * b[3:8])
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
write.csv(out, "../score/expected/slope_values_scored.csv", row.names = FALSE, quote = FALSE)
print(head(out))
