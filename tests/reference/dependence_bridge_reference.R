# Reference values of tests/programs/test_dependence_bridge.cpp: CONTRAST and
# TEST after fits through the optimisation bridge, beside d3 = x1 + 2 x2 -
# 0.5 x3 (exact) or gB3 = 1000 [g = B]. Writes the data (seeded) and prints
# the Wald chi-squares of the estimable rows on the kept model (d3 or gB3
# left out). Run from tests/programs/data:
#   Rscript ../../reference/dependence_bridge_reference.R > ../../reference/dependence_bridge_reference.out
# The bridge's covariance is the inverse of the observed information (the
# Hessian of -log L); VGAM's vcov() inverts the expected one. Both are
# printed: "observed" from numDeriv's Hessian of -log L at VGAM's estimates,
# "expected" from vcov(). For the canonical links (binary and generalized
# logits) the two are the same.
suppressMessages({library(VGAM); library(numDeriv)})
options(digits = 12)

set.seed(155)
n <- 600
r4 <- function(v) round(v, 4)
x1 <- r4(5 + 2 * rnorm(n)); x2 <- r4(rnorm(n)); x3 <- r4(runif(n, 0, 10)); x5 <- r4(rnorm(n))
g <- sample(c("A", "B", "C", "D"), n, TRUE)
h <- sample(c("h1", "h2"), n, TRUE)
w <- r4(runif(n, 0.5, 2)); off <- r4(rnorm(n, 0, 0.3))
eta <- 0.12 * (x1 - 5) + 0.45 * x2 - 0.06 * (x3 - 5) + 0.3 * x5 + c(A = 0, B = 0.4, C = -0.35, D = 0.2)[g] +
  c(h1 = 0, h2 = 0.25)[h]
y <- as.integer(runif(n) < plogis(-0.1 + eta + off))
y3 <- as.integer(cut(eta + rlogis(n), c(-Inf, -1, 1, Inf)))
yn <- sapply(seq_len(n), function(i) {
  p <- exp(c(0.2 + 0.5 * x2[i] + 0.3 * (g[i] == "B") + 0.2 * x5[i], 0.1 - 0.3 * x2[i] + 0.15 * (x1[i] - 5), 0))
  sample(c("n1", "n2", "n3"), 1, prob = p / sum(p))
})
d <- data.frame(y, y3, yn, x1, x2, x3, x5, g, h, w, off)
d$d3 <- round(x1 + 2 * x2 - 0.5 * x3, 5)
d$gB3 <- 1000 * (g == "B")
write.csv(d, "dep_bridge.csv", row.names = FALSE, quote = FALSE)

d$y3 <- factor(d$y3, levels = 1:3, ordered = TRUE)
d$yn <- factor(d$yn, levels = c("n1", "n2", "n3"))
d$g <- factor(d$g, levels = c("A", "B", "C", "D")); contrasts(d$g) <- contr.treatment(4, base = 4)
ctl <- vglm.control(epsilon = 1e-14, maxit = 200)

# -log L of a vglm fit at coefficients b: the linear predictors from the
# VLM model matrix, the probabilities from the family's inverse link.
nll_of <- function(f, weights) {
  X <- model.matrix(f, type = "vlm"); M <- ncol(predict(f)); y <- as.integer(f@y %*% seq_len(ncol(f@y)))
  function(b) {
    p <- f@family@linkinv(matrix(X %*% b, ncol = M, byrow = TRUE), extra = f@extra)
    -sum(weights * log(p[cbind(seq_along(y), y)]))
  }
}
wald <- function(b, V, L) { e <- L %*% b; drop(t(e) %*% solve(L %*% V %*% t(L)) %*% e) }
rows_of <- function(b, terms) {
  # One row per name; terms: list of named coefficient vectors.
  L <- matrix(0, length(terms), length(b), dimnames = list(NULL, names(b)))
  for (k in seq_along(terms)) L[k, names(terms[[k]])] <- terms[[k]]
  L
}
report <- function(model, label, f, terms, weights = rep(1, n)) {
  b <- coef(f); L <- rows_of(b, terms)
  stopifnot(abs(2 * nll_of(f, weights)(b) + 2 * logLik(f)) < 1e-6)
  Vo <- solve(hessian(nll_of(f, weights), b))
  cat(sprintf("%-14s %-6s DF %d observed %.8f expected %.8f\n", model, label, nrow(L), wald(b, Vo, L),
              wald(b, vcov(f), L)))
}

# Continuous models: d3 left out, so x1 + d3 is x1's coefficient (one per
# response function where x1's slopes differ).
report("unequal_x5", "x1+d3", vglm(y3 ~ x1 + x2 + x3 + x5, cumulative(parallel = FALSE ~ x5), data = d, control = ctl),
       list(c(x1 = 1)))
report("unequal_all", "x1+d3", vglm(y3 ~ x1 + x2 + x3 + x5, cumulative(parallel = FALSE), data = d, control = ctl),
       list(c("x1:1" = 1), c("x1:2" = 1)))
report("glogit_equal", "x1+d3",
       vglm(yn ~ x1 + x2 + x3 + x5, multinomial(refLevel = 3, parallel = TRUE ~ x5 - 1), weights = w, data = d,
            control = ctl),
       list(c("x1:1" = 1), c("x1:2" = 1)), d$w)
report("alogit", "x1+d3", vglm(y3 ~ x1 + x2 + x3 + x5, acat(reverse = TRUE, parallel = TRUE), data = d, control = ctl),
       list(c(x1 = 1)))
report("crlogit", "x1+d3", vglm(y3 ~ x1 + x2 + x3 + x5, sratio(parallel = TRUE), data = d, control = ctl),
       list(c(x1 = 1)))
# Slopes given by values, UNEQUALSLOPES=(x5=1 2): x5's slope in response
# function j is v_j times one parameter.
cons <- list("(Intercept)" = diag(2), x1 = cbind(c(1, 1)), x2 = cbind(c(1, 1)), x3 = cbind(c(1, 1)),
             x5 = cbind(c(1, 2)))
report("values_x5", "x1+d3",
       vglm(y3 ~ x1 + x2 + x3 + x5, cumulative(parallel = FALSE), constraints = cons, data = d, control = ctl),
       list(c(x1 = 1)))
nlo <- glm(y ~ x1 + x2 + x3 + x5, binomial, d, offset = off, control = glm.control(epsilon = 1e-14, maxit = 100))
cat(sprintf("%-14s %-6s DF 1 observed %.8f expected %.8f\n", "nlo_offset", "x1+d3",
            coef(nlo)["x1"]^2 / vcov(nlo)["x1", "x1"], coef(nlo)["x1"]^2 / vcov(nlo)["x1", "x1"]))

# TEST tests the parameters as fitted: with d3 written first the fit keeps
# d3 and leaves x3 out, and x1 = 0 is then another hypothesis.
report("unequal_x5_d3first", "x1", vglm(y3 ~ d3 + x1 + x2 + x5, cumulative(parallel = FALSE ~ x5), data = d,
                                         control = ctl), list(c(x1 = 1)))

# CLASS g (reference D) beside gB3: gB3 left out, so g A vs C is gA - gC.
report("unequal_g", "gAC", vglm(y3 ~ g + x1 + x2, cumulative(parallel = TRUE ~ x1 + x2 - 1), data = d, control = ctl),
       list(c("g1:1" = 1, "g3:1" = -1), c("g1:2" = 1, "g3:2" = -1)))
report("alogit_g", "gAC",
       vglm(y3 ~ g + x1, acat(reverse = TRUE, parallel = TRUE), weights = w, data = d, control = ctl),
       list(c(g1 = 1, g3 = -1)), d$w)
