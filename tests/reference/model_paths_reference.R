# Reference values of tests/programs/test_model_paths.cpp. Run from the
# source tree: Rscript tests/reference/model_paths_reference.R

# ---- noint: score statistics of selection without intercepts ----
# Score chi-squares of forward selection for generalized logits without
# intercepts (reference level bwtc=3): each candidate's statistic is
# U' I^-1 U at the fit of the current model, with U and I the multinomial
# score and information of every parameter in and out of the model.
d <- read.csv("tests/programs/data/model_paths_bw.csv")
y <- d$bwtc
X <- cbind(lwt = d$lwt, smoke = d$smoke, ht = d$ht,
           raceblack = as.numeric(d$race == "black"), raceother = as.numeric(d$race == "other"))
# Parameters ordered function 1 then function 2 within each column.
derivs <- function(B, cols) {
  Z <- X[, cols, drop = FALSE]; q <- ncol(Z)
  eta <- cbind(Z %*% B[, 1], Z %*% B[, 2], 0)
  P <- exp(eta - apply(eta, 1, max)); P <- P / rowSums(P)
  Y <- cbind(y == 1, y == 2, y == 3) * 1
  g <- as.vector(t(cbind(t(Z) %*% (Y[, 1] - P[, 1]), t(Z) %*% (Y[, 2] - P[, 2]))))
  I <- matrix(0, 2 * q, 2 * q)
  for (i in seq_len(nrow(Z))) {
    W <- diag(P[i, 1:2]) - tcrossprod(P[i, 1:2])
    I <- I + kronecker(tcrossprod(Z[i, ]), W)
  }
  list(g = g, I = I)
}
fit <- function(cols) {
  B <- matrix(0, length(cols), 2)
  if (length(cols) == 0) return(B)
  for (it in 1:50) {
    D <- derivs(B, cols)
    step <- solve(D$I, D$g)
    B <- B + t(matrix(step, 2))
    if (max(abs(step)) < 1e-12) break
  }
  B
}
score <- function(inmodel, cand) {
  B <- fit(inmodel)
  cols <- c(inmodel, cand)
  Bfull <- rbind(B, matrix(0, length(cand), 2))
  D <- derivs(Bfull, cols)
  sum(D$g * solve(D$I, D$g))
}
r <- function(x) formatC(x, digits = 10, format = "g")
cat("step 0, smoke:", r(score(character(0), "smoke")), "\n")
cat("step 0, lwt:", r(score(character(0), "lwt")), "\n")
cat("step 0, residual lwt smoke:", r(score(character(0), c("lwt", "smoke"))), "\n")
cat("step 1, smoke | lwt:", r(score("lwt", "smoke")), "\n")
cat("step 0, race:", r(score(character(0), c("raceblack", "raceother"))), "\n")
cat("step 2, race | lwt smoke:", r(score(c("lwt", "smoke"), c("raceblack", "raceother"))), "\n")
cat("step 3, ht | lwt smoke race:", r(score(c("lwt", "smoke", "raceblack", "raceother"), "ht")), "\n")

# Continuation-ratio logits without intercepts (best subsets, one slope per
# column): every conditional probability is 1/2 at 0, and the model splits
# into binary stages "Y = s given Y >= s", s = 1, 2.
st <- do.call(rbind, lapply(seq_along(y), function(i)
  data.frame(i = i, s = 1:min(y[i], 2), out = as.numeric(y[i] == 1:min(y[i], 2)))))
cr <- function(cols) {
  Z <- as.matrix(d[st$i, cols, drop = FALSE])
  g <- colSums(Z * (st$out - 0.5)); I <- crossprod(Z) / 4
  sum(g * solve(I, g))
}
for (cols in list("lwt", "smoke", "ht", c("lwt", "smoke"), c("lwt", "ht"), c("smoke", "ht"), c("lwt", "smoke", "ht")))
  cat("crlogit subsets,", paste(cols, collapse = " "), ":", r(cr(cols)), "\n")

# ---- offset: an offset of -800 on one event (model_paths_offset.csv) ----
# Newton's method on the exact log likelihood from 0 (glm's deviance clamps
# the probabilities; the estimates agree with glm(start = 0)). The
# complementary log-log tail log(1 - exp(-exp(eta))) is taken as eta for
# eta < -30.
library(numDeriv)
o <- read.csv("tests/programs/data/model_paths_offset.csv")
log_p <- list(
  logit = function(eta, event) ifelse(event, plogis(eta, log.p = TRUE), plogis(eta, lower.tail = FALSE, log.p = TRUE)),
  cloglog = function(eta, event) ifelse(event, ifelse(eta < -30, eta - exp(eta) / 2, log(-expm1(-exp(pmax(eta, -30))))),
                                        -exp(eta)))
for (link in names(log_p)) {
  nll <- function(b) { if (length(b) == 1) b <- c(b, 0); eta <- b[1] + b[2] * o$x + o$off; -sum(log_p[[link]](eta, o$y == 1)) }
  newton <- function(b) { for (i in 1:60) { s <- solve(hessian(nll, b), grad(nll, b)); b <- b - s; if (max(abs(s)) < 1e-13) break }; b }
  b <- newton(c(0, 0)); a <- newton(0)
  cat(link, ": intercept, x", r(b[1]), r(b[2]), " -2 log L", r(2 * nll(b)), " intercept only", r(a), r(2 * nll(a)), "\n")
}

# ---- estimate: a polynomial crossed with a CLASS variable ----
# effect pa = polynomial(age / degree=2); class smoke / param=ref (reference
# level 1, so the indicator is s0 = 1 - smoke).
b <- read.csv("tests/programs/data/model_paths_bw.csv")
b$s0 <- 1 - b$smoke
g <- glm(low ~ age + I(age^2) + s0 + age:s0 + I(age^2):s0, binomial, data = b,
         control = glm.control(epsilon = 1e-14, maxit = 50))
est <- function(L) cat(r(sum(L * coef(g))), r(sqrt(drop(t(L) %*% vcov(g) %*% L))), "\n")
cat("estimate intercept 1 pa 25 smoke 1 pa*smoke 25 625: "); est(c(1, 25, 625, 1, 25, 625))
cat("estimate pa*smoke 25 (the first column only): "); est(c(0, 0, 0, 0, 25, 0))
