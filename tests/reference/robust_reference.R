# Reference values of tests/robust: a model without intercept whose response
# has one observed level (every y is 1). Run: Rscript tests/reference/robust_reference.R
d <- data.frame(y = c(1, 1, 1, 1), x = c(1, 2, -1, 0.5))
m <- glm(y ~ x - 1, family = binomial, data = d, control = glm.control(epsilon = 1e-12))
cat(sprintf("robust noint-one-level estimate %.8f stderr %.8f\n", coef(m)[["x"]], sqrt(vcov(m)[1, 1])))
cat(sprintf("robust noint-one-level m2logl %.8f null %.8f\n", deviance(m), m$null.deviance))
