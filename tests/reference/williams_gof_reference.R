# Reference values of the goodness-of-fit table under SCALE=WILLIAMS
# (tests/programs/williams.vrel): the deviance and Pearson chi-square of the
# seeds fit reweighted by 1 / (1 + phi (n - 1)), phi as found by the hand
# computation of models_reference.R. Run from this folder:
#   Rscript williams_gof_reference.R > williams_gof_reference.out
options(digits = 12)
seeds <- read.csv("../programs/data/seeds.csv")
phi <- 0.0249378866262056
w <- 1 / (1 + phi * (seeds$n - 1))
fit <- glm(cbind(r, n - r) ~ x1 + x2 + x12, family = binomial, data = seeds, weights = w,
           control = glm.control(epsilon = 1e-14, maxit = 100))
dev <- deviance(fit); pear <- sum(residuals(fit, type = "pearson")^2); df <- df.residual(fit)
cat("## williams seeds goodness of fit\n")
cat(sprintf("deviance %.12g pearson %.12g df %d pdev %.12g ppear %.12g\n", dev, pear, df,
            pchisq(dev, df, lower.tail = FALSE), pchisq(pear, df, lower.tail = FALSE)))
# The Response Profile's total weights: events and nonevents times the
# Williams weights.
cat("## williams seeds response profile\n")
cat(sprintf("event %.12g nonevent %.12g frequency %d %d\n", sum(seeds$r * w), sum((seeds$n - seeds$r) * w),
            sum(seeds$r), sum(seeds$n - seeds$r)))
