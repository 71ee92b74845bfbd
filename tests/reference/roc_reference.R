# Reference ROC points of the OUTROC= tests (tests/assessment): pROC's
# coordinates of the fitted event probabilities, one point per distinct
# probability from the highest down (the first point, at threshold
# infinity, is the (0, 0) corner, which OUTROC= does not write). Run from
# this folder:
#   Rscript roc_reference.R > roc_reference.out
suppressMessages({library(pROC)})
options(digits = 12)

points <- function(r) {
  co <- coords(r, "all", ret = c("threshold", "sensitivity", "specificity"), transpose = FALSE)
  co <- co[order(-co$threshold), ]
  co <- co[co$threshold != Inf, ]
  co
}
report <- function(co, rows) {
  cat(sprintf("points %d sum_sens %.12g sum_1mspec %.12g\n", nrow(co), sum(co$sensitivity), sum(1 - co$specificity)))
  for (i in rows) cat(sprintf("point %d sens %.12g 1mspec %.12g\n", i, co$sensitivity[i], 1 - co$specificity[i]))
}

bw <- read.csv("../../examples/birthwt.csv")
bw$race <- factor(bw$race, levels = c("white", "black", "other"))
contrasts(bw$race) <- contr.sum(3)
fit <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw,
           control = glm.control(epsilon = 1e-14, maxit = 100))
pe <- 1 - fitted(fit)
r <- roc(bw$low, pe, levels = c(1, 0), direction = "<", quiet = TRUE)
cat("## birthwt\n")
co <- points(r)
report(co, c(1, 2, 50, 100, nrow(co)))
cat(sprintf("auc %.12g\n", as.numeric(auc(r))))
