# Reference values of tests/programs/exact_options.vrel
# (tests/programs/test_exact.cpp, ExactOptions): Fisher's tea-tasting table
# (exact_tea.csv: 3 of the 4 cups with milk first were called so, 1 of the 4
# others) by fisher.test, whose conditional maximum-likelihood odds ratio
# and exact limits are those of the exact conditional logistic model with
# one binary covariate. uniroot's default tolerance limits the precision of
# the limits to about 1e-4 (relative).
# Run: Rscript tests/reference/exact_options_reference.R > tests/reference/exact_options_reference.out
options(digits = 15)
tea <- matrix(c(3, 1, 1, 3), 2, byrow = TRUE)
f <- fisher.test(tea)
cat("tea p", f$p.value, "\n")
cat("tea odds ratio", f$estimate, "\n")
cat("tea limits", f$conf.int, "\n")
cat("tea log odds ratio", log(f$estimate), "\n")

# The same limits solved at a tight tolerance from the conditional
# distribution of the count of correct "milk first" calls: k = 0..4 with
# weights choose(4, k) * choose(4, 4 - k), observed k = 3.
k <- 0:4
w <- choose(4, k) * choose(4, 4 - k)
tail_ge <- function(b) sum((w * exp(b * k))[k >= 3]) / sum(w * exp(b * k))
tail_le <- function(b) sum((w * exp(b * k))[k <= 3]) / sum(w * exp(b * k))
mean_k <- function(b) sum(k * w * exp(b * k)) / sum(w * exp(b * k))
cmle <- uniroot(function(b) mean_k(b) - 3, c(-20, 20), tol = 1e-14)$root
lower <- uniroot(function(b) tail_ge(b) - 0.025, c(-20, 20), tol = 1e-14)$root
upper <- uniroot(function(b) tail_le(b) - 0.025, c(-20, 20), tol = 1e-14)$root
cat("tea cmle", cmle, "limits", lower, upper, "\n")
cat("tea parameter p", min(1, 2 * min(tail_ge(0), tail_le(0))), "\n")

# CLTYPE=MIDP limits of the same table: half the observed point's
# probability counts toward each tail.
pt3 <- function(b) (w * exp(b * k))[k == 3] / sum(w * exp(b * k))
mid_lower <- uniroot(function(b) tail_ge(b) - 0.5 * pt3(b) - 0.025, c(-20, 20), tol = 1e-14)$root
mid_upper <- uniroot(function(b) tail_le(b) - 0.5 * pt3(b) - 0.025, c(-20, 20), tol = 1e-14)$root
cat("tea mid-p limits", mid_lower, mid_upper, "\n")
cat("tea mid-p value", 2 * (tail_ge(0) - 0.5 * pt3(0)), "\n")
