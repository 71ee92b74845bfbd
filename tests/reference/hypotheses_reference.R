# Reference values of the linear-hypothesis tests (tests/hypotheses): Type 3
# Wald tests of the less-than-full-rank coding, CONTRAST rows and TEST
# equations, all computed from coef and vcov of R's glm fits of the low
# birth weight data (examples/birthwt.csv, written by glm_reference.R).
# Run from this folder:
#   Rscript hypotheses_reference.R > hypotheses_reference.out
options(digits = 15)
bw <- read.csv("../../examples/birthwt.csv")
bw$race <- factor(bw$race, levels = c("black", "other", "white"))
bw$smoke <- factor(bw$smoke, levels = c(0, 1))
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
wald <- function(L, b, V, c0 = 0) {
  L <- rbind(L); d <- L %*% b + c0
  w <- as.numeric(t(d) %*% solve(L %*% V %*% t(L)) %*% d)
  c(w, nrow(L), pchisq(w, nrow(L), lower.tail = FALSE))
}
# Type 3 under sum-to-zero coding: the Wald test of each term's columns.
type3 <- function(fit, tag) {
  b <- coef(fit); V <- vcov(fit); a <- attr(model.matrix(fit), "assign")
  labs <- attr(terms(fit), "term.labels")
  for (t in seq_along(labs)) {
    s <- which(a == t); L <- diag(length(b))[s, , drop = FALSE]
    r <- wald(L, b, V)
    cat(sprintf("type3 %s %s chisq %.15g df %d p %.15g\n", tag, labs[t], r[1], as.integer(r[2]), r[3]))
  }
}
options(contrasts = c("contr.sum", "contr.poly"))
# Model 1: two CLASS effects and their interaction, with a covariate.
f1 <- glm(low ~ age + race + smoke + race:smoke, family = binomial, data = bw, control = ctl)
type3(f1, "m1")
# The same Type 3 tests from hand-built hypothesis rows over the
# less-than-full-rank (GLM) parameters: one indicator per level, the last
# level's columns aliased (estimate 0, no variance), and for each effect
# the differences against the last level averaged over the levels of the
# containing interaction.
Xg <- with(bw, cbind(1, age, outer(race, levels(race), "==") * 1, outer(smoke, levels(smoke), "==") * 1,
                     do.call(cbind, lapply(levels(race), function(r) lapply(levels(smoke), function(s)
                       (race == r & smoke == s) * 1))) |> (\(m) matrix(unlist(m), nrow(bw)))()))
keep <- c(1, 2, 3, 4, 6, 8, 10)  # aliased: race white, smoke 1, every race:smoke with white or 1
fg <- glm.fit(Xg[, keep], bw$low, family = binomial(), control = ctl)
bg <- numeric(ncol(Xg)); bg[keep] <- fg$coefficients
Vg <- matrix(0, ncol(Xg), ncol(Xg)); Vg[keep, keep] <- summary.glm(structure(fg, class = c("glm", "lm")))$cov.unscaled
# Columns: 1 intercept, 2 age, 3-5 race, 6-7 smoke, 8-13 race:smoke (race
# slowest: black 0, black 1, other 0, other 1, white 0, white 1).
rs <- function(r, s) 7 + (r - 1) * 2 + s
e <- function(...) { v <- numeric(ncol(Xg)); a <- list(...); for (i in seq(1, length(a), 2)) v[a[[i]]] <- v[a[[i]]] + a[[i + 1]]; v }
Lrace <- rbind(e(3, 1, 5, -1, rs(1, 1), .5, rs(1, 2), .5, rs(3, 1), -.5, rs(3, 2), -.5),
               e(4, 1, 5, -1, rs(2, 1), .5, rs(2, 2), .5, rs(3, 1), -.5, rs(3, 2), -.5))
Lsmoke <- rbind(e(6, 1, 7, -1, rs(1, 1), 1/3, rs(2, 1), 1/3, rs(3, 1), 1/3, rs(1, 2), -1/3, rs(2, 2), -1/3, rs(3, 2), -1/3))
Lrs <- rbind(e(rs(1, 1), 1, rs(1, 2), -1, rs(3, 1), -1, rs(3, 2), 1), e(rs(2, 1), 1, rs(2, 2), -1, rs(3, 1), -1, rs(3, 2), 1))
for (t in list(list("age", rbind(e(2, 1))), list("race", Lrace), list("smoke", Lsmoke), list("race:smoke", Lrs))) {
  r <- wald(t[[2]], bg, Vg)
  cat(sprintf("type3 hand m1 %s chisq %.15g df %d p %.15g\n", t[[1]], r[1], as.integer(r[2]), r[3]))
}
# Model 2: a CLASS-by-continuous interaction.
f2 <- glm(low ~ lwt + age + race + age:race, family = binomial, data = bw, control = ctl)
type3(f2, "m2")

# TEST statements: Wald tests of L b + c = 0 in the reference-coded model
# (black is the reference level of race).
options(contrasts = c("contr.treatment", "contr.poly"))
f3 <- glm(low ~ age + lwt + race + as.numeric(as.character(smoke)), family = binomial, data = bw, control = ctl)
b <- coef(f3); V <- vcov(f3)
# b: (Intercept), age, lwt, raceother, racewhite, smoke
e <- function(i) { v <- numeric(6); v[i] <- 1; v }
tests <- list(
  eq = list(L = rbind(e(2) - e(3)), c0 = 0),
  joint = list(L = rbind(e(4) - e(5), e(5)), c0 = c(0, 0)),
  test4 = list(L = rbind(2 * e(2) - e(3), e(6)), c0 = c(0.1, -1)),
  chain3 = list(L = rbind(e(2) - e(3), e(3) - e(6)), c0 = c(0, 0)))
for (n in names(tests)) {
  r <- wald(tests[[n]]$L, b, V, tests[[n]]$c0)
  cat(sprintf("test %s chisq %.15g df %d p %.15g\n", n, r[1], as.integer(r[2]), r[3]))
}
# PRINT of the chain test: [L V L' | L b + c] before the sweep.
L <- tests$chain3$L
M <- cbind(L %*% V %*% t(L), L %*% b)
cat("test print1", sprintf("%.15g", t(M)), "\n")

# CONTRAST statements. Rows are L over the coefficients of the R fit;
# estimates L b with standard errors sqrt(L V L'), and on the probability
# scale plogis(L b) with the delta-method error and the transformed limits.
est <- function(tag, L, b, V) {
  L <- rbind(L); e <- drop(L %*% b); se <- sqrt(diag(L %*% V %*% t(L))); z <- qnorm(0.975)
  for (k in seq_along(e))
    cat(sprintf("contrast %s row %d est %.15g se %.15g lower %.15g upper %.15g exp %.15g expse %.15g prob %.15g probse %.15g problower %.15g probupper %.15g\n",
                tag, k, e[k], se[k], e[k] - z * se[k], e[k] + z * se[k], exp(e[k]), exp(e[k]) * se[k],
                plogis(e[k]), dlogis(e[k]) * se[k], plogis(e[k] - z * se[k]), plogis(e[k] + z * se[k])))
}
ctest <- function(tag, L, b, V) {
  r <- wald(L, b, V)
  cat(sprintf("contrast %s chisq %.15g df %d p %.15g\n", tag, r[1], as.integer(r[2]), r[3]))
}
# EFFECT coding (white last): columns raceblack, raceother.
options(contrasts = c("contr.sum", "contr.poly"))
f5 <- glm(low ~ age + race + smoke, family = binomial, data = bw, control = ctl)
b <- coef(f5); V <- vcov(f5)   # (Intercept), age, race1, race2, smoke1 (smoke1 = level 0 under sum coding)
ctest("effect", rbind(c(0, 0, 1, -1, 0)), b, V)
# REF coding with black the reference: columns raceother, racewhite.
options(contrasts = c("contr.treatment", "contr.poly"))
bw$smk <- as.numeric(as.character(bw$smoke))
f4 <- glm(low ~ age + race + smk, family = binomial, data = bw, control = ctl)
b <- coef(f4); V <- vcov(f4)   # (Intercept), age, raceother, racewhite, smk
L4 <- rbind(c(1, 25, 0, 1, 1), c(0, 0, 1, -1, 0))
ctest("ref", L4, b, V)
est("ref", L4, b, V)
# GLM coding with the interaction: race 1 0 -1 (black - white averaged over
# smoke) is (2, 1) on the sum-coded race columns; smoke 1 -1 is 2 on smoke1.
options(contrasts = c("contr.sum", "contr.poly"))
b <- coef(f1); V <- vcov(f1)   # (Intercept), age, race1, race2, smoke1, race1:smoke1, race2:smoke1
Lg <- rbind(c(0, 0, 2, 1, 0, 0, 0), c(0, 0, 0, 0, 2, 0, 0))
ctest("glm", Lg, b, V)
est("glm", Lg, b, V)
# race 1 -1 0 under the GLM coding: black - other averaged over smoke.
ctest("twice", rbind(c(0, 0, 1, -1, 0, 0, 0)), b, V)

# A cumulative logit model (housing, MASS): the procedure's parameters are
# theta = (zeta, -beta) with the expected information; a plain INTERCEPT in
# a CONTRAST stands for each intercept in turn.
suppressMessages(library(MASS))
options(contrasts = c("contr.treatment", "contr.poly"))
hfit <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, control = list(reltol = 1e-15, maxit = 1000))
X <- model.matrix(~ Infl + Type + Cont, housing)[, -1]
theta <- c(hfit$zeta, -hfit$coefficients)
eta <- drop(X %*% theta[3:8])
info <- matrix(0, 8, 8)
for (i in seq_len(nrow(X))) {
  e <- c(theta[1] + eta[i], theta[2] + eta[i])
  Fv <- c(0, plogis(e), 1); fv <- c(0, dlogis(e), 0)
  for (k in 1:3) {
    p <- Fv[k + 1] - Fv[k]; d <- numeric(8)
    if (k <= 2) d[k] <- d[k] + fv[k + 1]
    if (k >= 2) d[k - 1] <- d[k - 1] - fv[k]
    d[3:8] <- X[i, ] * (fv[k + 1] - fv[k])
    info <- info + housing$Freq[i] * outer(d, d) / p
  }
}
Vh <- solve(info)
# theta: Low|Medium, Medium|High, InflMedium, InflHigh, TypeApartment, TypeAtrium, TypeTerrace, ContHigh
ctest("housing slopes", rbind(c(0, 0, 1, -1, 0, 0, 0, 0), c(0, 0, 0, 0, 0, 0, 0, 1)), theta, Vh)
Lh <- rbind(c(1, 0, 1, 0, 0, 0, 0, 0), c(0, 1, 1, 0, 0, 0, 0, 0))
ctest("housing first", Lh, theta, Vh)
est("housing first", Lh, theta, Vh)

# A model without intercept: INTERCEPT with coefficient 0 is the same
# hypothesis as the row without it.
f0 <- glm(low ~ age + lwt - 1, family = binomial, data = bw, control = ctl)
ctest("noint zero", rbind(c(1, -1)), coef(f0), vcov(f0))
est("noint zero", rbind(c(1, -1)), coef(f0), vcov(f0))
