# Expected values of CONTRAST statements on cumulative logit fits with a set
# of slopes per response function and with partial slopes
# (tests/programs/test_bridge_fits.cpp, contrast_slopes.vrel). The estimates
# are VGAM's; the covariance is the inverse observed information (numDeriv),
# as the bridge fits use. Run from the source root:
#   Rscript tests/reference/contrast_slopes_reference.R > tests/reference/contrast_slopes_reference.out
suppressMessages(library(VGAM))
h <- read.csv("examples/housing.csv", stringsAsFactors = FALSE)
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
options(digits = 15)
X <- model.matrix(~ Infl + Type + Cont, h)[, -1]
y <- as.integer(h$Sat)
ctl <- vglm.control(epsilon = 1e-14, maxit = 200)
nll_unequal <- function(b) {
  beta <- matrix(b[-(1:2)], nrow = 2)
  e1 <- b[1] + X %*% beta[1, ]
  e2 <- b[2] + X %*% beta[2, ]
  cp <- cbind(0, plogis(e1), plogis(e2), 1)
  -sum(h$Freq * log(cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]))
}
nll_partial <- function(b) {
  s <- X[, 1:5] %*% b[3:7]
  e1 <- b[1] + s + X[, 6] * b[8]
  e2 <- b[2] + s + X[, 6] * b[9]
  cp <- cbind(0, plogis(e1), plogis(e2), 1)
  -sum(h$Freq * log(cp[cbind(seq_along(y), y + 1)] - cp[cbind(seq_along(y), y)]))
}
report <- function(name, L, b, V) {
  est <- drop(L %*% b)
  S <- L %*% V %*% t(L)
  w <- drop(t(est) %*% solve(S, est))
  cat("##", name, "\n")
  cat("wald", w, "df", nrow(L), "p", pchisq(w, nrow(L), lower.tail = FALSE), "\n")
  cat("estimate", est, "\n")
  cat("stderr", sqrt(diag(S)), "\n")
  cat("expest", exp(est), "\n")
}
row_of <- function(p, ...) { r <- numeric(p); a <- list(...); for (i in seq(1, length(a), 2)) r[a[[i]]] <- a[[i + 1]]; r }

# Unequal slopes. Parameters: (Intercept):1,2, InflMedium:1,2, InflHigh:1,2,
# TypeApartment:1,2, TypeAtrium:1,2, TypeTerrace:1,2, ContHigh:1,2.
f <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = FALSE), weights = Freq, data = h, control = ctl)
b <- coef(f); V <- solve(numDeriv::hessian(nll_unequal, b)); p <- length(b)
# 'High vs Medium' Infl -1 1: one row per response function.
report("unequal infl", rbind(row_of(p, 3, -1, 5, 1), row_of(p, 4, -1, 6, 1)), b, V)
# 'intercept and cont' INTERCEPT 1 Cont 1.
report("unequal intercept cont", rbind(row_of(p, 1, 1, 13, 1), row_of(p, 2, 1, 14, 1)), b, V)
# 'two rows' Type 1 0 0, Type 0 1 0: four rows.
report("unequal type rows", rbind(row_of(p, 7, 1), row_of(p, 8, 1), row_of(p, 9, 1), row_of(p, 10, 1)), b, V)

# Partial slopes (Cont unequal). Parameters: (Intercept):1,2, InflMedium,
# InflHigh, TypeApartment, TypeAtrium, TypeTerrace, ContHigh:1,2.
f <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = FALSE ~ Cont), weights = Freq, data = h, control = ctl)
b <- coef(f); V <- solve(numDeriv::hessian(nll_partial, b)); p <- length(b)
# 'type' Type 1 -1 0: common slopes, one row.
report("partial type", rbind(row_of(p, 5, 1, 6, -1)), b, V)
# 'infl and cont' Infl 1 0 Cont 1: two rows sharing the Infl slope.
report("partial infl cont", rbind(row_of(p, 3, 1, 8, 1), row_of(p, 3, 1, 9, 1)), b, V)
# 'second intercept' INTERCEPT(2) 1 Cont 1.
report("partial intercept2 cont", rbind(row_of(p, 2, 1, 9, 1)), b, V)
# 'two intercepts' INTERCEPT(1) 1 Cont 1, INTERCEPT(2) 1 Cont 1: each row
# belongs to the function its intercept names.
report("partial two intercepts", rbind(row_of(p, 1, 1, 8, 1), row_of(p, 2, 1, 9, 1)), b, V)
# 'intercept difference' INTERCEPT(1) 1 INTERCEPT(2) -1: one row.
report("partial intercept difference", rbind(row_of(p, 1, 1, 2, -1)), b, V)
# 'open row' INTERCEPT(1) 1, INTERCEPT(2) 1, Cont 1: the row naming no
# intercept is repeated per response function.
report("partial open row", rbind(row_of(p, 1, 1), row_of(p, 2, 1), row_of(p, 8, 1), row_of(p, 9, 1)), b, V)
# 'first intercept and cont' INTERCEPT(1) 1, Cont 1.
report("partial intercept1 and cont", rbind(row_of(p, 1, 1), row_of(p, 8, 1), row_of(p, 9, 1)), b, V)
