# Reference values of the ROC points of scored data (tests/score, OUTROC= of
# a SCORE statement): the binary birth-weight model of score_reference.R
# fitted by glm, the 30 scored births with a known race and age, and for
# every distinct predicted event probability p (from the highest down) the
# counts of events and nonevents with a probability of at least p, the
# sensitivity and 1 - specificity; the area from pROC. Run from this folder:
#   Rscript score_roc_reference.R > score_roc_reference.out
suppressMessages(library(pROC))
options(digits = 15)
bw <- read.csv("../../examples/birthwt.csv")
bw$race <- relevel(factor(bw$race), ref = "white")
fit <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw,
           control = glm.control(epsilon = 1e-15, maxit = 100))
new <- read.csv("../score/data/bwnew.csv")[1:30, ]
new$race <- factor(new$race, levels = levels(bw$race))
p <- predict(fit, new, type = "response")
y <- new$low
X <- sum(y == 1); W <- sum(y == 0)
cuts <- sort(unique(p), decreasing = TRUE)
pos <- sapply(cuts, function(t) sum(p >= t & y == 1))
falpos <- sapply(cuts, function(t) sum(p >= t & y == 0))
pts <- data.frame(`_PROB_` = cuts, `_POS_` = pos, `_NEG_` = W - falpos, `_FALPOS_` = falpos,
                  `_FALNEG_` = X - pos, `_SENSIT_` = pos / X, `_1MSPEC_` = falpos / W, check.names = FALSE)
write.csv(pts, "../score/expected/binary_roc.csv", row.names = FALSE, quote = FALSE)
r <- roc(y, p, direction = "<", quiet = TRUE)
cat("AUC", format(as.numeric(auc(r)), digits = 15), "\n")
# The same points from pROC: its sensitivity at each cut (cases >= cut).
s <- coords(r, x = cuts, input = "threshold", ret = c("sensitivity", "specificity"))
cat("max |sensitivity - pROC|", max(abs(s$sensitivity - pts$`_SENSIT_`)), "\n")
cat("max |1-spec - pROC|", max(abs(1 - s$specificity - pts$`_1MSPEC_`)), "\n")
print(pts)
