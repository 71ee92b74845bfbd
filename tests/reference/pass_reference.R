# Reference values of the data-pass tests (tests/pass/): weighted simple
# statistics by response level, the weighted cross-products of the design
# and a logistic fit over the birth-weight data (examples/birthwt.csv).
# Run: Rscript tests/reference/pass_reference.R > tests/reference/pass_reference.out
d <- read.csv("examples/birthwt.csv")
w <- d$bwt / 1000
options(digits = 17)
# Design: intercept, age, lwt, race (reference coding, white last), smoke.
X <- cbind(1, d$age, d$lwt, as.numeric(d$race == "black"), as.numeric(d$race == "other"), d$smoke)
cp <- crossprod(sqrt(w) * X)
cat("crossprod (lower triangle by rows):\n")
for (i in 1:6) cat(sprintf("%.17g", cp[i, 1:i]), "\n")
# Simple statistics by response level: weighted mean and standard deviation
# sqrt(sum w (x - m)^2 / (n - 1)), minimum and maximum.
stat <- function(x, w) {
  m <- sum(w * x) / sum(w)
  c(m, sqrt(sum(w * (x - m)^2) / (length(x) - 1)), min(x), max(x))
}
for (v in c("age", "lwt", "smoke")) {
  for (lev in c(0, 1)) {
    s <- d$low == lev
    cat(v, "low =", lev, sprintf("%.17g", stat(d[[v]][s], w[s])), "\n")
  }
  cat(v, "total", sprintf("%.17g", stat(d[[v]], w)), "\n")
}
cat("total weight:", sprintf("%.17g", sum(w)), " by level:", sprintf("%.17g", tapply(w, d$low, sum)), "\n")
# Unweighted logistic fit of P(low = 0).
g <- glm(I(low == 0) ~ age + lwt + X[, 4] + X[, 5] + smoke, family = binomial, data = d)
cat("glm coefficients:", sprintf("%.17g", coef(g)), "\n")
cat("glm -2 log L:", sprintf("%.17g", -2 * as.numeric(logLik(g))), "\n")
# NORMALIZE: weights scaled to sum to the number of observations.
wn <- w * length(w) / sum(w)
cat("normalized age total", sprintf("%.17g", stat(d$age, wn)), "\n")
cat("normalized age low = 1", sprintf("%.17g", stat(d$age[d$low == 1], wn[d$low == 1])), "\n")
# Events/trials (examples/beetles.csv): the binomial constant and the totals.
b <- read.csv("examples/beetles.csv")
cat("beetles binomial constant", sprintf("%.17g", sum(lchoose(b$n, b$killed))), "\n")
cat("beetles events", sum(b$killed), "nonevents", sum(b$n - b$killed), "\n")
# End-to-end data pass (tests/e2epass/pass.csv): observations used are those
# with the response and every model variable present, frequency > 0 and
# weight > 0 (a missing weight counts as 0). Simple statistics by response
# with g = frequency x weight: mean sum(g x) / sum(g), standard deviation
# sqrt(sum g (x - m)^2 / (sum of frequencies - 1)); per-level totals.
e <- read.csv("tests/e2epass/pass.csv", na.strings = "")
ew <- ifelse(is.na(e$w), 0, e$w)
ef <- ifelse(is.na(e$f) | e$f < 0, 0, e$f)
missing <- is.na(e$y) | is.na(e$x) | is.na(e$z) | is.na(e$g)
used <- !missing & ef > 0 & ew > 0
cat("e2epass read", nrow(e), "used", sum(used), "missing", sum(missing), "nonpositive", sum(!missing & !used), "\n")
cat("e2epass freq read", sum(ef), "used", sum(ef[used]), "weight read", sum(ef * ew), "used", sum((ef * ew)[used]), "\n")
u <- e[used, ]
ug <- (ef * ew)[used]
uf <- ef[used]
estat <- function(x, g, f) {
  m <- sum(g * x) / sum(g)
  c(m, sqrt(sum(g * (x - m)^2) / (sum(f) - 1)), min(x), max(x))
}
for (lev in c("a", "b", "c")) {
  s <- u$y == lev
  cat("e2epass level", lev, "freq", sum(uf[s]), "weight", sprintf("%.17g", sum(ug[s])), "\n")
}
for (v in c("x", "z")) {
  for (lev in c("a", "b", "c")) {
    s <- u$y == lev
    cat("e2epass", v, lev, sprintf("%.17g", estat(u[[v]][s], ug[s], uf[s])), "\n")
  }
  cat("e2epass", v, "total", sprintf("%.17g", estat(u[[v]], ug, uf)), "\n")
}
# CLASS level g by response: frequencies and weights of the used observations.
cat("e2epass class freq\n"); print(xtabs(uf ~ u$g + u$y))
cat("e2epass class weight\n"); print(xtabs(ug ~ u$g + u$y))
