# Reference values of the ROC statements whose NOINT differs from the MODEL
# statement's (tests/assessment/roc_noint.vrel): glm fits with and without an
# intercept of the low-birth-weight data (event low = 0, so the coefficients
# are those of glm negated) and pROC's areas and DeLong standard errors of
# their curves. Run from this folder:
#   Rscript roc_noint_reference.R > roc_noint_reference.out
suppressMessages({library(pROC)})
options(digits = 12)
bw <- read.csv("../../examples/birthwt.csv")
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
curve <- function(p) roc(bw$low, p, levels = c(1, 0), direction = "<", quiet = TRUE)
show <- function(name, fit) {
  r <- curve(1 - fitted(fit))
  cat(sprintf("%s estimates %s\n", name, paste(sprintf("%.12g", -coef(fit)), collapse = " ")))
  cat(sprintf("%s se %s\n", name, paste(sprintf("%.12g", sqrt(diag(vcov(fit)))), collapse = " ")))
  cat(sprintf("%s area %.12g se %.12g\n", name, as.numeric(auc(r)), sqrt(var(r, method = "delong"))))
}
show("with", glm(low ~ age + lwt, family = binomial, data = bw, control = ctl))
show("without", glm(low ~ age + lwt - 1, family = binomial, data = bw, control = ctl))
show("age", glm(low ~ age, family = binomial, data = bw, control = ctl))
