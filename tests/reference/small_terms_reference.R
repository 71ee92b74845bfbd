# Data and reference for tests/programs/test_small_terms.cpp: x3_e = x1 +
# 10^-e x2 (e = 9..15), x1 and x2 standard normal, 300 rows written with 17
# significant digits (tests/programs/data/small_terms.csv); for each e, lm of
# x3_e on x1 and x2: the coefficient of x2, its standard error and t.
set.seed(154)
n <- 300
x1 <- rnorm(n); x2 <- rnorm(n)
y <- rbinom(n, 1, plogis(0.3 * x1 - 0.2 * x2))
d <- data.frame(y = y, x1 = x1, x2 = x2)
for (e in 9:15) d[[paste0("x3_", e)]] <- x1 + 10^-e * x2
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) > 0) args[1] else "small_terms.csv"
f <- d
for (v in names(f)[-1]) f[[v]] <- sprintf("%.17g", f[[v]])
write.csv(f, out, row.names = FALSE, quote = FALSE)
back <- read.csv(out)
for (e in 9:15) {
  m <- summary(lm(back[[paste0("x3_", e)]] ~ back$x1 + back$x2))$coefficients
  cat(sprintf("%d %.10g %.4g %.4g\n", e, m[3, 1], m[3, 2], m[3, 3]))
}
