# Expected values of tests/programs/test_far_offset.cpp: the binary probit
# model of man='yes' on hp100 with one offset of -800 (off1.csv), fitted
# with the exact log-likelihood (every tail on the log scale). Estimates,
# -2 log L and the standard errors of the analytic observed information:
# the second derivative of -log Phi(t) is l (l + t), l = phi(t) / Phi(t)
# formed on the log scale (t = eta for an event, -eta otherwise). (A
# numerical Hessian of this likelihood, of size 3e5, is off in the fourth
# digit.)
# Run from the source root: Rscript tests/reference/binary_probit_far_offset_reference.R
suppressMessages(library(numDeriv))
d <- read.csv("tests/programs/data/off1.csv", stringsAsFactors = FALSE)
y <- as.numeric(d$man == "yes"); x <- d$hp100; o <- d$off
nll <- function(b) {
  eta <- b[1] + b[2] * x + o
  -sum(y * pnorm(eta, log.p = TRUE) + (1 - y) * pnorm(-eta, log.p = TRUE))
}
fit <- optim(c(0, 0), nll, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000))
p <- fit$par
for (i in 1:8) p <- p - solve(hessian(nll, p), grad(nll, p))
t <- ifelse(y == 1, 1, -1) * (p[1] + p[2] * x + o)
l <- exp(dnorm(t, log = TRUE) - pnorm(t, log.p = TRUE))
X <- cbind(1, x)
se <- sqrt(diag(solve(t(X) %*% (X * (l * (l + t))))))
cat(sprintf("## binary probit: estimates %.10g %.10g se %.8g %.8g -2logL %.12g (gradient %.2g)\n",
            p[1], p[2], se[1], se[2], 2 * nll(p), max(abs(grad(nll, p)))))
