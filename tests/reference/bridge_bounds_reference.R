# A binary model without intercept fitted through the optimisation bridge
# (NOINT NLO): the intercept is held at 0 by its bounds, so the fit is
# glm's fit without intercept (tests/programs/test_bridge_fits.cpp,
# bridge_bounds.vrel). Run from the source root:
#   Rscript tests/reference/bridge_bounds_reference.R
d <- read.csv("examples/birthwt.csv")
f <- glm(low ~ age + lwt - 1, family = binomial, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
out <- cbind(estimate = coef(f), se = sqrt(diag(vcov(f))))
for (i in seq_len(nrow(out))) cat(rownames(out)[i], sprintf("%.15g", out[i, ]), "\n")
cat("-2logL", sprintf("%.15g", -2 * as.numeric(logLik(f))), "\n")
