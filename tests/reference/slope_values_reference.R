# Expected values of the fits with slopes given by values (UNEQUALSLOPES=
# (effect=values)), tests/programs/test_slope_values.cpp. Run from the
# source root:
#   Rscript tests/reference/slope_values_reference.R > tests/reference/slope_values_reference.out
# The slope of a column in response function j is v_j times one parameter:
# a VGAM constraint matrix cbind(v) per column (each column its own term).
suppressMessages(library(VGAM))
h <- read.csv("examples/housing.csv", stringsAsFactors = FALSE)
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
options(digits = 15)
X <- model.matrix(~ Infl + Type + Cont, h)[, -1]
d <- data.frame(X, check.names = TRUE)
names(d) <- c("i1", "i2", "t1", "t2", "t3", "c1")
d$Sat <- h$Sat
d$Freq <- h$Freq
y <- as.integer(h$Sat)
observed_se <- function(nll, b) sqrt(diag(solve(numDeriv::hessian(nll, b))))

fit_values <- function(m) {
  # m: 2 x 6 multipliers per column (rows: response functions 1, 2).
  cons <- list("(Intercept)" = diag(2))
  for (j in 1:6) cons[[names(d)[j]]] <- cbind(m[, j])
  f <- vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, cumulative(parallel = FALSE), weights = Freq, data = d,
            constraints = cons, control = vglm.control(epsilon = 1e-14, maxit = 200))
  nll <- function(b) {
    e1 <- b[1] + X %*% (m[1, ] * b[-(1:2)])
    e2 <- b[2] + X %*% (m[2, ] * b[-(1:2)])
    cp <- cbind(0, plogis(e1), plogis(e2), 1)
    -sum(h$Freq * log(cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]))
  }
  print(cbind(estimate = coef(f), se = sqrt(diag(vcov(f))), observed_se = observed_se(nll, coef(f))))
  cat("-2logL", -2 * logLik(f), 2 * nll(coef(f)), "\n")
  f
}

cat("## effect values housing\n")
# UNEQUALSLOPES=(Infl=1 0.5 1 2 Cont=1 2.5): Infl's two columns take (1, 0.5)
# and (1, 2), Cont's column (1, 2.5); Type has equal slopes.
m <- cbind(c(1, 0.5), c(1, 2), c(1, 1), c(1, 1), c(1, 1), c(1, 2.5))
f <- fit_values(m)

cat("## common values housing\n")
# UNEQUALSLOPES=(_C_=1 1.5): every effect's slope is (1, 1.5) times one parameter.
m <- matrix(c(1, 1.5), 2, 6)
g <- fit_values(m)
