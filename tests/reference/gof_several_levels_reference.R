# Stukel's score test and the misclassification and error statistics of GOF
# for a three-level response (housing: cumulative logit and generalized
# logit), computed independently: the level probabilities of the augmented
# model are differentiated numerically (numDeriv::jacobian) and the score
# statistic is U' I^-1 U with the expected information sum_l g g' / pi.
# Run from the repository root:
#   Rscript tests/reference/gof_several_levels_reference.R > tests/reference/gof_several_levels_reference.out
suppressMessages({ library(MASS); library(nnet); library(numDeriv) })
options(digits = 12)
h <- read.csv("examples/housing.csv")
h$Sat  <- factor(h$Sat,  levels = c("Low", "Medium", "High"))
h$Infl <- factor(h$Infl, levels = c("Low", "Medium", "High"))
h$Type <- factor(h$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
h$Cont <- factor(h$Cont, levels = c("Low", "High"))
X <- model.matrix(~ Infl + Type + Cont, h)[, -1]
y <- as.integer(h$Sat); w <- h$Freq; n <- nrow(h); k <- 2

stukel <- function(prob, theta, eta) {
  # eta: n x k fitted linear predictors; prob(theta, i, z) gives the level
  # probabilities of observation i of the augmented model.
  Z <- cbind(ifelse(eta[, 1] < 0, eta[, 1]^2, 0), ifelse(eta[, 1] >= 0, eta[, 1]^2, 0),
             ifelse(eta[, 2] < 0, eta[, 2]^2, 0), ifelse(eta[, 2] >= 0, eta[, 2]^2, 0))
  th <- c(theta, rep(0, 4)); P <- length(th)
  U <- rep(0, P); I <- matrix(0, P, P)
  for (i in 1:n) {
    pr <- prob(th, i, Z[i, ])
    J <- jacobian(function(t) prob(t, i, Z[i, ]), th)
    U <- U + w[i] * J[y[i], ] / pr[y[i]]
    for (l in 1:3) I <- I + w[i] * outer(J[l, ], J[l, ]) / pr[l]
  }
  # An added covariate that is 0 everywhere (a linear predictor of one sign
  # throughout) is not estimable: the generalized inverse leaves it out, and
  # the degrees of freedom count the estimable ones.
  m <- length(theta)
  c(statistic = drop(t(U) %*% ginv(I) %*% U), df = qr(I)$rank - qr(I[1:m, 1:m])$rank)
}

stats <- function(P) {
  # P: n x 3 fitted probabilities, clamped as the statistics are.
  P <- pmin(pmax(P, 1.053671212772351e-8), 0.9999999894632878)
  Y <- outer(y, 1:3, "==") * 1
  ase <- sum(w * rowSums((Y - P)^2)) / sum(w)
  mis <- sum(w * (max.col(P, ties.method = "first") != y)) / sum(w)
  Tw <- tapply(w, y, sum)
  dm <- mean(sapply(1:3, function(l) sum(w * P[, l] * (y == l)) / Tw[l] -
                                      sum(w * P[, l] * (y != l)) / (sum(Tw) - Tw[l])))
  c(misclass = mis, ase = ase, diffmean = dm)
}

# Cumulative logit: P(Y <= j) = F(alpha_j + x'b) (b = -polr's coefficients).
fit <- polr(Sat ~ Infl + Type + Cont, data = h, weights = Freq, control = list(reltol = 1e-15))
b <- -coef(fit); a <- fit$zeta
eta <- cbind(a[1] + X %*% b, a[2] + X %*% b)
cprob <- function(t, i, z) {
  s <- sum(X[i, ] * t[3:(2 + ncol(X))]) + sum(z * t[(3 + ncol(X)):(6 + ncol(X))])
  g <- plogis(c(t[1] + s, t[2] + s))
  c(g[1], g[2] - g[1], 1 - g[2])
}
cat("## cumulative logit\n")
print(stukel(cprob, c(a, b), eta))
print(stats(t(sapply(1:n, function(i) cprob(c(a, b, rep(0, 4)), i, rep(0, 4))))))

# Generalized logit with the last level (High) as reference.
mfit <- multinom(Sat ~ Infl + Type + Cont, data = h, weights = Freq, reltol = 1e-15, maxit = 1000, trace = FALSE)
Pm <- fitted(mfit)
eta <- cbind(log(Pm[, 1] / Pm[, 3]), log(Pm[, 2] / Pm[, 3]))
Xi <- cbind(1, X); q <- ncol(Xi)
theta <- c(qr.solve(Xi, eta[, 1]), qr.solve(Xi, eta[, 2]))
gprob <- function(t, i, z) {
  e1 <- sum(Xi[i, ] * t[1:q]) + z[1] * t[2 * q + 1] + z[2] * t[2 * q + 2]
  e2 <- sum(Xi[i, ] * t[(q + 1):(2 * q)]) + z[3] * t[2 * q + 3] + z[4] * t[2 * q + 4]
  e <- exp(c(e1, e2, 0)); e / sum(e)
}
cat("## generalized logit\n")
print(stukel(gprob, theta, eta))
print(stats(Pm))

# Continuation-ratio logit: P(Y = j | Y >= j) = plogis(alpha_j + x'b)
# (VGAM's sratio with parallel slopes). Its likelihood is that of binary
# logits over the expanded data (one row per level an observation reaches),
# so Stukel's test is the score (Rao) test of each level's pair of added
# covariates, from its own linear predictor, in that level's rows.
suppressMessages(library(VGAM))
cfit <- vglm(Sat ~ Infl + Type + Cont, sratio(parallel = TRUE), data = h, weights = Freq,
             control = vglm.control(epsilon = 1e-14, maxit = 200))
cb <- coef(cfit)
ceta <- cbind(cb[1] + X %*% cb[3:(2 + ncol(X))], cb[2] + X %*% cb[3:(2 + ncol(X))])
ex <- do.call(rbind, lapply(1:k, function(j) {
  at <- y >= j
  e <- ceta[at, j]
  data.frame(event = as.integer(y[at] == j), w = w[at], stage = j, X[at, , drop = FALSE],
             z1 = ifelse(j == 1 & e < 0, e^2, 0), z2 = ifelse(j == 1 & e >= 0, e^2, 0),
             z3 = ifelse(j == 2 & e < 0, e^2, 0), z4 = ifelse(j == 2 & e >= 0, e^2, 0))
}))
ex$stage <- factor(ex$stage)
xs <- paste(colnames(X), collapse = " + ")
m0 <- glm(as.formula(paste("event ~ 0 + stage +", xs)), binomial, data = ex, weights = w,
          control = glm.control(epsilon = 1e-14, maxit = 100))
m1 <- glm(as.formula(paste("event ~ 0 + stage +", xs, "+ z1 + z2 + z3 + z4")), binomial, data = ex, weights = w,
          control = glm.control(epsilon = 1e-14, maxit = 100))
rao <- anova(m0, m1, test = "Rao")
cprob_cr <- function(e) { h1 <- plogis(e[, 1]); h2 <- plogis(e[, 2]); cbind(h1, (1 - h1) * h2, (1 - h1) * (1 - h2)) }
cat("## continuation-ratio logit\n")
print(c(statistic = rao$Rao[2], df = rao$Df[2], p = rao[["Pr(>Chi)"]][2]))
print(stats(cprob_cr(ceta)))

# Deviance and Pearson chi-square over the 24 covariate profiles (AGGREGATE)
# of the fits; the descending cumulative fit has the same values.
profile_gof <- function(P) {
  key <- interaction(h$Infl, h$Type, h$Cont, drop = TRUE)
  O <- as.matrix(aggregate(outer(y, 1:3, "==") * w, list(key), sum)[, -1])
  E <- rowSums(O) * as.matrix(aggregate(P, list(key), function(v) v[1])[, -1])
  c(deviance = 2 * sum(ifelse(O > 0, O * log(O / E), 0)), pearson = sum((O - E)^2 / E))
}
cat("## profiles\n")
print(profile_gof(t(sapply(1:n, function(i) cprob(c(fit$zeta, -coef(fit), rep(0, 4)), i, rep(0, 4))))))
print(profile_gof(Pm))
print(profile_gof(cprob_cr(ceta)))
