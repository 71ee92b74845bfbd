# The h contrast after backward selection (tests/hypotheses/selected_contrast.csv):
# the selected model is y ~ h + x; the contrast h p - h q is the coefficient
# of h = p against q.
# Run: Rscript tests/reference/selected_contrast_reference.R
d <- read.csv("tests/hypotheses/selected_contrast.csv")
d$h <- relevel(factor(d$h), ref = "q")
m <- glm(y ~ h + x, family = binomial, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
s <- summary(m)$coefficients["hp", ]
print(c(estimate = s[[1]], se = s[[2]], chisq = (s[[1]] / s[[2]])^2), digits = 15)
