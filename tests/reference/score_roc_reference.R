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

# ROCOPTIONS(CROSSVALIDATE) and SCORE of the fitted births (low ~ age + lwt +
# smoke): the points of the one-step leave-one-out probabilities (formula of
# cross_validated_roc_reference.R), tied probabilities within 1e-8 of the
# group's first joined.
d <- read.csv("../../examples/birthwt.csv")
g <- glm(low ~ age + lwt + smoke, family = binomial, data = d, control = glm.control(epsilon = 1e-15, maxit = 100))
X <- model.matrix(g); V <- vcov(g); p <- fitted(g); y <- d$low
h <- rowSums((X %*% V) * X)
px <- plogis(predict(g, type = "link") - h * (y - p) / (1 - h * p * (1 - p)))
o <- order(-px, seq_along(px)); px <- px[o]; y <- y[o]
E <- sum(y == 1); N <- sum(y == 0)
rows <- list(); pos <- 0; fp <- 0; i <- 1
while (i <= length(px)) {
  j <- i
  while (j < length(px) && abs(px[j + 1] - px[i]) <= 1e-8) j <- j + 1
  pos <- pos + sum(y[i:j] == 1); fp <- fp + sum(y[i:j] == 0)
  rows[[length(rows) + 1]] <- c(px[j], pos, N - fp, fp, E - pos, pos / E, fp / N)
  i <- j + 1
}
cv <- as.data.frame(do.call(rbind, rows))
names(cv) <- c("_PROB_", "_POS_", "_NEG_", "_FALPOS_", "_FALNEG_", "_SENSIT_", "_1MSPEC_")
write.csv(cv, "../score/expected/crossvalidated_roc.csv", row.names = FALSE, quote = FALSE)
cat("cross-validated points", nrow(cv), " area", format(as.numeric(auc(roc(y, px, direction = "<", quiet = TRUE))), digits = 15), "\n")
