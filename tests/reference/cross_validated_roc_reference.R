# Areas under the ROC curve of one-step leave-one-out predicted probabilities
# (ROCOPTIONS(CROSSVALIDATE)): eta' = eta - h (y - p) / (1 - h p q) with
# h = x'Vx for a logit fit (Fisher scoring), the event parts of grouped data
# with one event removed (y = 1) and the nonevent parts with one nonevent
# removed (y = 0). Run from the repository root:
#   Rscript tests/reference/cross_validated_roc_reference.R
suppressMessages(library(pROC))
d <- read.csv("examples/birthwt.csv")
g <- glm(low ~ age + lwt + smoke, family = binomial, data = d)
X <- model.matrix(g); V <- vcov(g); p <- fitted(g); y <- d$low
h <- rowSums((X %*% V) * X)
px <- plogis(predict(g, type = "link") - h * (y - p) / (1 - h * p * (1 - p)))
cat("birthwt c", sprintf("%.12f", as.numeric(auc(roc(y, px, direction = "<", quiet = TRUE)))), "\n")
# Weighted area from (probability, event weight, nonevent weight) records.
area <- function(prob, e, w) {
  o <- order(-prob); prob <- prob[o]; e <- e[o]; w <- w[o]
  C <- 0; Tt <- 0; Eb <- 0; Nb <- 0
  for (u in unique(prob)) {
    i <- prob == u
    C <- C + Eb * sum(w[i]); Tt <- Tt + sum(e[i]) * sum(w[i])
    Eb <- Eb + sum(e[i]); Nb <- Nb + sum(w[i])
  }
  (C + Tt / 2) / (Eb * Nb)
}
b <- read.csv("examples/beetles.csv")
gb <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = b)
X <- model.matrix(gb); V <- vcov(gb); p <- fitted(gb); q <- 1 - p
h <- rowSums((X %*% V) * X); eta <- predict(gb, type = "link")
pe <- plogis(eta - h * q / (1 - h * p * q))
pn <- plogis(eta + h * p / (1 - h * p * q))
cat("beetles c", sprintf("%.12f", area(c(pe, pn), c(b$killed, 0 * b$n), c(0 * b$n, b$n - b$killed))), "\n")
