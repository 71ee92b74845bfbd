# Reference values of tests/oddsratios/test_profile_units.cpp: profile-
# likelihood limits and likelihood-ratio p-values of binary, cumulative,
# generalized logit, adjacent-category and Williams-reweighted events/trials
# fits, with the covariate x in its own units (x0). Each limit is the root
# of the refitted -2 log L, found by uniroot: the parameter is held at b
# through an offset and the other parameters refitted (glm for the binary
# and events/trials fits, VGAM's vglm with constraint matrices for the
# others). Run from this folder:
#   Rscript profile_units_reference.R > profile_units_reference.out
# It also writes the data of those tests: pl_units.csv (one subject a row)
# and pl_units_grouped.csv (r of n), with x also in units of 10^k, written
# as the decimal text of x with the exponent k so that no rounding enters.
suppressMessages(library(VGAM))
options(digits = 15)
out <- function(...) cat(sprintf(...), "\n", sep = "")
data_dir <- "../oddsratios"
ks <- c(-7, -6, -5, 0, 6, 12)
add_units <- function(d, x) {
  for (k in ks) d[[if (k < 0) paste0("xm", -k) else paste0("x", k)]] <- sprintf("%se%d", format(x, digits = 15), k)
  d
}

# ---- data ---------------------------------------------------------------------
set.seed(20113)
n <- 400
x <- round(runif(n, 0, 1.5), 2)
age <- round(runif(n, 0.19, 0.72), 2)
ill <- sample(0:5, n, TRUE)
gender <- sample(c("female", "male"), n, TRUE)
eta <- -1.2 - 0.6 * x + 1.5 * age + 0.25 * ill + 0.3 * (gender == "female")
y <- rbinom(n, 1, plogis(eta))
vcat <- as.integer(cut(rlogis(n) + eta, c(-Inf, -0.3, 0.9, Inf)))
# sep: 1 for twelve subjects with y = 1 only (quasi-complete separation).
sep <- integer(n); sep[which(y == 1)[1:12]] <- 1L
d <- add_units(data.frame(y, vcat, gender, age, ill, sep), x)
write.csv(d, file.path(data_dir, "pl_units.csv"), row.names = FALSE, quote = FALSE)

g <- 48
gx <- rep(1:8, each = 6) / 4
grp <- rep(c("a", "b", "c"), length.out = g)
gn <- sample(5:60, g, TRUE)
p <- rbeta(g, 4, 4 / plogis(-0.4 + 0.5 * gx + 0.4 * (grp == "b")) - 4)
gr <- rbinom(g, gn, p)
dg <- add_units(data.frame(r = gr, n = gn, grp), gx)
write.csv(dg, file.path(data_dir, "pl_units_grouped.csv"), row.names = FALSE, quote = FALSE)

q <- qchisq(0.95, 1)
# Both limits of parameter j: the roots of dev(b) - dev(estimate) = q on
# either side of the estimate, and the p-value of b = 0.
limits <- function(dev, est, se, name) {
  d0 <- dev(est)
  f <- function(b) dev(b) - d0 - q
  lo <- uniroot(f, c(est - 12 * se, est), tol = 1e-13)$root
  hi <- uniroot(f, c(est, est + 12 * se), tol = 1e-13)$root
  out("%-22s est %.15g lower %.15g upper %.15g p %.15g", name, est, lo, hi,
      pchisq(dev(0) - d0, 1, lower.tail = FALSE))
}

# ---- binary logit: y = x0 age ill gender (reference male) -----------------------
X <- cbind(Intercept = 1, x0 = x, age, ill, female = as.numeric(gender == "female"))
ctl <- glm.control(epsilon = 1e-15, maxit = 100)
fit <- glm.fit(X, y, family = binomial(), control = ctl)
se <- sqrt(diag(chol2inv(qr.R(fit$qr))))
out("## binary")
for (j in seq_len(ncol(X)))
  limits(function(b) glm.fit(X[, -j, drop = FALSE], y, family = binomial(), offset = b * X[, j], control = ctl)$deviance,
         fit$coefficients[j], se[j], colnames(X)[j])

# ---- ordinal and nominal models through vglm ------------------------------------
# Parameter (term, function): a term of a parallel family has one parameter
# for all functions; held at b, it leaves the formula and enters the offset
# of every function. An intercept or a nonparallel slope of function f
# keeps the other functions through its constraint matrix.
dv <- data.frame(x0 = x, age, ill, female = as.numeric(gender == "female"))
dv$Y <- ordered(vcat)
terms <- c("x0", "age", "ill", "female")
vfit <- function(family, parallel, fixed = NULL, b = 0) {
  M <- 2
  cons <- list("(Intercept)" = diag(M))
  for (t in terms) cons[[t]] <- if (parallel) matrix(1, M, 1) else diag(M)
  off <- matrix(0, n, M)
  used <- terms
  if (!is.null(fixed)) {
    t <- fixed$term; f <- fixed$fn
    v <- if (t == "(Intercept)") rep(1, n) else dv[[t]]
    if (t != "(Intercept)" && parallel) {
      used <- setdiff(used, t)
      off <- off + b * v
    } else {
      cons[[t]] <- diag(M)[, -f, drop = FALSE]
      off[, f] <- off[, f] + b * v
    }
  }
  form <- as.formula(paste("Y ~", paste(used, collapse = " + ")))
  cons <- cons[c("(Intercept)", used)]
  m <- vglm(form, family, data = dv, constraints = cons, offset = off,
            control = vglm.control(epsilon = 1e-15, maxit = 200, checkwz = FALSE))
  m
}
ordinal <- function(label, family, parallel) {
  out("## %s", label)
  full <- vfit(family, parallel)
  co <- coef(summary(full))
  out("-2logL %.15g", -2 * logLik(full))
  params <- list()
  for (f in 1:2) params[[length(params) + 1]] <- list(term = "(Intercept)", fn = f, name = sprintf("Intercept:%d", f))
  for (t in terms) {
    if (parallel) params[[length(params) + 1]] <- list(term = t, fn = 0, name = t)
    else for (f in 1:2) params[[length(params) + 1]] <- list(term = t, fn = f, name = sprintf("%s:%d", t, f))
  }
  for (i in seq_along(params)) {
    pr <- params[[i]]
    dev <- function(b) -2 * logLik(vfit(family, parallel, pr, b))
    limits(dev, co[i, 1], co[i, 2], pr$name)
  }
}
ordinal("cumulative", cumulative(parallel = TRUE), TRUE)
ordinal("glogit", multinomial(refLevel = 3), FALSE)
ordinal("alogit", acat(reverse = TRUE, parallel = TRUE), TRUE)

# ---- events/trials under SCALE=WILLIAMS: r/n = x0 grp (reference c) ---------------
# phi by Williams' iteration as in models_reference.R: one weighted least-
# squares step of the logit model per update of phi, equating the weighted
# Pearson chi-square with its expectation, from the empirical logits of
# (r + 0.5) / (n + 1), stopped when the chi-square changes by less than
# 1e-4; then the weighted fit by maximum likelihood and its profile.
Xg <- cbind(Intercept = 1, x0 = gx, a = as.numeric(grp == "a"), b = as.numeric(grp == "b"))
yg <- gr / gn
pt <- (gr + 0.5) / (gn + 1)
z <- qlogis(pt); H <- gn * pt * (1 - pt)
bound <- -1 / (max(gn) - 1); phi <- 0; previous <- -0.0002
for (step in 1:50) {
  A <- t(Xg) %*% (Xg * H); beta <- solve(A, t(Xg) %*% (H * z))
  e <- as.vector(Xg %*% beta); mu <- plogis(e); V <- mu * (1 - mu)
  chisq <- sum((yg - mu)^2 / ((1 + (gn - 1) * phi) * V / gn))
  h <- rowSums((Xg %*% solve(A)) * Xg)
  W <- gn * V
  u <- (H / W) * (1 - h * H)
  z <- e + (yg - mu) / V
  if (abs(chisq - previous) < 1e-4) break
  previous <- chisq
  phi <- (chisq - sum(u)) / sum(u * (gn - 1)); if (phi <= bound) phi <- 0.999 * bound
  H <- W / (1 + (gn - 1) * phi)
}
w <- 1 / (1 + phi * (gn - 1))
out("## williams")
out("phi %.15g after %d steps", phi, step)
wfit <- glm.fit(Xg, yg, weights = w * gn, family = binomial(), control = ctl)
wse <- sqrt(diag(chol2inv(qr.R(wfit$qr))))
for (j in seq_len(ncol(Xg)))
  limits(function(b) glm.fit(Xg[, -j, drop = FALSE], yg, weights = w * gn, family = binomial(), offset = b * Xg[, j],
                             control = ctl)$deviance, wfit$coefficients[j], wse[j], colnames(Xg)[j])
