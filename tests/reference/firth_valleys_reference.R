# Expected values of the FirthValleys test (tests/programs/test_firth_valleys.cpp):
# profile-likelihood limits of Firth's penalised likelihood on four small
# separated data sets, where the penalised profile has more than one valley.
#
# Data: tests/programs/data/firth_valleys.csv, four sets (column `set`) of
# y ~ x + z with y = 1 exactly where x is large (set 1: 10 rows, y = 1 for
# x > 5.5, z alternating; sets 2-4: 18, 20 and 22 rows).
#
# Penalised log L* = sum log P(y) + 1/2 log det I, I = X' diag(W) X with W
# the expected weight f^2 / (F (1 - F)) ("expected": Fisher scoring) or the
# second derivative of -log P(y) in eta ("observed": Newton-Raphson), under
# the logit, probit and complementary log-log links (for the logit both are
# one). The optimum: nlminb from several starts, polished by Newton steps
# on numDeriv's gradient and Hessian.
#
# The limits are those of the global profile: for a value t of b_j,
# P(t) = 2 (max log L* - max over the other two parameters of log L*),
# the inner maximum taken over the whole plane: the best of a grid of
# 121 x 121 points spanning 60 standard errors either way from the
# estimate, refined by nlminb from the best 6 grid points, from the
# estimate moved to b_j = t and from the last inner maximum found.
# Each limit is the root of P(t) = qchisq(0.95, 1) found going out from the
# estimate in quarter-standard-error steps, refined by uniroot; a "beyond"
# line would name, per limit, the first value up to 40 standard errors past
# it (in steps of 2) where P falls below the level again (there are none).
# Also printed: the sample standard deviation of x per set, for the odds
# ratios per standard deviation (UNITS x = SD). The cases run on 3 cores
# (CORES=n for another number); CASES=i,j,... runs only those of the 20
# (set by set, then logit, probit and complementary log-log, expected
# before observed information). The output beside this script joins two
# runs: all cases, then CASES= those whose inner search had stopped on a
# value with no finite start before the guard for it was added.
# Run from the source root (some minutes):
#   Rscript tests/reference/firth_valleys_reference.R > tests/reference/firth_valleys_reference.out
suppressMessages(library(numDeriv))
options(warn = -1)

links <- list(
  logit = list(lF = function(e) plogis(e, log.p = TRUE), lS = function(e) plogis(e, lower.tail = FALSE, log.p = TRUE),
               lf = function(e) dlogis(e, log = TRUE), l1 = function(e) 1 - 2 * plogis(e)),
  probit = list(lF = function(e) pnorm(e, log.p = TRUE), lS = function(e) pnorm(e, lower.tail = FALSE, log.p = TRUE),
                lf = function(e) dnorm(e, log = TRUE), l1 = function(e) -e),
  cloglog = list(lF = function(e) log(-expm1(-exp(e))), lS = function(e) -exp(e),
                 lf = function(e) e - exp(e), l1 = function(e) 1 - exp(e)))

# Weight of x x' in the information of one observation (eta may be a matrix
# of columns of linear predictors, y recycled down each column).
info_weight <- function(L, eta, y, observed) {
  A <- exp(L$lf(eta) - L$lF(eta))  # f / F
  B <- exp(L$lf(eta) - L$lS(eta))  # f / (1 - F)
  if (!observed) return(A * B)
  W <- B * (B + L$l1(eta))
  event <- rep_len(y == 1, length(W))
  W[event] <- (A * (A - L$l1(eta)))[event]
  W
}

# -log L* at the columns of B (3 x G), all at once.
neg_penalised <- function(X, y, L, observed, B) {
  E <- X %*% B
  M <- L$lS(E)
  M[y == 1, ] <- L$lF(E)[y == 1, , drop = FALSE]
  ll <- colSums(M)
  W <- info_weight(L, E, y, observed)
  m <- function(a, b) colSums(W * (X[, a] * X[, b]))
  i11 <- m(1, 1); i12 <- m(1, 2); i13 <- m(1, 3); i22 <- m(2, 2); i23 <- m(2, 3); i33 <- m(3, 3)
  det <- i11 * (i22 * i33 - i23^2) - i12 * (i12 * i33 - i23 * i13) + i13 * (i12 * i23 - i22 * i13)
  v <- -(ll + 0.5 * log(det))
  v[!is.finite(v) | det <= 0] <- Inf
  v
}

polish <- function(f, b) {
  for (i in 1:30) {
    d <- tryCatch(solve(hessian(f, b), grad(f, b)), error = function(e) NULL)
    if (is.null(d) || !all(is.finite(d))) break
    t <- 1
    while (t > 1e-4 && !(f(b - t * d) <= f(b))) t <- t / 2
    if (!(f(b - t * d) <= f(b))) break
    b <- b - t * d
    if (max(abs(t * d)) <= 1e-13 * (1 + max(abs(b)))) break
  }
  b
}

fit <- function(X, y, L, observed) {
  f <- function(b) neg_penalised(X, y, L, observed, matrix(b, ncol = 1))
  best <- NULL
  for (s in list(c(0, 0, 0), c(-1, 0.5, 0), c(-3, 0.5, 0.5), c(1, 1, 0))) {
    q <- nlminb(s, f, control = list(eval.max = 1e4, iter.max = 1e4, rel.tol = 1e-15))
    if (is.null(best) || q$objective < best$objective) best <- q
  }
  b <- polish(f, best$par)
  list(b = b, value = f(b), se = sqrt(diag(solve(hessian(f, b)))), f = f,
       I = function(b) crossprod(X, X * info_weight(L, as.vector(X %*% b), y, observed)))
}

# The global profile statistic of b_j at t; `memo` keeps the last inner
# maximum as a start for the next value.
profile_statistic <- function(o, X, y, L, observed, j, t, memo) {
  other <- setdiff(1:3, j)
  steps <- seq(-60, 60, 1)
  grid <- as.matrix(expand.grid(steps, steps))
  B <- matrix(0, 3, nrow(grid))
  B[j, ] <- t
  B[other[1], ] <- o$b[other[1]] + grid[, 1] * o$se[other[1]]
  B[other[2], ] <- o$b[other[2]] + grid[, 2] * o$se[other[2]]
  v <- neg_penalised(X, y, L, observed, B)
  starts <- lapply(order(v)[1:6], function(k) B[other, k])
  starts <- c(starts, list(o$b[other]))
  if (!is.null(memo$last)) starts <- c(starts, list(memo$last))
  g <- function(r) { b <- numeric(3); b[j] <- t; b[other] <- r; o$f(b) }
  best <- NULL
  for (s in starts) {
    q <- nlminb(s, g, control = list(eval.max = 1e4, iter.max = 1e4, rel.tol = 1e-15))
    if (is.finite(q$objective) && (is.null(best) || q$objective < best$objective)) best <- q
  }
  # No finite value from any start: far beyond the level.
  if (is.null(best)) return(1e10)
  r <- polish(g, best$par)
  memo$last <- r
  2 * (g(r) - o$value)
}

profile_limit <- function(o, X, y, L, observed, j, side) {
  q <- qchisq(0.95, 1); memo <- new.env()
  P <- function(t) profile_statistic(o, X, y, L, observed, j, t, memo) - q
  se <- o$se[j]; prev <- o$b[j]
  for (i in 1:400) {
    t <- o$b[j] + side * i * se / 4
    if (P(t) > 0) {
      root <- uniroot(P, sort(c(prev, t)), tol = 1e-12 * max(1, abs(t)))$root
      far <- root + side * se * seq(2, 40, 2)
      dips <- far[sapply(far, P) < 0]
      return(c(root, if (length(dips)) dips[1] else NA))
    }
    prev <- t
  }
  NA
}

fmt <- function(v) paste(sprintf("%.10g", v), collapse = " ")

data <- read.csv("tests/programs/data/firth_valleys.csv")
cat("# sd set: sample standard deviation of x\n")
for (s in 1:4) cat("sd", s, fmt(sd(data$x[data$set == s])), "\n")
cat("# pl set link information: estimates, penalised -2 log L, then lower and upper limit of Intercept, x, z\n")
cases <- expand.grid(info = c("expected", "observed"), link = c("logit", "probit", "cloglog"), set = 1:4,
                     stringsAsFactors = FALSE)
cases <- cases[!(cases$link == "logit" & cases$info == "observed"), ]
rownames(cases) <- NULL
if (nzchar(Sys.getenv("CASES"))) cases <- cases[as.integer(strsplit(Sys.getenv("CASES"), ",")[[1]]), ]
lines <- parallel::mclapply(seq_len(nrow(cases)), function(k) {
  s <- cases$set[k]; l <- cases$link[k]; observed <- cases$info[k] == "observed"
  d <- data[data$set == s, ]
  X <- cbind(1, d$x, d$z); y <- d$y
  o <- fit(X, y, links[[l]], observed)
  lim <- lapply(1:3, function(j) lapply(c(-1, 1), function(side) profile_limit(o, X, y, links[[l]], observed, j, side)))
  roots <- unlist(lapply(lim, function(a) sapply(a, `[`, 1)))
  dips <- unlist(lapply(lim, function(a) sapply(a, `[`, 2)))
  out <- paste("pl", s, l, cases$info[k], fmt(o$b), fmt(2 * o$value), "|", fmt(roots), "\n")
  if (any(!is.na(dips))) out <- paste0(out, "beyond ", s, " ", l, " ", cases$info[k], " ", fmt(dips), "\n")
  out
}, mc.cores = as.integer(Sys.getenv("CORES", "3")))
cat(unlist(lines), sep = "")
