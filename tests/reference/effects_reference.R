# Reference values for the constructed effects of tests/programs/test_effects.cpp.
# Run from this folder:  Rscript effects_reference.R > effects_reference.out
# It writes the data set tests/programs/data/effects.csv. Each design is
# built by hand from the knot placement rules (splines::splineDesign for the
# B-spline columns, direct formulas for the truncated power and natural cubic
# bases, raw monomials for polynomials) and fitted with glm; aliased columns
# come out NA, which the procedure reports as 0.
suppressMessages(library(splines))
options(digits = 15)
set.seed(7)
n <- 80
x <- round(runif(n, 0, 10), 3)
z <- round(rnorm(n), 3)
g <- sample(c("a", "b", "c"), n, replace = TRUE)
m1 <- sample(c("p", "q", "r", "s"), n, replace = TRUE)
m2 <- sample(c("p", "q", "r", "s"), n, replace = TRUE)
y <- rbinom(n, 1, plogis(-0.5 + sin(x / 2) + 0.6 * z))
d <- data.frame(y, x, z, g, m1, m2)
write.csv(d, "../programs/data/effects.csv", row.names = FALSE, quote = FALSE)

fuzz <- 1.110223024625157e-13
lo <- function(v) min(v) - fuzz
hi <- function(v) max(v) + fuzz
# B-spline columns on the procedure's knot vector: one extra knot at each end
# lets splineDesign give the first and last basis functions, whose values
# inside the data range do not depend on those extra knots.
bs_cols <- function(v, knots, degree) {
  aug <- c(knots[1] - 1, knots, knots[length(knots)] + 1)
  splineDesign(aug, v, ord = degree + 1, outer.ok = TRUE)
}
# `aliased`: the columns the intercept and the earlier columns already span;
# the procedure sets their estimates to 0, so they are left out of the fit.
show <- function(tag, X, aliased = integer(0)) {
  X <- as.matrix(X)
  keep <- setdiff(seq_len(ncol(X)), aliased)
  f <- glm(y ~ X[, keep], family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
  b <- numeric(ncol(X) + 1); b[c(1, keep + 1)] <- coef(f)
  cat("##", tag, "\n")
  cat("m2logl", format(-2 * as.numeric(logLik(f)), digits = 15), "\n")
  cat("est", format(unname(b), digits = 15), "\n")
  invisible(f)
}

# EQUAL(3), degree 3: the grid continued beyond the data.
s <- (max(x) - min(x)) / 4
k_equal <- c(min(x) - 2 * s, min(x) - s, lo(x), min(x) + (1:3) * s, hi(x), max(x) + s, max(x) + 2 * s)
show("bspline equal", bs_cols(x, k_equal, 3), 7)
# LIST(3 5 7), degree 2: repeated boundary knots.
k_list <- c(lo(x), lo(x), 3, 5, 7, hi(x), hi(x))
show("bspline list", bs_cols(x, k_list, 2), 6)
# PERCENTILES(4), degree 3: t = j/5 * 80 = 16, 32, 48, 64, all integral.
xs <- sort(x)
pk <- sapply(1:4, function(j) { t <- j / 5 * n; (xs[t] + xs[t + 1]) / 2 })
k_pct <- c(rep(lo(x), 3), pk, rep(hi(x), 3))
show("bspline percentiles", bs_cols(x, k_pct, 3), 8)
# RANGEFRACTIONS(0.25 0.6), degree 1.
k_rf <- c(lo(x), min(x) + c(0.25, 0.6) * (max(x) - min(x)), hi(x))
show("bspline rangefractions", bs_cols(x, k_rf, 1), 4)
# LISTWITHBOUNDARY(-1 0 3 6 10 11), degree 2: the list is the knot vector.
show("bspline listwithboundary", bs_cols(x, c(-1, 0, 3, 6, 10, 11), 2), 5)
# EQUAL(2), degree 2, KNOTMIN=-5 KNOTMAX=15.
s2 <- (max(x) - min(x)) / 3
k_mm <- c(-5, lo(x), min(x) + (1:2) * s2, hi(x), 15)
show("bspline knotmin", bs_cols(x, k_mm, 2), 5)
# MULTISCALE(STARTLEVEL=2 ENDSCALE=2), degree 2: one scale of 2^2 = 4 knots
# (several scales span nested spaces and alias one another).
st <- (max(x) - min(x)) / 5
show("bspline multiscale", bs_cols(x, c(min(x) - st, lo(x), min(x) + (1:4) * st, hi(x), max(x) + st), 2), 7)

# Two variables, EQUAL(2), degree 3, the same design split per column (SPLIT).
s2x <- (max(x) - min(x)) / 3; s2z <- (max(z) - min(z)) / 3
kx <- c(min(x) - 2 * s2x, min(x) - s2x, lo(x), min(x) + (1:2) * s2x, hi(x), max(x) + s2x, max(x) + 2 * s2x)
kz <- c(min(z) - 2 * s2z, min(z) - s2z, lo(z), min(z) + (1:2) * s2z, hi(z), max(z) + s2z, max(z) + 2 * s2z)
show("bspline two variables", cbind(bs_cols(x, kx, 3), bs_cols(z, kz, 3)), c(6, 12))
show("bspline two variables split", cbind(bs_cols(x, kx, 3), bs_cols(z, kz, 3)), c(6, 12))
# Truncated power basis, degree 2, EQUAL(2): 1, x, x^2, (x - k)^2_+.
kt <- min(x) + (1:2) * (max(x) - min(x)) / 3
tp <- function(v, k, p) ifelse(v > k, (v - k)^p, 0)
show("tpf", cbind(1, x, x^2, tp(x, kt[1], 2), tp(x, kt[2], 2)), 1)
# Natural cubic, LIST(2 4 6 8): 1, x and K - 2 restricted cubic terms.
kn <- c(2, 4, 6, 8); K <- 4
a <- tp(x, kn[K], 3); b <- (tp(x, kn[K - 1], 3) - a) / (kn[K] - kn[K - 1])
nc <- sapply(1:(K - 2), function(l) (tp(x, kn[l], 3) - a) / (kn[K] - kn[l]) - b)
f_nc <- show("natural cubic", cbind(1, x, nc), 1)
f_ns <- glm(y ~ ns(x, knots = c(4, 6), Boundary.knots = c(2, 8)), family = binomial,
            control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## natural cubic as ns\nm2logl", format(-2 * as.numeric(logLik(f_ns)), digits = 15), "\n")
cat("max fitted difference", max(abs(fitted(f_ns) - fitted(f_nc))), "\n")

# Polynomials.
show("poly degree 2", poly(x, z, degree = 2, raw = TRUE)[, c("1.0", "0.1", "2.0", "1.1", "0.2")])
cx <- (max(x) + min(x)) / 2; hx <- (max(x) - min(x)) / 2
cz <- (max(z) + min(z)) / 2; hz <- (max(z) - min(z)) / 2
sx <- (x - cx) / hx; sz <- (z - cz) / hz
show("poly standardized mdegree 1", cbind(sx, sz, sx * sz))
mx <- mean(x); sdx <- sd(x)
show("poly moments degree 3", cbind((x - mx) / sdx, ((x - mx) / sdx)^2, ((x - mx) / sdx)^3))

# Collection of x and g (reference coding, last level c) and multimember of m1, m2.
show("collection", cbind(x, g == "a", g == "b"))
lv <- sort(unique(c(m1, m2)))
mm <- sapply(lv, function(l) (m1 == l) + (m2 == l))
show("multimember", mm, 4)

# Hypotheses on a spline: EQUAL(2), degree 3, with z; the Type 3 Wald test
# of the spline's estimable columns and CONTRAST spl 1 -1 0 0 0 0.
s3 <- (max(x) - min(x)) / 3
B <- bs_cols(x, c(min(x) - 2 * s3, min(x) - s3, lo(x), min(x) + (1:2) * s3, hi(x), max(x) + s3, max(x) + 2 * s3), 3)
fh <- glm(y ~ B[, -6] + z, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
b <- coef(fh); V <- vcov(fh)
i <- 2:6
cat("## spline hypotheses\n")
cat("type3 spl", format(drop(t(b[i]) %*% solve(V[i, i]) %*% b[i]), digits = 15), "\n")
cat("type3 z", format(unname(b[7]^2 / V[7, 7]), digits = 15), "\n")
L <- c(0, 1, -1, 0, 0, 0, 0)
cat("contrast", format(drop((L %*% b)^2 / (t(L) %*% V %*% L)), digits = 15), "\n")

# Lag effect on a panel: LAG(state / PERIOD=time WITHIN=id), state coded by
# reference (last level c). Period 1 has no earlier period: zero columns. An
# observation whose earlier period is absent from the data is not used.
set.seed(11)
panel <- expand.grid(time = 1:5, id = 1:20)[, c("id", "time")]
panel$state <- sample(c("a", "b", "c"), nrow(panel), replace = TRUE)
panel$y <- rbinom(nrow(panel), 1, 0.5)
panel <- panel[-c(8, 23, 57), ]
write.csv(panel, "../programs/data/panel.csv", row.names = FALSE, quote = FALSE)
key <- paste(panel$id, panel$time)
prev <- panel$state[match(paste(panel$id, panel$time - 1), key)]
usable <- panel$time == 1 | !is.na(prev)
la <- ifelse(panel$time == 1, 0, prev == "a")
lb <- ifelse(panel$time == 1, 0, prev == "b")
fl <- glm(panel$y[usable] ~ la[usable] + lb[usable], family = binomial,
          control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## lag\n")
cat("used", sum(usable), "\n")
cat("m2logl", format(-2 * as.numeric(logLik(fl)), digits = 15), "\n")
cat("est", format(unname(coef(fl)), digits = 15), "\n")

# The same panel with each subject named by two WITHIN variables (site,
# sub) and a DESIGNROLE variable: role 1 on every observation of the panel,
# and four added observations of role 0 without a response. The groups of
# role 1 are the subjects, so the fit is the one above.
panel2 <- panel
panel2$site <- ifelse(panel$id <= 10, "n", "s")
panel2$sub <- (panel$id - 1) %% 10 + 1
panel2$role <- 1
extra <- panel2[panel2$time == 5, ][1:4, ]
extra$y <- NA
extra$role <- 0
write.csv(rbind(panel2, extra)[, c("site", "sub", "time", "state", "y", "role")], "../programs/data/panel2.csv",
          row.names = FALSE, quote = FALSE, na = "")
# The same with a response on one observation of role 0 (refused).
extra$y[1] <- 1
write.csv(rbind(panel2, extra)[, c("site", "sub", "time", "state", "y", "role")], "../programs/data/panel3.csv",
          row.names = FALSE, quote = FALSE, na = "")

# DETAILS: range, mean and standard deviation of x and z.
cat("## details\n")
cat("x range", format(range(x), digits = 15), "mean", format(mean(x), digits = 15), "sd", format(sd(x), digits = 15), "\n")
cat("z mean", format(mean(z), digits = 15), "sd", format(sd(z), digits = 15), "\n")

# CONTRAST rows over constructed effects. "intercept 1 spl 5": one value for
# a spline of one variable is that variable's value, so the row is the
# linear predictor at x = 5, z = 0. Polynomial of x and z, degree 2 (columns
# x, z, x^2, x*z, z^2): two rows of coefficients. Polynomial of x alone,
# degree 3, "q 2": the monomials at x = 2.
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
rowtest <- function(tag, L, b, V) {
  L <- rbind(L); est <- drop(L %*% b); S <- L %*% V %*% t(L)
  cat(tag, "wald", format(drop(t(est) %*% solve(S, est)), digits = 15), "df", nrow(L),
      "estimate", format(est, digits = 15), "stderr", format(sqrt(diag(S)), digits = 15), "\n")
}
cat("## constructed contrasts\n")
B5 <- bs_cols(5, c(min(x) - 2 * s3, min(x) - s3, lo(x), min(x) + (1:2) * s3, hi(x), max(x) + s3, max(x) + 2 * s3), 3)
rowtest("spline at 5", c(1, B5[1:5], 0), coef(fh), vcov(fh))
fp <- glm(y ~ poly(x, z, degree = 2, raw = TRUE)[, c("1.0", "0.1", "2.0", "1.1", "0.2")], family = binomial, control = ctl)
rowtest("poly rows", rbind(c(0, 1, 0, -1, 0, 0), c(0, 0, 0, 0, 1, -1)), coef(fp), vcov(fp))
# TEST x = z, z = 0 over the polynomial's parameters named x and z.
rowtest("poly test", rbind(c(0, 1, -1, 0, 0, 0), c(0, 0, 1, 0, 0, 0)), coef(fp), vcov(fp))
fq <- glm(y ~ x + I(x^2) + I(x^3), family = binomial, control = ctl)
rowtest("poly at 2", c(0, 2, 4, 8), coef(fq), vcov(fq))

# Options of constructed effects, each fitted alone (effects_options.vrel).
# DATABOUNDARY: EQUAL(2), degree 3, the boundary knots repeated at the data
# range instead of the grid continued beyond it.
s3 <- (max(x) - min(x)) / 3
show("databoundary", bs_cols(x, c(rep(lo(x), 3), min(x) + (1:2) * s3, rep(hi(x), 3)), 3), 6)
# TPF(NOPOWERS), degree 2, EQUAL(2): the truncated powers alone.
show("nopowers", cbind(tp(x, kt[1], 2), tp(x, kt[2], 2)))
# Multimember with WEIGHT=(x z) and STDIZE: per level, the weights of the
# members at that level over the sum of the weights.
w <- sapply(lv, function(l) x * (m1 == l) + z * (m2 == l)) / (x + z)
show("multimember weight stdize", w, 4)
