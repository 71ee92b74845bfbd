# Expected values of the generalized logit, adjacent-category logit and
# continuation-ratio logit fits with slopes given by values, on the housing
# satisfaction data (weights Freq). A design column with multipliers (v1, v2)
# has one parameter b and its slope in response function j is v_j * b: a VGAM
# constraint matrix cbind(c(v1, v2)) per column. Infl's columns take (1, 0.5)
# and (1, 2), Cont's column (1, 2.5); Type's columns are free per response
# function (generalized logit) or shared (adjacent-category, continuation
# ratio). For each fit: estimates, standard errors from the inverse of the
# observed information (numDeriv hessian of our own negative log-likelihood),
# -2 log L; for three fits the predicted level probabilities of every housing
# row with delta-method 95% limits (written to tests/score/expected/), and the
# binned association statistics of the mean score sum_k k * p_k.
# Run from this folder:
#   Rscript slope_values_links_reference.R > slope_values_links_reference.out
suppressMessages({ library(VGAM); library(numDeriv) })
options(digits = 15)
h <- read.csv("../../examples/housing.csv", stringsAsFactors = FALSE)
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
stopifnot(identical(levels(h$Sat), c("Low", "Medium", "High")),
          identical(levels(h$Type), c("Tower", "Apartment", "Atrium", "Terrace")))
X <- model.matrix(~ Infl + Type + Cont, h)[, -1]
colnames(X) <- c("i1", "i2", "t1", "t2", "t3", "c1")
d <- data.frame(X)
d$Sat <- h$Sat
d$Freq <- h$Freq
y <- as.integer(h$Sat)
z <- qnorm(0.975)

# Constraint matrices: intercepts free; Type's columns as `type` says; every
# other column its multipliers m[, j].
constraints <- function(m, type) {
  cons <- list("(Intercept)" = diag(2))
  for (j in 1:6) {
    nm <- colnames(X)[j]
    cons[[nm]] <- if (nm %in% c("t1", "t2", "t3") && type == "free") diag(2)
                  else if (nm %in% c("t1", "t2", "t3") && type == "shared") cbind(c(1, 1))
                  else cbind(m[, j])
  }
  cons
}

# Linear predictors (n x 2) from the parameter vector in VGAM's order.
etas <- function(b, cons, x) {
  x <- cbind("(Intercept)" = 1, x)
  e <- matrix(0, nrow(x), 2)
  k <- 0
  for (nm in names(cons)) {
    C <- cons[[nm]]
    bb <- b[k + seq_len(ncol(C))]
    e <- e + outer(x[, nm], as.vector(C %*% bb))
    k <- k + ncol(C)
  }
  stopifnot(k == length(b))
  e
}

# Level probabilities (n x 3: Low, Medium, High) from the linear predictors.
inverse <- list(
  glogit = function(e) { q <- cbind(exp(e), 1); q / rowSums(q) },                    # log(p_j / p_High)
  glogit_first = function(e) { q <- cbind(1, exp(e)); q / rowSums(q) },              # log(p_j / p_Low), j = Medium, High
  alogit = function(e) { q <- cbind(exp(e[, 1] + e[, 2]), exp(e[, 2]), 1); q / rowSums(q) },  # log(p_j / p_j+1)
  crlogit = function(e) {                                                             # P(Y = j | Y >= j)
    s1 <- plogis(e[, 1]); s2 <- plogis(e[, 2])
    cbind(s1, (1 - s1) * s2, (1 - s1) * (1 - s2))
  },
  cumulative = function(e) { F1 <- plogis(e[, 1]); F2 <- plogis(e[, 2]); cbind(F1, F2 - F1, 1 - F2) })

# Binned association of the mean score with the observed level.
association <- function(P) {
  B <- 500; n <- 2
  m <- as.vector(P %*% c(0, 1, 2))
  o <- 10^trunc(log10(B / n)) * 1e8
  m <- floor(m * o + 0.5) / o
  bin <- ifelse(m == n, B - 1, floor(m / n * B))
  W <- matrix(0, B, 3)                     # weight per bin and level
  for (i in seq_along(m)) W[bin[i] + 1, y[i]] <- W[bin[i] + 1, y[i]] + h$Freq[i]
  C <- 0; D <- 0
  for (S in 2:3) for (R in 1:(S - 1)) {
    before <- c(0, cumsum(W[, R]))[1:B]
    after <- sum(W[, R]) - cumsum(W[, R])
    C <- C + sum(W[, S] * before)
    D <- D + sum(W[, S] * after)
  }
  # The same counts pair by pair over the housing rows.
  lower <- outer(y, y, "<"); w <- outer(h$Freq, h$Freq)
  stopifnot(C == sum((w * lower)[outer(bin, bin, "<")]), D == sum((w * lower)[outer(bin, bin, ">")]))
  N <- colSums(W)
  pairs <- N[1] * N[2] + N[1] * N[3] + N[2] * N[3]
  tot <- sum(N)
  cat("association C", C, "D", D, "pairs", pairs, "\n")
  print(c("Percent Concordant" = 100 * C / pairs, "Percent Discordant" = 100 * D / pairs,
          "Percent Tied" = 100 - 100 * C / pairs - 100 * D / pairs,
          "Somers' D" = (C - D) / pairs, "Gamma" = (C - D) / (C + D),
          "Tau-a" = (C - D) / (tot * (tot - 1) / 2), "c" = (C + 0.5 * (pairs - C - D)) / pairs))
}

fit <- function(name, family, link, m, type, csv = NULL, assoc = FALSE) {
  cat("##", name, "\n")
  cons <- constraints(m, type)
  # The ordinal families take an ordered response, the nominal one a factor.
  if (!startsWith(link, "glogit")) d$Sat <- ordered(d$Sat, levels = levels(d$Sat))
  f <- vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, family, weights = Freq, data = d,
            constraints = cons, control = vglm.control(epsilon = 1e-15, maxit = 200))
  b <- coef(f)
  probs <- function(bb, x = X) inverse[[link]](etas(bb, cons, x))
  nll <- function(bb) -sum(h$Freq * log(probs(bb)[cbind(seq_along(y), y)]))
  P <- predict(f, d, type = "response")
  stopifnot(max(abs(probs(b) - P)) < 1e-10)
  V <- solve(hessian(nll, b))
  print(cbind(estimate = b, observed_se = sqrt(diag(V))))
  cat("-2logL", -2 * logLik(f), 2 * nll(b), "\n")
  stopifnot(abs(-2 * logLik(f) - 2 * nll(b)) < 1e-8)
  if (!is.null(csv)) {
    lim <- t(sapply(seq_len(nrow(X)), function(i) {
      x <- X[i, , drop = FALSE]
      p <- probs(b, x)[1, ]
      G <- jacobian(function(bb) probs(bb, x)[1, ], b)
      se <- sqrt(diag(G %*% V %*% t(G)))
      c(pmax(0, p - z * se), pmin(1, p + z * se))
    }))
    out <- data.frame(P_Low = P[, 1], P_Medium = P[, 2], P_High = P[, 3],
                      LCL_Low = lim[, 1], UCL_Low = lim[, 4], LCL_Medium = lim[, 2],
                      UCL_Medium = lim[, 5], LCL_High = lim[, 3], UCL_High = lim[, 6])
    write.csv(out, file.path("../score/expected", csv), row.names = FALSE, quote = FALSE)
    cat("wrote", csv, "\n")
    print(head(out, 3))
  }
  if (assoc) association(P)
  invisible(f)
}

values <- cbind(c(1, 0.5), c(1, 2), c(1, 1), c(1, 1), c(1, 1), c(1, 2.5))
common <- matrix(c(1, 1.5), 2, 6)

fit("glogit", multinomial(refLevel = 3), "glogit", values, "free", "slope_values_glogit_scored.csv")
# Reference level Low: response functions (Medium, High) take (v1, v2).
fit("glogit ref first", multinomial(refLevel = 1), "glogit_first", values, "free")
fit("alogit", acat(reverse = TRUE, parallel = FALSE), "alogit", values, "shared",
    "slope_values_alogit_scored.csv", assoc = TRUE)
fit("crlogit", sratio(parallel = FALSE), "crlogit", values, "shared",
    "slope_values_crlogit_scored.csv", assoc = TRUE)
# Every column (Type's included) takes (1, 1.5).
fit("crlogit common", sratio(parallel = FALSE), "crlogit", common, "common", assoc = TRUE)
# The cumulative logit with the same values (its estimates are checked in
# slope_values_reference.R): the association of its mean score.
fit("cumulative", cumulative(parallel = FALSE), "cumulative", values, "shared", assoc = TRUE)

# BY group 2 of tests/programs/data/housing_blocks.csv: a four-level
# response (High split into High and Top by row) whose Medium rows have
# frequency 0, so the group keeps Low, High and Top. Its adjacent-category
# logits log(p_Low / p_High) and log(p_High / p_Top) take the first and the
# third of the values given for the four levels: Infl's columns (1, 2) and
# (1, 3), Cont's (1, 0.5).
cat("## dropped level\n")
hb <- read.csv("../programs/data/housing_blocks.csv", stringsAsFactors = FALSE)
hb <- hb[hb$Block == 2 & hb$Sat != "Medium", ]
for (v in c("Infl", "Type", "Cont")) hb[[v]] <- factor(hb[[v]], levels = unique(hb[[v]]))
hb$Sat <- factor(hb$Sat, levels = c("Low", "High", "Top"))
db <- data.frame(model.matrix(~ Infl + Type + Cont, hb)[, -1])
names(db) <- c("i1", "i2", "t1", "t2", "t3", "c1")
db$Sat <- hb$Sat
db$Freq <- hb$Freq
consb <- list("(Intercept)" = diag(2), i1 = cbind(c(1, 2)), i2 = cbind(c(1, 3)), t1 = cbind(c(1, 1)),
              t2 = cbind(c(1, 1)), t3 = cbind(c(1, 1)), c1 = cbind(c(1, 0.5)))
g <- vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, acat(reverse = TRUE, parallel = FALSE), weights = Freq, data = db,
          constraints = consb, control = vglm.control(epsilon = 1e-15, maxit = 200))
print(cbind(estimate = coef(g), se = sqrt(diag(vcov(g)))))
cat("-2logL", -2 * logLik(g), "\n")

# Profile-likelihood limits of odds ratios under EFFECT coding (every
# predictor's last level the reference): the cumulative logit with the same
# values. The odds ratio of Infl Low (or Medium) against High in response
# function j is exp(L'b) with L taking each Infl column's multiplier for j
# (twice for the compared level's own column). Limits: the psi where the
# likelihood maximised under L'b = psi falls by qchisq(0.95, 1) / 2.
cat("## profile odds ratios effect coding\n")
he <- h
for (v in c("Infl", "Type", "Cont")) contrasts(he[[v]]) <- contr.sum(nlevels(he[[v]]))
Xe <- model.matrix(~ Infl + Type + Cont, he)[, -1]
cumulative_nll <- function(b) {
  e1 <- b[1] + Xe %*% (values[1, ] * b[-(1:2)])
  e2 <- b[2] + Xe %*% (values[2, ] * b[-(1:2)])
  cp <- cbind(0, plogis(e1), plogis(e2), 1)
  -sum(h$Freq * log(cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]))
}
start <- c(-0.8, 0.4, rep(0, 6))
best <- optim(start, cumulative_nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
best <- optim(best$par, cumulative_nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
print(best$par)
# Maximum of the likelihood with L'b fixed at psi: b[k] solved from the others.
constrained <- function(L, psi) {
  k <- which.max(abs(L))
  full <- function(rest) { b <- numeric(8); b[-k] <- rest; b[k] <- (psi - sum(L[-k] * rest)) / L[k]; b }
  o <- optim(best$par[-k], function(r) cumulative_nll(full(r)), method = "BFGS",
             control = list(reltol = 1e-15, maxit = 1000))
  o$value
}
profile_limits <- function(L) {
  est <- sum(L * best$par)
  target <- best$value + qchisq(0.95, 1) / 2
  f <- function(psi) constrained(L, psi) - target
  c(exp(est), exp(uniroot(f, c(est - 0.7, est), tol = 1e-10)$root), exp(uniroot(f, c(est, est + 0.7), tol = 1e-10)$root))
}
# Parameters: intercepts, InflLow, InflMedium, TypeTower, TypeApartment,
# TypeAtrium, ContLow. Infl's columns take (1, 0.5) and (1, 2).
for (j in 1:2) {
  v1 <- values[j, 1]; v2 <- values[j, 2]
  cat("Infl Low vs High, response function", j, ":", profile_limits(c(0, 0, 2 * v1, v2, 0, 0, 0, 0)), "\n")
  cat("Infl Medium vs High, response function", j, ":", profile_limits(c(0, 0, v1, 2 * v2, 0, 0, 0, 0)), "\n")
}

# LS-means of Cont after the generalized logit with values: per response
# function, the intercept, Infl's coded rows averaged over its levels times
# the multipliers, Type's averaged, and Cont's row times its multiplier.
# Parameters in VGAM's order: intercepts 1, 2, i1, i2, t1:1, t1:2, t2:1,
# t2:2, t3:1, t3:2, c1.
cat("## lsmeans glogit\n")
gf <- vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, multinomial(refLevel = 3), weights = Freq, data = d,
           constraints = constraints(values, "free"), control = vglm.control(epsilon = 1e-15, maxit = 200))
L <- t(sapply(list(c(1, 0), c(1, 1), c(2, 0), c(2, 1)), function(a) {
  j <- a[1]; cont <- a[2]
  row <- numeric(11)
  row[j] <- 1
  row[3:4] <- c(1, 1) / 3 * values[j, 1:2]
  row[4 + c(j, 2 + j, 4 + j)] <- 1 / 4
  row[11] <- cont * values[j, 6]
  row
}))
est <- as.vector(L %*% coef(gf))
se <- sqrt(diag(L %*% vcov(gf) %*% t(L)))
print(cbind(estimate = est, se = se))
