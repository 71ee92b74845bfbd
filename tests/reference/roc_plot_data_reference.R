# Reference values of the ROC plot data (tests/assessment/roc_plot_data.vrel):
# pROC's areas of the model's curve (glm(low ~ age + lwt)) and of the ROC
# statement's curve (glm(low ~ age)), and the number of distinct cutpoints
# of each curve. The event is low = 0, so its probability is 1 - fitted.
# Run from this folder:
#   Rscript roc_plot_data_reference.R > roc_plot_data_reference.out
suppressMessages({library(pROC)})
options(digits = 12)
bw <- read.csv("../../examples/birthwt.csv")
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
show <- function(name, fit) {
  p <- 1 - fitted(fit)
  r <- roc(bw$low, p, levels = c(1, 0), direction = "<", quiet = TRUE)
  cat(sprintf("%s area %.12g cutpoints %d events %d nonevents %d\n", name, as.numeric(auc(r)),
              length(unique(signif(p, 10))), sum(bw$low == 0), sum(bw$low == 1)))
}
show("model", glm(low ~ age + lwt, family = binomial, data = bw, control = ctl))
show("age", glm(low ~ age, family = binomial, data = bw, control = ctl))
