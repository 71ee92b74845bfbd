# Reference values of the fit-assessment tests (tests/assessment): the
# association of predicted probabilities and observed responses and the
# score test of equal slopes. Run from this folder:
#   Rscript assessment_reference.R > assessment_reference.out
suppressMessages({library(MASS); library(numDeriv); library(pROC)})
options(digits = 12)

# ---- binary: low birth weight, exact pair counts ------------------------------
# The event is low = 0 (first ordered level); pairs are event/nonevent pairs,
# concordant when the event has the higher predicted event probability.
bw <- read.csv("../../examples/birthwt.csv")
bw$race <- factor(bw$race, levels = c("white", "black", "other"))
contrasts(bw$race) <- contr.sum(3)
fit <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw,
           control = glm.control(epsilon = 1e-14, maxit = 100))
pe <- 1 - fitted(fit)                     # P(low = 0)
ev <- pe[bw$low == 0]; ne <- pe[bw$low == 1]
d <- outer(ev, ne, "-")
eps <- 1.053671212772351e-8
assoc <- function(conc, disc, pairs, n) {
  tied <- pairs - conc - disc
  cstat <- (conc + tied / 2) / pairs
  cat(sprintf("concordant %.12g discordant %.12g tied %.12g pairs %.12g\n", 100 * conc / pairs,
              100 * disc / pairs, 100 * tied / pairs, pairs))
  cat(sprintf("somersD %.12g gamma %.12g taua %.12g c %.12g\n", 2 * (cstat - 0.5), (conc - disc) / (conc + disc),
              (conc - disc) / (n * (n - 1) / 2), cstat))
}
cat("## birthwt association\n")
assoc(sum(d > eps), sum(d < -eps), length(ev) * length(ne), nrow(bw))
cat(sprintf("pROC auc %.12g\n", as.numeric(auc(roc(bw$low, pe, levels = c(1, 0), direction = "<", quiet = TRUE)))))

# ---- events/trials: beetles, weighted pair counts -----------------------------
beetles <- data.frame(
  dose = c(1.6907, 1.7242, 1.7552, 1.7842, 1.8113, 1.8369, 1.8610, 1.8839),
  n = c(59, 60, 62, 56, 63, 59, 62, 60),
  killed = c(6, 13, 18, 28, 52, 53, 61, 60))
fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = beetles,
           control = glm.control(epsilon = 1e-14, maxit = 100))
p <- fitted(fit)
e <- beetles$killed; w <- beetles$n - beetles$killed
d <- outer(p, p, "-")
conc <- sum(outer(e, w) * (d > eps)); disc <- sum(outer(e, w) * (d < -eps))
cat("## beetles association\n")
assoc(conc, disc, sum(e) * sum(w), sum(beetles$n))

# ---- ordinal: housing, binned mean scores and the equal-slopes score test -----
# Model: P(Y <= j) = F(a_j + x'b); polr's zeta are a, its coefficients -b.
housing <- read.csv("../../examples/housing.csv")
for (v in c("Sat", "Infl", "Type", "Cont")) housing[[v]] <- factor(housing[[v]], levels = unique(housing[[v]]))
X <- model.matrix(~ Infl + Type + Cont, housing)[, -1]
y <- as.integer(housing$Sat) - 1          # ordered levels 0, 1, 2
wt <- housing$Freq
k <- 2
cdf <- list(logistic = plogis, probit = pnorm)

# Log likelihood of the model in which every response function has its own
# intercept and slopes: theta = (a_1, b_1, a_2, b_2).
loglik_unequal <- function(theta, F) {
  m <- ncol(X)
  eta <- sapply(0:(k - 1), function(j) theta[j * (m + 1) + 1] + X %*% theta[j * (m + 1) + 1 + seq_len(m)])
  cum <- cbind(0, F(eta), 1)
  sum(wt * log(cum[cbind(seq_along(y), y + 2)] - cum[cbind(seq_along(y), y + 1)]))
}
# Newton steps on the equal-slopes likelihood from polr's start, so that the
# estimates are converged well beyond polr's optimiser tolerance.
loglik_equal <- function(par, F) {
  m <- ncol(X)
  loglik_unequal(c(par[1], par[k + seq_len(m)], par[2], par[k + seq_len(m)]), F)
}
for (method in c("logistic", "probit")) {
  F <- cdf[[method]]
  pf <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, method = method)
  par <- c(pf$zeta, -coef(pf))
  for (it in 1:4) {
    g <- grad(function(q) loglik_equal(q, F), par)
    H <- hessian(function(q) loglik_equal(q, F), par)
    par <- par - solve(H, g)
  }
  m <- ncol(X)
  theta0 <- c(par[1], par[k + seq_len(m)], par[2], par[k + seq_len(m)])
  U <- grad(function(q) loglik_unequal(q, F), theta0)
  I <- -hessian(function(q) loglik_unequal(q, F), theta0)
  stat <- as.numeric(t(U) %*% solve(I, U))
  cat(sprintf("## housing %s equal slopes\n", method))
  cat(sprintf("estimates %s\n", paste(sprintf("%.12g", par), collapse = " ")))
  cat(sprintf("score %.12g df %d p %.12g\n", stat, m * (k - 1), pchisq(stat, m * (k - 1), lower.tail = FALSE)))

  # Association from 500 bins of the rounded mean score.
  eta <- sapply(0:(k - 1), function(j) par[j + 1] + X %*% par[k + seq_len(m)])
  cum <- cbind(F(eta), 1)
  probs <- cbind(cum[, 1], cum[, 2] - cum[, 1], 1 - cum[, 2])
  ms <- probs %*% (0:k)
  B <- 500; o <- 10^trunc(log10(B / k)) * 1e8
  ms <- floor(ms * o + 0.5) / o
  bin <- ifelse(ms == k, B - 1, floor(ms / k * B))
  conc <- 0; disc <- 0
  for (i in seq_along(y)) for (j in seq_along(y)) {
    if (y[i] > y[j] && bin[i] > bin[j]) conc <- conc + wt[i] * wt[j]
    if (y[i] > y[j] && bin[i] < bin[j]) disc <- disc + wt[i] * wt[j]
  }
  n <- sum(wt); nl <- tapply(wt, y, sum)
  cat(sprintf("## housing %s association\n", method))
  assoc(conc, disc, (n^2 - sum(nl^2)) / 2, n)
}
