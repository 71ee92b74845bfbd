# ESTIMATE after a model with a spline effect (tests/programs/test_estimate_spline.cpp,
# program tests/programs/estimate_spline.vrel, data tests/programs/data/pima_glu.csv
# written here from MASS::Pima.tr). The effect's B-spline basis (cubic,
# interior knots 100 120 150, boundary knots at the range of glu) is
# splines::bs(..., intercept = TRUE), whose seven columns sum to 1: the last
# is aliased with the intercept and set to 0, as in the fit. A row is
# estimable when it is orthogonal to the dependency (1, -1, ..., -1, -1, 0)
# of (Intercept, sg1..sg7, bmi); one value given for the spline is glu's value.
# Run from this folder:
#   Rscript estimate_spline_reference.R > estimate_spline_reference.out
suppressMessages(library(splines))
options(digits = 12)
p <- MASS::Pima.tr
d <- data.frame(y = as.integer(p$type == "Yes"), glu = p$glu, bmi = p$bmi)
write.csv(d, "../programs/data/pima_glu.csv", row.names = FALSE, quote = FALSE)
B <- bs(d$glu, knots = c(100, 120, 150), degree = 3, intercept = TRUE)
X <- cbind(B[, 1:6], bmi = d$bmi)
fit <- glm(d$y ~ X, binomial, control = glm.control(epsilon = 1e-15, maxit = 100))
b <- c(coef(fit)[1:7], 0, coef(fit)[8])   # Intercept, sg1..sg7 (sg7 = 0), bmi
V <- matrix(0, 9, 9); keep <- c(1:7, 9); V[keep, keep] <- vcov(fit)
z <- c(1, rep(-1, 7), 0)
row <- function(l) {
  cat(sprintf("estimable %s estimate %.12g se %.12g mu %.12g\n", abs(sum(l * z)) < 1e-8,
              sum(l * b), sqrt(drop(t(l) %*% V %*% l)), plogis(sum(l * b))))
}
cat("## a_est: intercept 1 sg 1 0 0 0 0 0 0\n"); row(c(1, 1, rep(0, 6), 0))
cat("## b_at120: intercept 1, the spline at glu 120, bmi 32\n")
row(c(1, predict(B, 120), 32))
cat("## c: sg 1 0 0 0 0 0 0 (not estimable)\n"); row(c(0, 1, rep(0, 6), 0))
cat("## d: intercept 1 sg 1 1 1 1 1 1 1 (not estimable)\n"); row(c(1, rep(1, 7), 0))
cat("## e: sg 120, the spline at glu 120 without intercept (not estimable)\n"); row(c(0, predict(B, 120), 0))
