# Reference values of the selection-step ROC overlay and the ROC point
# labels (tests/graphics/test_graph_programs.cpp). Run from the repository
# root: Rscript tests/reference/roc_steps_reference.R
suppressMessages(library(pROC))
d <- read.csv("examples/birthwt.csv")
d$race <- factor(d$race)
# Areas of the models of the forward steps (the entered effects in order:
# ptl, ht, lwt, race, smoke, ui).
steps <- c("1", "ptl", "ptl + ht", "ptl + ht + lwt", "ptl + ht + lwt + race",
           "ptl + ht + lwt + race + smoke", "ptl + ht + lwt + race + smoke + ui")
for (s in steps) {
  m <- glm(as.formula(paste("low ~", s)), family = binomial, data = d)
  r <- roc(d$low, fitted(m), quiet = TRUE, direction = "<")
  cat(sprintf("step %-40s auc %.12f\n", s, as.numeric(auc(r))))
}
# Point labels of low ~ lwt: the curve from (0, 0) up, one point per
# distinct predicted probability; a point is labelled where the curve turns
# (its sensitivity differs from the previous point's and the next point's
# 1 - specificity from its own). Labels: the sensitivity, and the positive
# predictive value with the sample's event rate as prior.
m <- glm(low ~ lwt, family = binomial, data = d)
r <- roc(d$low, fitted(m), quiet = TRUE, direction = "<")
s <- rev(r$sensitivities); f <- rev(1 - r$specificities)   # from (0, 0) up
n <- length(s)
prior <- mean(d$low)
turn <- 1.053671212772351e-8
lab <- c()
for (i in 2:n) {
  if (abs(s[i] - s[i - 1]) <= turn) next
  if (i < n && abs(f[i + 1] - f[i]) <= turn) next
  lab <- c(lab, i)
}
cat("labelled points", length(lab), "of", n, "\n")
cat("sensit", paste(sprintf("%.12g", s[lab]), collapse = ", "), "\n")
ppv <- prior * s[lab] / (prior * s[lab] + (1 - prior) * f[lab])
cat("pospred", paste(sprintf("%.12g", ppv), collapse = ", "), "\n")
