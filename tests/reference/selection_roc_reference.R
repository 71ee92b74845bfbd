# OUTROC= curves of a forward selection on birthwt (tests/programs/
# selection_roc.vrel): the model of each step, fitted by glm, and the
# number of distinct predicted probabilities (points of its ROC curve) and
# the largest one (_PROB_ of the curve's first point).
d <- read.csv("../../examples/birthwt.csv")
steps <- list(low ~ 1, low ~ ptl, low ~ ptl + ht, low ~ ptl + ht + lwt, low ~ ptl + ht + lwt + smoke)
for (i in seq_along(steps)) {
  p <- fitted(glm(steps[[i]], binomial, data = d))
  cat(i - 1, length(unique(signif(p, 10))), formatC(max(p), digits = 12, format = "g"), "\n")
}
