# Expected values of tests/programs/test_units_fit.cpp (FitUnits): fits that
# must not depend on a covariate's units, a weight's scale or an offset's
# size. Writes tests/programs/data/units_fit.csv from examples/pima.csv
# (diabetic; npreg; ped, the covariate the test rescales; g3, three levels
# of glucose; agecat, three levels of age; st, strata of 10 consecutive
# rows; w, weights round(runif(n, .5, 2), 2) after set.seed(3)) and prints
# R's fits at the first units:
#   logit   glm(diabetic ~ ped + npreg + factor(agecat)), without and with w
#   offset  glm(diabetic ~ ped + npreg + offset(off)), off = 0.3 npreg - 1
#           (its start comes from seeds), without and with w
#   cumul   VGAM cumulative(parallel = TRUE) of g3 ~ ped + npreg, without and with w
#   glogit  VGAM multinomial(refLevel = 3) of g3 ~ ped + npreg, without and with w
#   tied    the same with its two intercepts tied (one intercept column for
#           both logits, in the fit and in the intercept-only fit), without
#           and with w
#   strata  survival::clogit(diabetic ~ ped + npreg + strata(st))
#   start   glm(diabetic ~ ped): the optimum about which FitUnitsStart
#           places its starting values, at two distances
# and, for the conditional fit with one offset of +O and one of -O
# (tests/programs/data/strata_far_offset.csv, O = 1e3 there), the
# conditional ML written with each stratum's largest linear predictor taken
# out (exact at any O: every stratum has one event), with clogit at O = 30
# and 200 as a check. Global tests: LR = -2 log L0 - -2 log L; Wald = b'V^-1 b
# over the slopes; Score from anova(test = "Rao") or clogit's score test.
# Run from the source root:
#   Rscript tests/reference/units_fit_reference.R > tests/reference/units_fit_reference.out
suppressMessages({library(VGAM); library(survival)})
p <- read.csv("examples/pima.csv")
set.seed(3)
d <- data.frame(y = p$diabetic, npreg = p$npreg, ped = p$ped,
                g3 = 1 + (p$glu > 105) + (p$glu > 135), agecat = 1 + (p$age > 28) + (p$age > 40),
                st = (seq_len(nrow(p)) - 1) %/% 10 + 1, w = round(runif(nrow(p), .5, 2), 2))
write.csv(d, "tests/programs/data/units_fit.csv", row.names = FALSE, quote = FALSE)
f <- function(x) sprintf("%.12g", x)
wald <- function(b, V) as.numeric(t(b) %*% solve(V) %*% b)
show <- function(name, est, se, m2ll, m2ll0, score = NA, wald = NA, extra = "") {
  cat(name, "est", f(est), "\n", name, "se", f(se), "\n")
  cat(name, "m2logl", f(m2ll), "null", f(m2ll0), "lr", f(m2ll0 - m2ll), "score", f(score), "wald", f(wald), extra, "\n")
}
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
for (weighted in c(FALSE, TRUE)) {
  d$ww <- if (weighted) d$w else 1
  tag <- if (weighted) "weighted" else "plain"
  m <- suppressWarnings(glm(y ~ ped + npreg + factor(agecat), binomial, d, weights = ww, control = ctl))
  m0 <- suppressWarnings(glm(y ~ 1, binomial, d, weights = ww, control = ctl))
  V <- vcov(m); b <- coef(m)
  rao <- suppressWarnings(anova(m0, m, test = "Rao"))$Rao[2]
  show(paste0("logit_", tag), b[2:3], sqrt(diag(V))[2:3], deviance(m), deviance(m0), rao, wald(b[-1], V[-1, -1]),
       paste("type3_ped", f(b[2]^2 / V[2, 2]), "type3_agecat", f(wald(b[4:5], V[4:5, 4:5]))))
  d$off <- 0.3 * d$npreg - 1
  m <- suppressWarnings(glm(y ~ ped + npreg + offset(off), binomial, d, weights = ww, control = ctl))
  m0 <- suppressWarnings(glm(y ~ 1 + offset(off), binomial, d, weights = ww, control = ctl))
  V <- vcov(m); b <- coef(m)
  rao <- suppressWarnings(anova(m0, m, test = "Rao"))$Rao[2]
  show(paste0("offset_", tag), b[2:3], sqrt(diag(V))[2:3], deviance(m), deviance(m0), rao, wald(b[-1], V[-1, -1]))
  for (kind in c("cumul", "glogit")) {
    fam <- if (kind == "cumul") cumulative(parallel = TRUE) else multinomial(refLevel = 3)
    m <- vglm(g3 ~ ped + npreg, fam, d, weights = ww, control = vglm.control(epsilon = 1e-14, maxit = 100))
    m0 <- vglm(g3 ~ 1, fam, d, weights = ww, control = vglm.control(epsilon = 1e-14, maxit = 100))
    V <- vcov(m); b <- coef(m); s <- !grepl("Intercept", names(b))
    show(paste0(kind, "_", tag), b[s], sqrt(diag(V))[s], -2 * logLik(m), -2 * logLik(m0), NA, wald(b[s], V[s, s]))
  }
  tie <- list("(Intercept)" = matrix(c(1, 1), 2, 1), ped = diag(2), npreg = diag(2))
  m <- vglm(g3 ~ ped + npreg, multinomial(refLevel = 3), d, weights = ww, constraints = tie,
            control = vglm.control(epsilon = 1e-14, maxit = 100))
  m0 <- vglm(g3 ~ 1, multinomial(refLevel = 3), d, weights = ww, constraints = tie["(Intercept)"],
             control = vglm.control(epsilon = 1e-14, maxit = 100))
  V <- vcov(m); b <- coef(m); s <- !grepl("Intercept", names(b))
  show(paste0("tied_", tag), b[s], sqrt(diag(V))[s], -2 * logLik(m), -2 * logLik(m0), NA, wald(b[s], V[s, s]))
}
# FitUnitsDependence's scored row (ped 0.5, npreg 2; mix aliased):
# glm(y ~ ped + npreg)'s predicted probability there.
m <- glm(y ~ ped + npreg, binomial, d, control = ctl)
cat(sprintf("scored ped 0.5 npreg 2 p %.15g\n", predict(m, data.frame(ped = 0.5, npreg = 2), type = "response")))
# The starting values of FitUnitsStart: glm(y ~ ped)'s optimum moved along
# V e_ped (so the intercept's gradient stays 0) until ped's score statistic
# U / sqrt(I) is z = 1e-2 (far) or 1e-5 (near); U and I printed there.
m <- glm(y ~ ped, binomial, d, control = ctl)
X <- cbind(1, d$ped)
for (z in c(1e-2, 1e-5)) {
  I <- t(X) %*% (X * as.vector(fitted(m) * (1 - fitted(m))))
  b <- coef(m) + z * sqrt(I[2, 2]) * vcov(m)[, 2]
  p <- as.vector(plogis(X %*% b))
  U <- t(X) %*% (d$y - p); I <- t(X) %*% (X * (p * (1 - p)))
  cat(sprintf("start z %g intercept %.17g ped %.17g gradient %.6g %.6g score %.6g\n", z, b[1], b[2], U[1], U[2],
              U[2] / sqrt(I[2, 2])))
}
m <- clogit(y ~ ped + npreg + strata(st), d)
show("strata_plain", coef(m), sqrt(diag(vcov(m))), -2 * m$loglik[2], -2 * m$loglik[1], m$score, m$wald.test)

o <- read.csv("tests/programs/data/strata_far_offset.csv")
o <- o[o$o == 1e3, ]
# Per stratum (one event each) with its largest linear predictor taken out:
# the part of log L that b moves, its score and information at b, and the
# part the offsets fix.
parts <- function(b, dd) {
  s <- c(ll = 0, u = 0, i = 0, fixed = 0)
  for (st in unique(dd$st)) {
    r <- dd[dd$st == st, ]; e <- r$x * b + r$off; k <- which.max(e)
    q <- exp(e - e[k]); q <- q / sum(q); m <- sum(q * r$x)
    s["ll"] <- s["ll"] + (r$x[r$y == 1] - r$x[k]) * b - log(sum(exp((r$x - r$x[k]) * b + (r$off - r$off[k]))))
    s["u"] <- s["u"] + r$x[r$y == 1] - m
    s["i"] <- s["i"] + sum(q * r$x^2) - m^2
    s["fixed"] <- s["fixed"] + r$off[r$y == 1] - r$off[k]
  }
  s
}
for (O in c(30, 200, 1e5, 1e12, 1e15, 1e17, 1e20, 1e100, 1e300)) {
  dd <- o; dd$off <- sign(o$off) * O
  b <- 0
  for (it in 1:50) { v <- parts(b, dd); b <- b + v["u"] / v["i"] }
  v <- parts(b, dd); v0 <- parts(0, dd)
  cat(sprintf("offset %g x %.12g se %.12g lr %.12g score %.12g wald %.12g m2logl %.17g\n", O, b, 1 / sqrt(v["i"]),
              -2 * v0["ll"] + 2 * v["ll"], v0["u"]^2 / v0["i"], b^2 * v["i"], -2 * v["ll"] - 2 * v["fixed"]))
  if (O <= 200) {
    m <- clogit(y ~ x + offset(off) + strata(st), dd, control = coxph.control(eps = 1e-10))
    cat(sprintf("offset %g clogit x %.12g se %.12g lr %.12g score %.12g wald %.12g\n", O, coef(m), sqrt(vcov(m)),
                2 * diff(m$loglik), m$score, m$wald.test))
  }
}

# FitUnitsScale: the events/trials fit of tests/oddsratios/pl_units_grouped.csv
# (r of n by x0 and grp, reference coding with grp a as the base) with
# weights 0.5, 1, 1.5, 2 in turn, under SCALE=PEARSON: glm's quasi-binomial
# fit, its standard errors scaled by Pearson's chi-square over its degrees
# of freedom.
g <- read.csv("tests/oddsratios/pl_units_grouped.csv")
g$w <- 0.5 + ((seq_len(nrow(g)) - 1) %% 4) * 0.5
m <- glm(cbind(r, n - r) ~ x0 + grp, quasibinomial, g, weights = w, control = ctl)
cat("scale_pearson est", sprintf("%.12g", coef(m)), "se", sprintf("%.12g", sqrt(diag(vcov(m)))),
    "dispersion", sprintf("%.12g", summary(m)$dispersion), "\n")
