# Expected values of tests/programs/test_far_offset.cpp (the converged fit
# with a varying offset): 5000 rows made by formulas, no random generator,
# so that the test builds the same rows; y = 1 when the i-th point of the
# golden-ratio sequence lies below the logistic probability.
# Run from the source root: Rscript tests/reference/offset_convergence_note_reference.R
i <- 1:5000
x <- cos(0.7 * i); z <- sin(1.3 * i); off <- (i %% 3) / 2
g <- 0.6180339887498949
u <- i * g - floor(i * g)
p <- 1 / (1 + exp(-(-0.5 + 0.3 * x - 0.2 * z + off)))
y <- as.numeric(u < p)
m <- glm(y ~ x + z + offset(off), family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
cat(sprintf("## estimates %.10g %.10g %.10g -2logL %.12g events %d\n", coef(m)[1], coef(m)[2], coef(m)[3],
            deviance(m), sum(y)))
