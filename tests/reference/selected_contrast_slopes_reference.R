# The h contrast after backward selection in a cumulative logit with its own
# slopes for x (tests/hypotheses/selected_contrast_slopes.csv): the selected
# model is y ~ h + x with x not parallel; the contrast is the h = p
# coefficient of P(Y <= k), its standard error from the observed information
# (numerical Hessian of the log-likelihood at the VGAM estimates).
# Run: Rscript tests/reference/selected_contrast_slopes_reference.R
suppressMessages({ library(VGAM); library(numDeriv) })
d <- read.csv("tests/hypotheses/selected_contrast_slopes.csv")
d$h <- relevel(factor(d$h), ref = "q")
m <- vglm(ordered(y) ~ h + x, cumulative(parallel = TRUE ~ h - 1), data = d,
          control = vglm.control(epsilon = 1e-14, maxit = 100))
b <- unname(coef(m))  # (Intercept):1, (Intercept):2, hp, x:1, x:2
hp <- as.numeric(d$h == "p")
ll <- function(b) {
  p1 <- plogis(b[1] + b[3] * hp + b[4] * d$x)
  p2 <- plogis(b[2] + b[3] * hp + b[5] * d$x)
  sum(log(ifelse(d$y == 1, p1, ifelse(d$y == 2, p2 - p1, 1 - p2))))
}
se <- sqrt(diag(solve(-hessian(ll, b))))[3]
print(c(estimate = b[3], se = se, chisq = (b[3] / se)^2), digits = 15)
