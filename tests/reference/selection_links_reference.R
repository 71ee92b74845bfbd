# Score tests of effect selection for the generalized logit, the adjacent-
# category logit and the cumulative logit with unequal slopes, and the
# final fits the forward selections end with (tests/programs/
# test_selection_links.cpp, program tests/programs/selection_links.vrel).
# Data: MASS::birthwt with y3 = 1/2/3 for bwt < 2500 / < 3000 / otherwise,
# lwt10 = lwt / 10, race as white/black/other (tests/programs/data/bw_links.csv, written here).
# A step's score statistic of an effect is U' I^-1 U of the model with the
# effect added, at the current model's fit (the effect's parameters 0),
# with I the observed information (numDeriv Hessian of the log likelihood).
# Run from this folder:
#   Rscript selection_links_reference.R > selection_links_reference.out
suppressMessages({library(MASS); library(numDeriv); library(VGAM)})
options(digits = 12)
bw <- MASS::birthwt
bw$y3 <- as.integer(cut(bw$bwt, c(0, 2500, 3000, Inf)))
bw$lwt10 <- bw$lwt / 10
bw$race <- c("white", "black", "other")[bw$race]
d <- bw[, c("y3", "low", "age", "lwt10", "race", "smoke", "ht", "ui")]
write.csv(d, "../programs/data/bw_links.csv", row.names = FALSE, quote = FALSE)
Y <- outer(d$y3, 1:3, "==") * 1

# Level probabilities (n x 3) from the two predictors eta (n x 2).
probs <- list(
  glogit = function(eta) { e <- cbind(exp(eta), 1); e / rowSums(e) },
  alogit = function(eta) {   # log(p_j / p_{j+1}) = eta_j
    l3 <- 0; l2 <- eta[, 2]; l1 <- eta[, 1] + l2
    e <- cbind(exp(l1), exp(l2), 1); e / rowSums(e) },
  cumulative = function(eta) { F <- plogis(eta); cbind(F[, 1], F[, 2] - F[, 1], 1 - F[, 2]) })

# theta = (a1, a2, then per variable one slope (equal) or two (unequal, and
# every variable of the generalized logit)).
make_eta <- function(theta, vars, unequal) {
  eta <- matrix(theta[1:2], nrow(d), 2, byrow = TRUE); at <- 3
  for (v in vars) {
    x <- d[[v]]
    if (v %in% unequal) { eta <- eta + cbind(theta[at] * x, theta[at + 1] * x); at <- at + 2 }
    else { eta <- eta + theta[at] * x; at <- at + 1 }
  }
  eta
}
loglik <- function(theta, model, vars, unequal = character()) sum(Y * log(probs[[model]](make_eta(theta, vars, unequal))))
width <- function(vars, unequal) 2 + sum(ifelse(vars %in% unequal, 2, 1))

# The maximum likelihood fit: BFGS, then Newton steps.
fit <- function(model, vars, unequal = character()) {
  if (model == "glogit") unequal <- vars   # every slope per response function
  start <- c(if (model == "cumulative") c(-0.5, 0.5) else c(0, 0), rep(0, width(vars, unequal) - 2))
  o <- optim(start, function(t) -loglik(t, model, vars, unequal), method = "BFGS",
             control = list(reltol = 1e-16, maxit = 10000))
  # Newton steps on the numerical derivatives finish the fit.
  theta <- o$par
  f <- function(t) loglik(t, model, vars, unequal)
  for (i in 1:5) theta <- theta + solve(-hessian(f, theta), grad(f, theta))
  theta
}
score <- function(model, inmodel, candidate, unequal = character()) {
  base <- fit(model, inmodel, unequal)
  vars <- c(inmodel, candidate)
  if (model == "glogit") unequal <- vars
  theta <- c(base, rep(0, width(vars, unequal) - length(base)))
  f <- function(t) loglik(t, model, vars, unequal)
  g <- grad(f, theta); H <- -hessian(f, theta)
  drop(t(g) %*% solve(H, g))
}

cat("## glogit step 0: lwt10 ui\n")
for (v in c("lwt10", "ui")) cat(v, score("glogit", character(), v), "\n")
cat("## glogit step 0, closed form (information at the level proportions)\n")
for (v in c("lwt10", "ui")) {
  X <- cbind(1, d[[v]]); p <- colMeans(Y)[1:2]
  I <- rbind(cbind(p[1] * (1 - p[1]) * crossprod(X), -p[1] * p[2] * crossprod(X)),
             cbind(-p[1] * p[2] * crossprod(X), p[2] * (1 - p[2]) * crossprod(X)))
  U <- c(colSums(X * (Y[, 1] - p[1])), colSums(X * (Y[, 2] - p[2])))
  cat(v, drop(t(U) %*% solve(I, U)), "\n")
}
cat("## glogit after lwt10: ui\n")
cat("ui", score("glogit", "lwt10", "ui"), "\n")
cat("## binary glogit = logit step 0 (glm Rao): lwt10 ui age\n")
for (v in c("lwt10", "ui", "age"))
  cat(v, anova(glm(low ~ 1, binomial, d), glm(as.formula(paste("low ~", v)), binomial, d), test = "Rao")$Rao[2], "\n")
cat("## alogit step 0: ui ht smoke\n")
for (v in c("ui", "ht", "smoke")) cat(v, score("alogit", character(), v), "\n")
cat("## alogit after ui: ht smoke\n")
for (v in c("ht", "smoke")) cat(v, score("alogit", "ui", v), "\n")
cat("## alogit full fit ui ht smoke (vglm acat reverse parallel)\n")
va <- vglm(y3 ~ ui + ht + smoke, acat(reverse = TRUE, parallel = TRUE), data = d,
           control = vglm.control(epsilon = 1e-14, maxit = 100))
print(coef(va))
cat("## cumulative, unequal slopes for smoke, step 0: lwt10 ui smoke\n")
for (v in c("lwt10", "ui", "smoke")) cat(v, score("cumulative", character(), v, "smoke"), "\n")
cat("## cumulative, unequal slopes for smoke, full fit lwt10 ui smoke (vglm)\n")
vc <- vglm(ordered(y3) ~ lwt10 + ui + smoke, cumulative(parallel = FALSE ~ smoke), data = d,
           control = vglm.control(epsilon = 1e-14, maxit = 100))
print(coef(vc))
