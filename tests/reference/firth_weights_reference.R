# Expected values of tests/programs/test_firth_weights.cpp: Firth's penalised
# fits with weights of every scale, and the profile-likelihood limits of the
# penalised likelihood, computed here directly from the definitions.
#
# Data (written or read here):
#   endo  tests/programs/data/firth_weights_endometrial.csv: the endometrial
#         data (HG ~ NV + PI + EH) with weights drawn from 1-4;
#   sep   tests/programs/data/firth_separated_units.csv (y ~ x + z, almost
#         separated) with weights drawn from 1-4 (seed 29), written to
#         tests/programs/data/firth_weights_separated.csv.
# Each fit multiplies the weights by 10^k.
#
# Penalised -2 log L = -2 (sum w log P(y) + 1/2 log det I), I = X' diag(w W) X
# with W the expected weight f^2 / (F (1 - F)) ("expected": Fisher scoring)
# or the second derivative of -log P(y) in eta ("observed": Newton-Raphson);
# the observed weights are checked against numDeriv's Hessian of log L, and
# the score (the gradient, with dW/deta by a five-point difference) against
# numDeriv's gradient of the penalised -2 log L.
# The optimum: nlminb from several starts, then Newton steps on the score
# (its Jacobian by numDeriv) to a root. The intercept-only value: the same
# objective with the slopes held at 0, minimised over the intercept. The
# profile limits: the first value of b_j, going out from the estimate, where
# the profile min over the other parameters of the penalised -2 log L
# reaches its minimum plus the 95% chi-square quantile with 1 df, the
# profile followed from the estimate on a grid of an eighth of a standard
# error (each minimisation starts at the last one's minimum: the valley
# that holds the estimate) and the crossing refined by uniroot. Where the
# smallest of the minima from the estimate itself and from every start
# found on the way (another valley) gives another limit, an "any" line
# names it (parameter position, limit).
# Run from the source root:
#   Rscript tests/reference/firth_weights_reference.R > tests/reference/firth_weights_reference.out
suppressMessages(library(numDeriv))

links <- list(
  logit = list(lF = function(e) plogis(e, log.p = TRUE), lS = function(e) plogis(e, lower.tail = FALSE, log.p = TRUE),
               lf = function(e) dlogis(e, log = TRUE), l1 = function(e) 1 - 2 * plogis(e)),
  probit = list(lF = function(e) pnorm(e, log.p = TRUE), lS = function(e) pnorm(e, lower.tail = FALSE, log.p = TRUE),
                lf = function(e) dnorm(e, log = TRUE), l1 = function(e) -e),
  cloglog = list(lF = function(e) log(-expm1(-exp(e))), lS = function(e) -exp(e),
                 lf = function(e) e - exp(e), l1 = function(e) 1 - exp(e)))

# Weight of x x' in the information of one observation.
info_weight <- function(L, eta, y, observed) {
  A <- exp(L$lf(eta) - L$lF(eta))  # f / F
  B <- exp(L$lf(eta) - L$lS(eta))  # f / (1 - F)
  if (!observed) return(A * B)
  ifelse(y == 1, A * (A - L$l1(eta)), B * (B + L$l1(eta)))
}

make_objective <- function(X, y, w, L, observed) {
  loglik <- function(b) { eta <- as.vector(X %*% b); sum(w * ifelse(y == 1, L$lF(eta), L$lS(eta))) }
  weight <- function(eta) info_weight(L, eta, y, observed)
  pen <- function(b) {
    eta <- as.vector(X %*% b)
    -2 * (loglik(b) + 0.5 * as.numeric(determinant(crossprod(X, X * (w * weight(eta))))$modulus))
  }
  # Gradient of pen: the score of log L, and 1/2 tr(I^-1 dI/db_j) =
  # 1/2 sum w W'(eta) x_j x'I^-1 x, W' by a five-point difference.
  score <- function(b) {
    eta <- as.vector(X %*% b)
    A <- exp(L$lf(eta) - L$lF(eta)); B <- exp(L$lf(eta) - L$lS(eta))
    h <- 1e-3 * pmax(1, abs(eta))
    W1 <- (8 * (weight(eta + h) - weight(eta - h)) - (weight(eta + 2 * h) - weight(eta - 2 * h))) / (12 * h)
    I <- crossprod(X, X * (w * weight(eta)))
    lev <- rowSums((X %*% solve(I)) * X)
    -2 * as.vector(crossprod(X, w * ifelse(y == 1, A, -B) + 0.5 * w * W1 * lev))
  }
  list(loglik = loglik, pen = pen, score = score)
}

# The observed weights are those of -d2 log L, and the score is the
# gradient of the penalised -2 log L.
check_derivatives <- function(X, y, w, L) {
  b <- c(0.3, rep(0.1, ncol(X) - 1)) / apply(abs(X), 2, max)
  eta <- as.vector(X %*% b)
  mine <- crossprod(X, X * (w * info_weight(L, eta, y, TRUE)))
  num <- -hessian(make_objective(X, y, w, L, TRUE)$loglik, b)
  stopifnot(max(abs(mine - num)) < 1e-6 * max(abs(num)))
  for (observed in c(FALSE, TRUE)) {
    o <- make_objective(X, y, w, L, observed)
    stopifnot(max(abs(o$score(b) - grad(o$pen, b))) < 1e-6 * max(abs(o$score(b))))
  }
}

# A root of the score by Newton steps from b (the Jacobian by numDeriv);
# `fix` holds some coordinates at their values.
solve_score <- function(o, b, fix = integer(0)) {
  free <- setdiff(seq_along(b), fix)
  s <- function(r) { v <- b; v[free] <- r; o$score(v)[free] }
  r <- b[free]
  for (i in 1:30) {
    d <- tryCatch(solve(jacobian(s, r), s(r)), error = function(e) NULL)
    if (is.null(d)) break
    r <- r - d
    if (max(abs(d)) <= 1e-14 * (1 + max(abs(r)))) break
  }
  b[free] <- r
  b
}

minimise <- function(o, start, fix = integer(0), at = start[[1]]) {
  free <- setdiff(seq_along(at), fix)
  f <- function(r) { v <- at; v[free] <- r; o$pen(v) }
  g <- function(r) { v <- at; v[free] <- r; o$score(v)[free] }
  best <- NULL
  for (s in start) {
    q <- nlminb(s, f, g, control = list(eval.max = 1e4, iter.max = 1e4, rel.tol = 1e-15))
    if (is.finite(q$objective) && (is.null(best) || q$objective < best$objective)) best <- q
  }
  v <- at; v[free] <- best$par
  v <- solve_score(o, v, fix)
  list(par = v, value = o$pen(v))
}

optimum <- function(o, starts) minimise(o, starts)

intercept_only <- function(o, p) {
  a <- optimize(function(a) o$pen(c(a, rep(0, p - 1))), c(-30, 30), tol = 1e-12)$minimum
  o$pen(minimise(o, list(a), fix = 2:p, at = c(a, rep(0, p - 1)))$par)
}

# Profile limit of b_j on side s (-1 lower, +1 upper), along the valley of
# the profile that holds the estimate (continuation from it: each value's
# minimisation starts at the last one's minimum), or, with `any_valley`,
# the smallest of the minima from every start found so far and from the
# estimate itself.
profile_limit <- function(o, opt, j, side, any_valley = FALSE) {
  b0 <- opt$par; crit <- opt$value + qchisq(0.95, 1)
  se <- sqrt(diag(solve(jacobian(o$score, b0) / 2)))[j]
  inner <- function(v, starts) {
    fits <- lapply(starts, function(s) tryCatch(minimise(o, list(s[-j]), fix = j, at = replace(s, j, v)),
                                                 error = function(e) list(par = s, value = Inf)))
    fits[[which.min(sapply(fits, `[[`, "value"))]]
  }
  step <- se / 8
  v_prev <- b0[j]; starts <- list(b0)
  for (i in 1:4000) {
    v <- b0[j] + side * i * step
    at <- inner(v, if (any_valley) c(list(b0), starts) else starts)
    if (at$value > crit) {
      h <- function(u) inner(u, starts)$value - crit
      return(uniroot(h, sort(c(v_prev, v)), tol = 1e-11)$root)
    }
    starts <- if (any_valley) unique(c(starts, list(at$par))) else list(at$par)
    v_prev <- v
  }
  NA
}

fmt <- function(v) paste(sprintf("%.10g", v), collapse = " ")

endo <- read.csv("tests/programs/data/firth_weights_endometrial.csv")
sep <- read.csv("tests/programs/data/firth_separated_units.csv")
set.seed(29)
sep$w <- round(runif(nrow(sep), 1, 4), 2)
write.csv(sep, "tests/programs/data/firth_weights_separated.csv", row.names = FALSE, quote = FALSE)
sets <- list(endo = list(X = cbind(1, endo$NV, endo$PI, endo$EH), y = endo$HG, w = endo$w),
             sep = list(X = cbind(1, sep$x, sep$z), y = sep$y, w = sep$w))
for (l in c("logit", "probit", "cloglog")) check_derivatives(sets$endo$X, sets$endo$y, sets$endo$w, links[[l]])

# Optima: both data sets, logit and probit, expected information.
cat("# opt data link k: estimates, penalised -2 log L, intercept-only penalised -2 log L, se: standard errors\n")
for (data in c("endo", "sep")) {
  s <- sets[[data]]; p <- ncol(s$X)
  for (l in c("logit", "probit")) for (k in c(-4, -3, -2, -1, 0, 2)) {
    o <- make_objective(s$X, s$y, s$w * 10^k, links[[l]], FALSE)
    b <- optimum(o, list(rep(0, p), c(-1, 1, rep(0, p - 2)), c(1, rep(0.5, p - 1)), c(-2, rep(0.3, p - 1))))
    # Standard errors from the inverse of the (expected) information.
    eta <- as.vector(s$X %*% b$par)
    se <- sqrt(diag(solve(crossprod(s$X, s$X * (s$w * 10^k * info_weight(links[[l]], eta, s$y, FALSE))))))
    cat("opt", data, l, k, fmt(b$par), fmt(b$value), fmt(intercept_only(o, p)), "se", fmt(se), "\n")
  }
}

# Profile limits: endo, the three links, both informations; "pl" along the
# valley that holds the estimate, "any" where the smallest minimum from any
# start found on the way gives another limit.
cat("# pl link information k: estimates, then lower and upper limit of each parameter\n")
s <- sets$endo
for (l in c("logit", "probit", "cloglog")) for (info in c("expected", "observed")) {
  if (l == "logit" && info == "observed") next
  for (k in c(-2, 0, 2)) {
    o <- make_objective(s$X, s$y, s$w * 10^k, links[[l]], info == "observed")
    b <- optimum(o, list(c(0, 0, 0, 0), c(-1, 1, 0, 0), c(1, 2, 0, -1), c(0.2, 0.5, 0, -0.3)))
    lim <- unlist(lapply(1:4, function(j) c(profile_limit(o, b, j, -1), profile_limit(o, b, j, 1))))
    cat("pl", l, info, k, fmt(b$par), "|", fmt(lim), "\n")
    if (k == -2) {
      any <- unlist(lapply(1:4, function(j) c(profile_limit(o, b, j, -1, TRUE), profile_limit(o, b, j, 1, TRUE))))
      differ <- which(abs(any - lim) > 1e-6 * abs(lim))
      if (length(differ)) cat("any", l, info, k, paste(differ, sprintf("%.10g", any[differ]), collapse = ", "), "\n")
    }
  }
}
