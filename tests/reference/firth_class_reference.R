# Firth's penalised logistic regression of y on a CLASS g and x in each BY
# group k of tests/programs/data/firth_class.csv (group 1: level c has only
# events), with 95% profile-penalised-likelihood limits of the odds ratios of
# g against its first level (a) and its last (c), and of x: the outermost t
# where the profile, maximised over the other parameters from twelve starts,
# falls by the level.
# Run: Rscript tests/reference/firth_class_reference.R > tests/reference/firth_class_reference.out
suppressMessages(library(brglm2))
d <- read.csv("tests/programs/data/firth_class.csv")
pl <- function(b, X, y) {
  eta <- drop(X %*% b); w <- plogis(eta) * plogis(-eta)
  sum(y * plogis(eta, log.p = TRUE) + (1 - y) * plogis(-eta, log.p = TRUE)) +
    0.5 * determinant(crossprod(X * sqrt(w)))$modulus[1]
}
for (k in 1:2) for (reference in c("a", "c")) {
  s <- d[d$k == k, ]
  s$g <- relevel(factor(s$g, levels = c("a", "b", "c")), reference)
  X <- model.matrix(~ g + x, s); y <- s$y
  f <- glm(y ~ g + x, data = s, family = binomial, method = "brglmFit", type = "AS_mean")
  b <- coef(f); top <- pl(b, X, y); q <- qchisq(0.95, 1) / 2
  prof <- function(j, t) {
    set.seed(1); best <- -Inf
    for (st in 1:12) {
      z0 <- b[-j] + if (st > 1) rnorm(length(b) - 1, sd = 3) else 0
      o <- optim(z0, function(z) { bb <- numeric(length(b)); bb[j] <- t; bb[-j] <- z; -pl(bb, X, y) },
                 method = "BFGS", control = list(maxit = 2000, reltol = 1e-14))
      best <- max(best, -o$value)
    }
    top - best - q
  }
  for (j in 2:4) {
    lo <- uniroot(function(t) prof(j, t), c(b[j] - 15, b[j]), tol = 1e-10)$root
    hi <- uniroot(function(t) prof(j, t), c(b[j], b[j] + 15), tol = 1e-10)$root
    cat(sprintf("k=%d ref=%s %s %.9g %.9g %.9g\n", k, reference, names(b)[j], exp(b[j]), exp(lo), exp(hi)))
  }
}
