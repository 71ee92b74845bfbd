# Expected values of tests/programs/test_far_offset.cpp: cumulative models
# of abn on hp100 with one offset of -800 (off1.csv), fitted with the exact
# log-likelihood, every log probability on the log scale (the middle
# category as the difference of two lower tails, or of two upper tails
# above 0). Estimates, standard errors (inverse numerical Hessian) and
# -2 log L for the logit, probit and complementary log-log links.
# Run from the source root: Rscript tests/reference/cumulative_far_offset_reference.R
suppressMessages(library(numDeriv))
d <- read.csv("tests/programs/data/off1.csv")
y <- d$abn; x <- d$hp100; o <- d$off
links <- list(
  logit = list(lower = function(z) plogis(z, log.p = TRUE),
               upper = function(z) plogis(z, lower.tail = FALSE, log.p = TRUE)),
  probit = list(lower = function(z) pnorm(z, log.p = TRUE),
                upper = function(z) pnorm(z, lower.tail = FALSE, log.p = TRUE)),
  # log(1 - exp(-exp(z))) is z - exp(z)/2 to double precision below -30.
  cloglog = list(lower = function(z) ifelse(z < -30, z - exp(z) / 2, log(-expm1(-exp(z)))),
                 upper = function(z) -exp(z)))
starts <- list(logit = c(0, 1, 0), probit = c(-9, 36, 5.7), cloglog = c(0, 1, 0))
for (name in names(links)) {
  L <- links[[name]]
  mid <- function(a, b) ifelse(a > 0, L$upper(a) + log1p(-exp(L$upper(b) - L$upper(a))),
                               L$lower(b) + log1p(-exp(L$lower(a) - L$lower(b))))
  nll <- function(p) {
    if (p[2] <= p[1]) return(1e300)
    s <- o + p[3] * x
    -sum(ifelse(y == 0, L$lower(p[1] + s), ifelse(y == 2, L$upper(p[2] + s), mid(p[1] + s, p[2] + s))))
  }
  fit <- optim(starts[[name]], nll, method = "Nelder-Mead", control = list(maxit = 1e5, reltol = 1e-16))
  for (i in 1:5) fit <- optim(fit$par, nll, method = "Nelder-Mead", control = list(maxit = 1e5, reltol = 1e-16))
  p <- fit$par
  for (i in 1:8) p <- p - solve(hessian(nll, p), grad(nll, p))
  se <- sqrt(diag(solve(hessian(nll, p))))
  cat(sprintf("## %s: estimates %.10g %.10g %.10g se %.8g %.8g %.8g -2logL %.12g (gradient %.2g)\n", name,
              p[1], p[2], p[3], se[1], se[2], se[3], 2 * nll(p), max(abs(grad(nll, p)))))
}

# Standard errors of Fisher scoring: the inverse of the expected information
# sum_c (d pi_c)(d pi_c)' / pi_c at R's estimates, each product of two
# densities over a category probability formed on the log scale.
logdens <- list(logit = function(z) dlogis(z, log = TRUE), probit = function(z) dnorm(z, log = TRUE),
                cloglog = function(z) z - exp(z))
expected_se <- function(name, p) {
  L <- links[[name]]; ld <- logdens[[name]]
  info <- matrix(0, 3, 3)
  for (i in seq_along(y)) {
    s <- o[i] + p[3] * x[i]
    a <- p[1] + s; b <- p[2] + s
    lp <- c(L$lower(a), if (a > 0) L$upper(a) + log1p(-exp(L$upper(b) - L$upper(a)))
                         else L$lower(b) + log1p(-exp(L$lower(a) - L$lower(b))), L$upper(b))
    lf <- c(ld(a), ld(b))
    # d pi_c = sum_j m[c, j] f_j (e_j + x e_3), m the +1/-1 pattern of the cut points.
    m <- rbind(c(1, 0), c(-1, 1), c(0, -1))
    d <- cbind(c(1, 0, x[i]), c(0, 1, x[i]))
    for (cc in 1:3) for (j in 1:2) for (l in 1:2) if (m[cc, j] != 0 && m[cc, l] != 0)
      info <- info + m[cc, j] * m[cc, l] * exp(lf[j] + lf[l] - lp[cc]) * (d[, j] %o% d[, l])
  }
  sqrt(diag(solve(info)))
}
# (The probit fit, driven by the far observation, is checked under Newton-
# Raphson only.)
fisher <- list(logit = c(1.921888843, 4.507219427, -1.803930977), cloglog = c(1.138362397, 2.771817337, -1.407834068))
for (name in names(fisher)) cat(sprintf("## %s expected-information se %.8g %.8g %.8g\n", name,
                                        expected_se(name, fisher[[name]])[1], expected_se(name, fisher[[name]])[2],
                                        expected_se(name, fisher[[name]])[3]))

# Generalized logits (reference level 2) with the same offset on both
# logits: log p_c = eta_c - log(1 + e^eta_0 + e^eta_1), taken stably.
glogit_nll <- function(p) {
  e0 <- p[1] + o + p[3] * x; e1 <- p[2] + o + p[4] * x
  m <- pmax(0, e0, e1); lse <- m + log(exp(-m) + exp(e0 - m) + exp(e1 - m))
  -sum(ifelse(y == 0, e0, ifelse(y == 1, e1, 0)) - lse)
}
fit <- optim(c(0, 0, 0, 0), glogit_nll, method = "BFGS", control = list(maxit = 1e4, reltol = 1e-16))
p <- fit$par
for (i in 1:8) p <- p - solve(hessian(glogit_nll, p), grad(glogit_nll, p))
se <- sqrt(diag(solve(hessian(glogit_nll, p))))
cat(sprintf("## glogit: estimates %.10g %.10g %.10g %.10g se %.8g %.8g %.8g %.8g -2logL %.12g\n", p[1], p[2], p[3], p[4],
            se[1], se[2], se[3], se[4], 2 * glogit_nll(p)))

# Unequal slopes: P(Y <= j) = F(alpha_j + off + beta_j hp100), the same
# exact log-likelihood (standard errors of the observed information), for
# the logit and complementary log-log links.
for (name in c("logit", "cloglog")) {
  L <- links[[name]]
  mid <- function(a, b) ifelse(a > 0, L$upper(a) + log1p(-exp(L$upper(b) - L$upper(a))),
                               L$lower(b) + log1p(-exp(L$lower(a) - L$lower(b))))
  nll <- function(p) {
    a <- p[1] + o + p[3] * x; b <- p[2] + o + p[4] * x
    if (any(b <= a)) return(1e300)
    -sum(ifelse(y == 0, L$lower(a), ifelse(y == 2, L$upper(b), mid(a, b))))
  }
  fit <- optim(c(1, 3, -1, -1), nll, method = "Nelder-Mead", control = list(maxit = 1e5, reltol = 1e-16))
  for (i in 1:5) fit <- optim(fit$par, nll, method = "Nelder-Mead", control = list(maxit = 1e5, reltol = 1e-16))
  p <- fit$par
  for (i in 1:8) p <- p - solve(hessian(nll, p), grad(nll, p))
  se <- sqrt(diag(solve(hessian(nll, p))))
  cat(sprintf("## %s unequal slopes: estimates %.10g %.10g %.10g %.10g se %.8g %.8g %.8g %.8g -2logL %.12g (gradient %.2g)\n",
              name, p[1], p[2], p[3], p[4], se[1], se[2], se[3], se[4], 2 * nll(p), max(abs(grad(nll, p)))))
}
