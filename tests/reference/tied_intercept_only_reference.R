# The intercept-only model of models whose intercepts are tied (one
# intercept shared by all response functions): tests/programs/data/
# housing_offset.csv (the housing data with off = 0.3 where Infl is High),
# Sat (Low, Medium, High) on Cont (indicator of High), frequencies Freq.
# The likelihoods are written out and maximised with optim; the
# intercept-only model keeps the tie. The fit statistics count the shared
# intercept once; R-square = 1 - exp(-LR / N), max-rescaled by
# 1 - exp(-L0 / N). The last model adds the offset.
# Run from the repository root:
#   Rscript tests/reference/tied_intercept_only_reference.R > tests/reference/tied_intercept_only_reference.out
h <- read.csv("tests/programs/data/housing_offset.csv")
y <- match(h$Sat, c("Low", "Medium", "High")); x <- as.numeric(h$Cont == "High"); w <- h$Freq
N <- sum(w)
adjacent <- function(o) function(a, b) {
  e <- a[1] + b[1] * x + o; u <- cbind(exp(2 * e), exp(e), 1); u / rowSums(u) }
probs <- list(
  alogit = adjacent(0),
  glogit = function(a, b) { u <- cbind(exp(a[1] + b[1] * x), exp(a[1] + b[2] * x), 1); u / rowSums(u) },
  crlogit = function(a, b) { p <- plogis(a[1] + b[1] * x); cbind(p, (1 - p) * p, (1 - p)^2) },
  alogit_offset = adjacent(h$off))
slopes <- c(alogit = 1, glogit = 2, crlogit = 1, alogit_offset = 1)
negll <- function(P) -2 * sum(w * log(P[cbind(seq_along(y), y)]))
for (m in names(probs)) {
  s <- slopes[[m]]
  full <- optim(rep(0, 1 + s), function(t) negll(probs[[m]](t[1], t[-1])), method = "BFGS",
                control = list(reltol = 1e-15, maxit = 1000))
  null <- optimize(function(a) negll(probs[[m]](a, rep(0, s))), c(-5, 5), tol = 1e-12)
  L <- full$value; L0 <- null$objective; LR <- L0 - L
  r2 <- 1 - exp(-LR / N); r2max <- r2 / (1 - exp(-L0 / N))
  cat(sprintf("## %s\n", m))
  cat(sprintf("neg2 %.10f null %.10f LR %.10f\n", L, L0, LR))
  cat(sprintf("AIC %.10f %.10f SC %.10f %.10f R2 %.10f %.10f\n", L0 + 2, L + 2 * (1 + s), L0 + log(N),
              L + (1 + s) * log(N), r2, r2max))
}
