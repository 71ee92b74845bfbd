# Reference values of the effect plots of models with constructed effects
# (tests/graphics/test_effect_plots.cpp): the variables of a polynomial,
# spline or collection effect are held at their means (CLASS ones at the
# reference level) or at their AT values, and a spline's variable can be
# the X axis. Writes tests/graphics/programs/pima.csv (MASS::Pima.tr, y =
# type == "Yes", agegrp = age cut at 25 and 35).
# Run from the repository root: Rscript tests/reference/effect_plots_constructed.R
suppressMessages({ library(MASS); library(splines) })
options(digits = 15)
d <- Pima.tr
d$y <- as.integer(d$type == "Yes")
d$agegrp <- cut(d$age, c(0, 25, 35, 100), labels = c("a", "b", "c"))
d$type <- NULL
write.csv(d, "tests/graphics/programs/pima.csv", row.names = FALSE, quote = FALSE)
z <- qnorm(0.975)
ctl <- glm.control(epsilon = 1e-15, maxit = 100)
band <- function(tag, f, X, xs) {
  eta <- drop(X %*% coef(f)); se <- sqrt(rowSums((X %*% vcov(f)) * X))
  for (i in seq_along(xs))
    cat(sprintf("%s x=%.15g p=%.15g lo=%.15g hi=%.15g\n", tag, xs[i], plogis(eta[i]), plogis(eta[i] - z * se[i]),
                plogis(eta[i] + z * se[i])))
}

# 1. poly(glu bmi / degree=2) + age, X = age, AT glu=150 bmi=28.
f1 <- glm(y ~ glu + bmi + I(glu^2) + I(glu * bmi) + I(bmi^2) + age, binomial, data = d, control = ctl)
xs <- c(16.8, 41.87462686567164, 67.2)
band("poly", f1, cbind(1, 150, 28, 150^2, 150 * 28, 28^2, xs), xs)

# 2. spline(glu) (B-spline, degree 3, three equally spaced interior knots,
#    the knot grid continued beyond the data) + bmi, X = glu inside the data
#    range, bmi at its mean.
fuzz <- 1.110223024625157e-13
s <- (max(d$glu) - min(d$glu)) / 4
k <- c(min(d$glu) - 2 * s, min(d$glu) - s, min(d$glu) - fuzz, min(d$glu) + (1:3) * s, max(d$glu) + fuzz,
       max(d$glu) + s, max(d$glu) + 2 * s)
aug <- c(k[1] - 1, k, k[length(k)] + 1)
B <- function(v) splineDesign(aug, v, ord = 4, outer.ok = TRUE)[, -7]  # the seventh column is aliased
f2 <- glm(y ~ B(glu) + bmi, binomial, data = d, control = ctl)
xs <- c(92.92388059701491, 127.07313432835821, 169.75970149253732)
band("spline", f2, cbind(1, B(xs), mean(d$bmi)), xs)

# 3. collection(glu agegrp) with agegrp coded by reference (last level) +
#    bmi, X = bmi, glu at its mean and agegrp at c.
f3 <- glm(y ~ glu + relevel(agegrp, "c") + bmi, binomial, data = d, control = ctl)
xs <- c(15.23, 32.96134328358209, 50.87)
band("collection", f3, cbind(1, mean(d$glu), 0, 0, xs), xs)
