# Probability estimates of CONTRAST rows (tests/hypotheses/contrast_prob_slopes.vrel):
# housing data, Infl (Medium, High against Low) and Cont (High against Low),
# the row intercept 1, InflMedium 1, ContHigh 1. The likelihoods are
# written out and maximised with optim; the covariance is the inverse of
# numDeriv's Hessian of -log L. The cumulative model with partial slopes for
# Cont gives plogis(eta_j) with the standard error dlogis(eta_j) se(eta_j);
# the generalized logit (a common Cont slope) and the adjacent-category
# logit give the level probabilities at the row with delta-method standard
# errors (numDeriv's jacobian).
# Run from the repository root:
#   Rscript tests/reference/contrast_prob_slopes_reference.R > tests/reference/contrast_prob_slopes_reference.out
suppressMessages(library(numDeriv))
h <- read.csv("examples/housing.csv")
y <- match(h$Sat, c("Low", "Medium", "High")); w <- h$Freq
X <- cbind(h$Infl == "Medium", h$Infl == "High", h$Cont == "High") * 1
row <- c(1, 0, 1)
fit <- function(nll, start) {
  o <- optim(start, nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 5000))
  o <- optim(o$par, nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 5000))
  list(b = o$par, V = solve(hessian(nll, o$par)))
}
loglik <- function(P) -sum(w * log(P[cbind(seq_along(y), y)]))
# Cumulative logit, partial slopes: b = (a1, a2, Medium, High, Cont_1, Cont_2).
cum_eta <- function(b, x) cbind(b[1] + x[, 1:2, drop = FALSE] %*% b[3:4] + x[, 3] * b[5],
                               b[2] + x[, 1:2, drop = FALSE] %*% b[3:4] + x[, 3] * b[6])
cum_p <- function(b, x) { e <- plogis(cum_eta(b, x)); cbind(e[, 1], e[, 2] - e[, 1], 1 - e[, 2]) }
f <- suppressWarnings(fit(function(b) loglik(cum_p(b, X)), c(0, 1, 0, 0, 0, 0)))  # crossed trial points give NaN
for (j in 1:2) {
  g <- numeric(6); g[j] <- 1; g[3] <- 1; g[4 + j] <- 1
  e <- sum(g * f$b); s <- sqrt(drop(t(g) %*% f$V %*% g))
  cat(sprintf("cumulative %d prob %.12g se %.12g lower %.12g upper %.12g\n", j, plogis(e), dlogis(e) * s,
              plogis(e - qnorm(0.975) * s), plogis(e + qnorm(0.975) * s)))
}
# Generalized logit against High, common Cont slope: b = (a1, a2, Med1, Med2, High1, High2, Cont).
glogit_p <- function(b, x) {
  e1 <- b[1] + x[, 1] * b[3] + x[, 2] * b[5] + x[, 3] * b[7]
  e2 <- b[2] + x[, 1] * b[4] + x[, 2] * b[6] + x[, 3] * b[7]
  u <- cbind(exp(e1), exp(e2), 1); u / rowSums(u)
}
# Adjacent categories, log(P_j / P_j+1) = a_j + x'b: b = (a1, a2, Medium, High, Cont).
alogit_p <- function(b, x) {
  s <- drop(x %*% b[3:5]); e1 <- b[1] + s; e2 <- b[2] + s
  u <- cbind(exp(e1 + e2), exp(e2), 1); u / rowSums(u)
}
for (m in list(list("glogit", glogit_p, 7), list("alogit", alogit_p, 5))) {
  f <- fit(function(b) loglik(m[[2]](b, X)), rep(0, m[[3]]))
  at <- function(b) m[[2]](b, matrix(row, 1))[1, 1:2]
  G <- jacobian(at, f$b)
  se <- sqrt(diag(G %*% f$V %*% t(G)))
  cat(sprintf("%s %d prob %.12g se %.12g\n", m[[1]], 1:2, at(f$b), se))
}
