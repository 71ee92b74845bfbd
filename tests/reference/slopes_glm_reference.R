# Models fitted with a CLASS variable under PARAM=GLM through the optimiser
# (adjacent-category logit, cumulative logit with unequal slopes): the
# estimates, linear predictors and Type 3 tests equal those of the full-rank
# codings (tests/programs/test_slopes_glm.cpp, program
# tests/programs/slopes_glm.vrel, data tests/programs/data/bw_links.csv
# written by selection_links_reference.R).
# Fits maximise the log likelihood (BFGS, then Newton steps on numDeriv
# derivatives); the Type 3 tests are Wald tests of the sum-coded (contr.sum)
# effect parameters with the inverse observed information, which is what
# the GLM coding's Type 3 hypotheses test; VGAM::vglm checks the fits.
# Run from this folder:
#   Rscript slopes_glm_reference.R > slopes_glm_reference.out
suppressMessages({library(numDeriv); library(VGAM)})
options(digits = 12)
d <- read.csv("../programs/data/bw_links.csv")
d$race <- factor(d$race, levels = c("black", "other", "white"))
Y <- outer(d$y3, 1:3, "==") * 1

probs <- list(
  alogit = function(eta) {   # log(p_j / p_{j+1}) = eta_j
    l2 <- eta[, 2]; l1 <- eta[, 1] + l2
    e <- cbind(exp(l1), exp(l2), 1); e / rowSums(e) },
  cumulative = function(eta) { F <- plogis(eta); cbind(F[, 1], F[, 2] - F[, 1], 1 - F[, 2]) })

# theta: the two intercepts, then per column of X one slope (equal) or two
# (the columns named in `unequal`, function 1 then 2).
make_eta <- function(theta, X, unequal) {
  eta <- matrix(theta[1:2], nrow(X), 2, byrow = TRUE); at <- 3
  for (j in seq_len(ncol(X))) {
    if (j %in% unequal) { eta <- eta + cbind(theta[at] * X[, j], theta[at + 1] * X[, j]); at <- at + 2 }
    else { eta <- eta + theta[at] * X[, j]; at <- at + 1 }
  }
  eta
}
fit <- function(model, X, unequal = integer()) {
  f <- function(t) sum(Y * log(probs[[model]](make_eta(t, X, unequal))))
  n <- 2 + ncol(X) + length(unequal)
  o <- optim(c(-0.5, 0.5, rep(0, n - 2)), function(t) -f(t), method = "BFGS", control = list(reltol = 1e-16, maxit = 10000))
  theta <- o$par
  for (i in 1:6) theta <- theta + solve(-hessian(f, theta), grad(f, theta))
  list(theta = theta, V = solve(-hessian(f, theta)), neg2 = -2 * f(theta))
}
# Parameter positions of the columns whose names match `pattern`.
positions <- function(X, unequal, pattern) {
  at <- 3; out <- integer()
  for (j in seq_len(ncol(X))) {
    w <- if (j %in% unequal) 2 else 1
    if (grepl(pattern, colnames(X)[j])) out <- c(out, at:(at + w - 1))
    at <- at + w
  }
  out
}
wald <- function(r, idx) drop(t(r$theta[idx]) %*% solve(r$V[idx, idx], r$theta[idx]))
type3 <- function(model, X, unequal, effects) {
  r <- fit(model, X, unequal)
  cat("-2 log L", r$neg2, "\n")
  for (e in names(effects)) {
    idx <- positions(X, unequal, effects[[e]])
    cat(e, "DF", length(idx), "chi-square", wald(r, idx), "\n")
  }
}
sum_coded <- function(f) model.matrix(f, d, contrasts.arg = list(race = "contr.sum"))[, -1, drop = FALSE]

cat("## alogit: y3 = age race smoke\n")
X <- sum_coded(~ age + race + smoke)
type3("alogit", X, integer(), list(age = "^age$", race = "^race[0-9]$", smoke = "^smoke$"))
cat("## alogit: y3 = age race smoke race*smoke\n")
X <- sum_coded(~ age + race * smoke)
type3("alogit", X, integer(), list(age = "^age$", race = "^race[0-9]$", smoke = "^smoke$", `race*smoke` = ":"))
cat("## cumulative, unequal slopes for age: y3 = age race smoke race*smoke\n")
X <- sum_coded(~ age + race * smoke)
type3("cumulative", X, 1L, list(age = "^age$", race = "^race[0-9]$", smoke = "^smoke$", `race*smoke` = ":"))

cat("## cumulative, unequal slopes for race: y3 = race lwt10 (white the reference)\n")
X <- model.matrix(~ relevel(race, "white") + lwt10, d)[, -1]
colnames(X) <- c("black", "other", "lwt10")
r <- fit("cumulative", X, 1:2)
cat("-2 log L", r$neg2, "\n")
cat("Intercept_1 Intercept_2 black_1 black_2 other_1 other_2 lwt10\n"); print(r$theta)
cat("race DF 4 chi-square", wald(r, 3:6), "\n")
cat("linear predictors of the first white row (row", which(d$race == "white")[1], ", lwt10",
    d$lwt10[which(d$race == "white")[1]], "):\n")
print(make_eta(r$theta, X, 1:2)[which(d$race == "white")[1], ])
v <- vglm(ordered(y3) ~ relevel(race, "white") + lwt10, cumulative(parallel = FALSE ~ relevel(race, "white")), data = d,
          control = vglm.control(epsilon = 1e-14, maxit = 100))
cat("vglm coefficients\n"); print(coef(v))
