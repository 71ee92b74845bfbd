# Expected values of tests/programs/test_units_fit.cpp (FirthUnits): Firth's
# penalised fits at the first units, from brglm2 (type = "AS_mean" for the
# logit link, "MPL_Jeffreys" for the probit link), on
#   pima  examples/pima.csv, diabetic ~ ped + npreg (the test rescales ped);
#   sep   60 rows whose y is almost separated by x and z (the test rescales
#         both), written to tests/programs/data/firth_separated_units.csv.
# Penalised -2 log L = -2 (log L + 1/2 log det I), I the expected
# information X'WX. The intercept-only row: the intercept that maximises the
# same penalised likelihood with the slopes held at 0 (the determinant over
# every column of the model); LR = its penalised -2 log L less the model's.
# The fit through the optimisation bridge works with the observed
# information (the bridge's Hessian), which under the probit link differs
# from the expected one: its penalty takes the determinant of the observed
# information, and its standard errors come from it ("observed" rows,
# maximised here by optim and Newton steps on numDeriv's derivatives).
# Run from the source root:
#   Rscript tests/reference/firth_units_reference.R > tests/reference/firth_units_reference.out
suppressMessages({library(brglm2); library(numDeriv)})
set.seed(7)
n <- 60
x <- round(runif(n, 0, 10), 2)
z <- round(rnorm(n), 3)
sep <- data.frame(y = as.integer(x + 0.3 * z > 5), x, z)
write.csv(sep, "tests/programs/data/firth_separated_units.csv", row.names = FALSE, quote = FALSE)
pima <- read.csv("examples/pima.csv")
pima <- data.frame(y = pima$diabetic, ped = pima$ped, npreg = pima$npreg)
f <- function(v) sprintf("%.12g", v)
penalised <- function(X, y, eta, link, observed = FALSE) {
  eta <- as.numeric(eta); mu <- link$linkinv(eta); W <- link$mu.eta(eta)^2 / (mu * (1 - mu))
  if (observed) W <- observed_weight(y, eta)
  ll <- sum(y * pnorm(eta, log.p = TRUE) + (1 - y) * pnorm(eta, lower.tail = FALSE, log.p = TRUE))
  if (link$link == "logit") ll <- sum(y * log(mu) + (1 - y) * log(1 - mu))
  -2 * (ll + 0.5 * as.numeric(determinant(crossprod(X, X * W))$modulus))
}
# Probit: the second derivative of -log P(y) in eta.
observed_weight <- function(y, eta) {
  f <- dnorm(eta); l1 <- f / pnorm(eta); l0 <- f / pnorm(eta, lower.tail = FALSE)
  ifelse(y == 1, l1 * (eta + l1), l0 * (l0 - eta))
}
for (data in c("pima", "sep")) {
  d <- get(data)
  form <- if (data == "pima") y ~ ped + npreg else y ~ x + z
  for (l in c("logit", "probit")) {
    link <- binomial(l)
    m <- glm(form, binomial(l), d, method = "brglmFit", type = if (l == "logit") "AS_mean" else "MPL_Jeffreys",
             epsilon = 1e-14, maxit = 500)
    X <- model.matrix(m)
    full <- penalised(X, d$y, X %*% coef(m), link)
    null <- optimize(function(a) penalised(X, d$y, rep(a, nrow(X)), link), c(-10, 10), tol = 1e-12)$objective
    cat(data, l, "converged", m$converged, "\n")
    cat(data, l, "est", f(coef(m)), "\n")
    cat(data, l, "se", f(sqrt(diag(vcov(m)))), "\n")
    cat(data, l, "m2logl", f(full), "null", f(null), "lr", f(null - full), "\n")
    if (l != "probit") next
    objective <- function(b) penalised(X, d$y, X %*% b, link, TRUE)
    b <- optim(coef(m), objective, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))$par
    for (i in 1:20) b <- b - solve(hessian(objective, b), grad(objective, b))
    full <- objective(b)
    null <- optimize(function(a) penalised(X, d$y, rep(a, nrow(X)), link, TRUE), c(-10, 10), tol = 1e-12)$objective
    se <- sqrt(diag(solve(crossprod(X, X * observed_weight(d$y, as.numeric(X %*% b))))))
    cat(data, l, "observed est", f(b), "\n")
    cat(data, l, "observed se", f(se), "\n")
    cat(data, l, "observed m2logl", f(full), "null", f(null), "lr", f(null - full), "\n")
  }
}
