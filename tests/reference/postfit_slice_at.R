# Reference values of LSMEANS with AT for a CLASS variable and of SLICE with
# a named slice level and simple differences (tests/programs/test_postfit.cpp,
# "PostfitSliceAt") on tests/programs/postfit/pfdata.csv: linear combinations
# of coef() with vcov(); the Tukey adjustment of the three differences within
# the slice by ptukey(|z| sqrt 2, 3, Inf), its limits from the root of
# ptukey(q, 3, Inf) = 0.95 over sqrt 2.
# Run from the source root: Rscript tests/reference/postfit_slice_at.R
d <- read.csv("tests/programs/postfit/pfdata.csv")
d$a <- factor(d$a); d$b <- factor(d$b)
ctl <- glm.control(epsilon = 1e-15, maxit = 100)
fit <- glm(y ~ a + b + x, family = binomial, data = d, control = ctl)
fi <- glm(y ~ a * b + x, family = binomial, data = d, control = ctl)
rowf <- function(f, a, bb, x) {
  nd <- data.frame(a = factor(a, levels(d$a)), b = factor(bb, levels(d$b)), x = x, y = 0)
  drop(model.matrix(terms(f), nd))
}
show <- function(tag, f, L) {
  est <- sum(L * coef(f)); se <- sqrt(drop(t(L) %*% vcov(f) %*% L))
  cat(sprintf("%s est=%.15g se=%.15g\n", tag, est, se))
  c(est, se)
}
mx <- mean(d$x)
# LSMEANS a / AT b='q': the linear predictor at b = q (not averaged over b).
for (l in levels(d$a)) show(paste0("at b=q a=", l), fit, rowf(fit, l, "q", mx))
# LSMEANS a / AT b='p' x=1.5.
for (l in levels(d$a)) show(paste0("at b=p x=1.5 a=", l), fit, rowf(fit, l, "p", 1.5))
# SLICE a*b / SLICEBY=b='q' DIFF CL ADJUST=TUKEY NOF: differences of a within b = q.
qt <- uniroot(function(q) ptukey(q, 3, Inf) - 0.95, c(2, 5), tol = 1e-13)$root / sqrt(2)
pairs <- list(c("hi", "lo"), c("hi", "mid"), c("lo", "mid"))
for (p in pairs) {
  v <- show(sprintf("slice q diff %s-%s", p[1], p[2]), fi, rowf(fi, p[1], "q", mx) - rowf(fi, p[2], "q", mx))
  z <- v[1] / v[2]
  cat(sprintf("  p=%.15g lo=%.15g up=%.15g adjp=%.15g adjlo=%.15g adjup=%.15g\n", 2 * pnorm(-abs(z)),
              v[1] - qnorm(0.975) * v[2], v[1] + qnorm(0.975) * v[2], ptukey(abs(z) * sqrt(2), 3, Inf, lower.tail = FALSE),
              v[1] - qt * v[2], v[1] + qt * v[2]))
}
