# Partial proportional-odds fits of the models effect selection reaches on
# tests/programs/data/split_dv.csv (tests/programs/test_split_selection.cpp):
# the cumulative model P(vcat <= j) = F(alpha_j + x'beta + z'gamma_j), x the
# equal-slopes columns and z the unequal-slopes ones, fitted by maximum
# likelihood here (analytic gradient, BFGS, then Newton steps on the
# numerical Jacobian of the gradient), checked against VGAM's
# cumulative(parallel = FALSE ~ z) where VGAM converges. The Wald
# chi-square of an effect is b' V^-1 b over its parameters (all its
# functions' for an unequal-slopes effect). Run from the repository root:
#   Rscript tests/reference/split_selection_reference.R > tests/reference/split_selection_reference.out
# The data are the doctor-visits data (vcat = visits 0, 1, 2+ as 1-3) with
# a column of no effect, noise = ((row number * 53) mod 29) / 10.
suppressMessages({library(numDeriv); library(VGAM)})
d <- read.csv("tests/programs/data/split_dv.csv")
stopifnot(all(d$noise == ((seq_len(nrow(d)) * 53) %% 29) / 10))
d$illness <- factor(d$illness)

link_functions <- list(
  logit = list(F = plogis, f = dlogis),
  probit = list(F = pnorm, f = dnorm))

# x, z: model matrices without intercept; y in 1..K. Parameters: the K-1
# intercepts, beta (ncol x), then gamma by column of z: gamma[z column, j].
# The negative log-likelihood and its gradient.
cumulative_model <- function(y, x, z, link) {
  F <- link_functions[[link]]$F; f <- link_functions[[link]]$f
  K <- max(y); n <- length(y); px <- ncol(x); pz <- ncol(z)
  unpack <- function(t) list(a = t[seq_len(K - 1)], b = t[K - 1 + seq_len(px)],
                             g = matrix(t[K - 1 + px + seq_len(pz * (K - 1))], pz, K - 1, byrow = TRUE))
  eta <- function(t) {
    u <- unpack(t)
    lin <- drop(x %*% u$b)
    sapply(seq_len(K - 1), function(j) u$a[j] + lin + drop(z %*% u$g[, j]))
  }
  negll <- function(t) {
    e <- eta(t)
    cp <- cbind(0, F(e), 1)
    p <- cp[cbind(seq_len(n), y + 1)] - cp[cbind(seq_len(n), y)]
    if (any(!(p > 0))) return(1e300)
    -sum(log(p))
  }
  grad <- function(t) {
    e <- eta(t)
    cp <- cbind(0, F(e), 1); dp <- cbind(0, f(e), 0)
    p <- cp[cbind(seq_len(n), y + 1)] - cp[cbind(seq_len(n), y)]
    # d log p / d eta_j: f(eta_j)/p when j = y, -f(eta_j)/p when j = y - 1.
    w <- matrix(0, n, K - 1)
    for (j in seq_len(K - 1)) w[, j] <- (dp[, j + 1] * (y == j) - dp[, j + 1] * (y == j + 1)) / p
    ga <- colSums(w)
    gb <- colSums(x * rowSums(w))
    gg <- if (pz == 0) numeric(0) else as.vector(sapply(seq_len(pz), function(k) colSums(z[, k] * w)))
    -c(ga, gb, gg)
  }
  names <- c(paste0("a", seq_len(K - 1)), if (px) paste0("b:", colnames(x)),
             if (pz) paste0("g:", rep(colnames(z), each = K - 1), ":", rep(seq_len(K - 1), pz)))
  list(negll = negll, grad = grad, K = K, px = px, pz = pz, names = names,
       start = c((if (link == "logit") qlogis else qnorm)(cumsum(tabulate(y, K))[-K] / n), rep(0, px + pz * (K - 1))))
}

cumulative_fit <- function(y, x, z, link) {
  m <- cumulative_model(y, x, z, link)
  o <- optim(m$start, m$negll, m$grad, method = "BFGS", control = list(maxit = 10000, reltol = 1e-15))
  t <- o$par
  for (i in 1:20) {
    H <- jacobian(m$grad, t)
    step <- solve(H, m$grad(t))
    t <- t - step
    if (max(abs(step)) < 1e-11) break
  }
  H <- jacobian(m$grad, t)
  list(theta = t, neg2 = 2 * m$negll(t), vcov = solve((H + t(H)) / 2), K = m$K, px = m$px, pz = m$pz,
       names = m$names)
}

# Wald chi-square of the parameters `at` of a fit.
wald <- function(fit, at) {
  b <- fit$theta[at]
  drop(t(b) %*% solve(fit$vcov[at, at, drop = FALSE], b))
}

# Columns of each effect (REF coding: last level of a CLASS variable as reference).
columns <- function(name) {
  if (name == "illness") {
    m <- model.matrix(~ illness, d, contrasts.arg = list(illness = contr.treatment(6, base = 6)))[, -1]
    colnames(m) <- paste0("illness", 0:4)
    return(m)
  }
  if (is.character(d[[name]])) {
    m <- matrix(as.numeric(d[[name]] == "no"), ncol = 1); colnames(m) <- paste0(name, "no"); return(m)
  }
  m <- matrix(d[[name]], ncol = 1); colnames(m) <- name; m
}
design <- function(names) {
  m <- do.call(cbind, lapply(names, columns))
  if (is.null(m)) matrix(0, nrow(d), 0) else m
}

# equal, unequal: effect names. Prints -2 log L and the Wald chi-square and
# DF of each effect (unequal-slopes effects as U_name).
report <- function(tag, equal, unequal, link) {
  fit <- cumulative_fit(d$vcat, design(equal), design(unequal), link)
  cat(sprintf("## %s %s -2LogL %.6f\n", tag, link, fit$neg2))
  K1 <- fit$K - 1; at <- K1
  for (e in equal) {
    k <- ncol(columns(e)); idx <- at + seq_len(k); at <- at + k
    cat(sprintf("##   %s DF %d Wald %.8f\n", e, k, wald(fit, idx)))
  }
  for (e in unequal) {
    k <- ncol(columns(e)); idx <- at + seq_len(k * K1); at <- at + k * K1
    cat(sprintf("##   U_%s DF %d Wald %.8f\n", e, k * K1, wald(fit, idx)))
  }
  invisible(fit)
}

# A model whose effects `split` have both copies (the equal-slopes copy's
# test has 0 DF; the unequal-slopes copy tests the part the fit determines:
# its slopes equal across the response functions, a row per column and
# function beyond the first): the fit with those effects unequal.
report_split <- function(tag, equal, split, link) {
  fit <- cumulative_fit(d$vcat, design(equal), design(split), link)
  cat(sprintf("## %s %s -2LogL %.6f\n", tag, link, fit$neg2))
  K1 <- fit$K - 1; at <- K1
  for (e in equal) {
    k <- ncol(columns(e)); idx <- at + seq_len(k); at <- at + k
    cat(sprintf("##   %s DF %d Wald %.8f\n", e, k, wald(fit, idx)))
  }
  for (e in split) {
    k <- ncol(columns(e)); idx <- at + seq_len(k * K1); at <- at + k * K1
    L <- matrix(0, k * (K1 - 1), length(fit$theta))
    for (col in seq_len(k)) for (j in 2:K1) {
      L[(col - 1) * (K1 - 1) + j - 1, idx[(col - 1) * K1 + 1]] <- 1
      L[(col - 1) * (K1 - 1) + j - 1, idx[(col - 1) * K1 + j]] <- -1
    }
    b <- L %*% fit$theta
    cat(sprintf("##   U_%s DF %d Wald %.8f\n", e, nrow(L), drop(t(b) %*% solve(L %*% fit$vcov %*% t(L), b))))
  }
  invisible(fit)
}

# The score test of giving the effects `added` (equal-slopes effects of the
# model equal + unequal) unequal slopes: the gradient and observed
# information of the larger model at the fit of the smaller one.
score_test <- function(equal, unequal, added, link) {
  small <- cumulative_fit(d$vcat, design(equal), design(unequal), link)
  m <- cumulative_model(d$vcat, design(setdiff(equal, added)), design(c(unequal, added)), link)
  at <- sapply(m$names, function(name) {
    if (name %in% small$names) return(small$theta[match(name, small$names)])
    equal_name <- sub("^g:(.*):[0-9]+$", "b:\\1", name)
    if (equal_name %in% small$names) small$theta[match(equal_name, small$names)] else 0
  })
  g <- m$grad(at)
  drop(t(g) %*% solve(jacobian(m$grad, at), g))
}

# VGAM's check of a fit, where its non-parallel fit converges.
vgam_check <- function(formula, nonparallel, link, neg2) {
  fam <- do.call(cumulative, list(link = if (link == "logit") "logitlink" else "probitlink", parallel = nonparallel))
  m <- tryCatch(vglm(formula, fam, data = transform(d, vcat = ordered(vcat))), error = function(e) NULL)
  if (!is.null(m)) cat(sprintf("##   VGAM -2LogL %.6f (difference %.2e)\n", -2 * logLik(m), -2 * logLik(m) - neg2))
}

for (link in c("logit", "probit")) {
  # One split continuous effect: after income's equal-slopes copy (0 DF) the
  # model noise age U_income reduced; noise leaves; the end model.
  report("one after the zero-DF removal", c("noise", "age", "reduced"), "income", link)
  f <- report("one end", c("age", "reduced"), "income", link)
  # Its estimates: intercepts, age, reduced, then income per function.
  cat(sprintf("##   estimates %s\n", paste(sprintf("%.8f", f$theta), collapse = " ")))
  vgam_check(vcat ~ age + income + reduced, FALSE ~ income, link, f$neg2)
  # Two split effects (age and income).
  report("two after the zero-DF removals", c("noise", "reduced"), c("age", "income"), link)
  f <- report("two end", "reduced", c("age", "income"), link)
  vgam_check(vcat ~ age + income + reduced, FALSE ~ age + income, link, f$neg2)
  # One split CLASS effect (illness, 6 levels).
  report("class after the zero-DF removal", c("noise", "age", "reduced"), "illness", link)
  f <- report("class end", c("age", "reduced"), "illness", link)
  vgam_check(vcat ~ age + illness + reduced, FALSE ~ illness, link, f$neg2)
}

# Every effect split (tests/programs/test_split_codings.cpp): age income
# illness reduced private freepoor, each with an equal-slopes and an
# unequal-slopes copy, under every coding of the CLASS variables; the fits
# are those of the REF coding (every coding spans the same columns).
all6 <- c("age", "income", "illness", "reduced", "private", "freepoor")
report_split("every effect split", character(0), all6, "logit")
f <- report("every effect unequal", character(0), all6, "logit")
cat(sprintf("##   U_private Wald %.8f\n", wald(f, 2 + 2 * (1 + 1 + 5 + 1) + 1:2)))
report("every effect equal", all6, character(0), "logit")
vgam_check(vcat ~ age + income + illness + reduced + private + freepoor, FALSE ~ 1, "logit",
           cumulative_fit(d$vcat, design(all6), design(character(0)), "logit")$neg2)
# FORWARD from the equal-slopes model: the score tests of the entries.
cat(sprintf("## forward score U_reduced %.8f\n", score_test(all6, character(0), "reduced", "logit")))
cat(sprintf("## forward score U_age %.8f\n", score_test(setdiff(all6, "reduced"), "reduced", "age", "logit")))
cat(sprintf("## forward score U_income %.8f\n",
            score_test(setdiff(all6, c("reduced", "age")), c("reduced", "age"), "income", "logit")))
report_split("forward end", c("illness", "private", "freepoor"), c("age", "income", "reduced"), "logit")
# BACKWARD: the equal-slopes copies leave (0 DF), then U_private.
report("backward end", character(0), c("age", "income", "illness", "reduced", "freepoor"), "logit")
# STEPWISE from the equal-slopes model: private leaves, then the entries.
five <- setdiff(all6, "private")
cat(sprintf("## stepwise score U_reduced %.8f\n", score_test(five, character(0), "reduced", "logit")))
cat(sprintf("## stepwise score U_age %.8f\n", score_test(setdiff(five, "reduced"), "reduced", "age", "logit")))
cat(sprintf("## stepwise score U_income %.8f\n",
            score_test(setdiff(five, c("reduced", "age")), c("reduced", "age"), "income", "logit")))
report("stepwise end", c("illness", "freepoor"), c("age", "income", "reduced"), "logit")
