# Data and association counts of the refit-state tests
# (tests/programs/test_refit_state.cpp).
# Writes tests/programs/data/bwby2.csv: MASS::birthwt with y3 = cut(bwt,
# c(0, 2500, 3000, Inf)) as 1/2/3, lwt10 = lwt/10, g = smoke + 1, race as
# white/black/other, the rows with g = 2 and y3 = 2 removed, sorted by g.
library(MASS)
d <- birthwt
d$y3 <- as.integer(cut(d$bwt, c(0, 2500, 3000, Inf)))
d$lwt10 <- d$lwt / 10
d$g <- d$smoke + 1
d$race <- c("white", "black", "other")[d$race]
d <- d[!(d$g == 2 & d$y3 == 2), ]
d <- d[order(d$g), ]
write.csv(d[, c("g", "y3", "lwt10", "ui", "low", "age", "lwt", "race")],
          "tests/programs/data/bwby2.csv", row.names = FALSE, quote = FALSE)

# Concordant, discordant and tied pairs of a score against an ordered response.
pairs <- function(score, y) {
  C <- 0; D <- 0; T <- 0; n <- length(y)
  for (i in 1:(n - 1)) for (j in (i + 1):n) if (y[i] != y[j]) {
    T <- T + 1
    if (abs(score[i] - score[j]) < 1e-12) next
    if (sign(score[i] - score[j]) * sign(y[i] - y[j]) > 0) C <- C + 1 else D <- D + 1
  }
  c(pc = 100 * C / T, pd = 100 * D / T, pt = 100 * (T - C - D) / T, pairs = T, c = (C + (T - C - D) / 2) / T)
}
# Group 1, step 1 (ui): cumulative logit, mean score sum j P(Y = j).
g1 <- d[d$g == 1, ]
m1 <- polr(factor(y3) ~ ui, g1)
print(pairs(predict(m1, type = "probs") %*% 0:2, g1$y3), digits = 10)
#   pc 21.8093285495  pd 5.8175294721  pt 72.3731419785  pairs 3902  c 0.5799589954
# Group 2, step 1 (lwt10): binary logit of y3 = 1 (levels 1 and 3 only).
g2 <- d[d$g == 2, ]
m2 <- glm(I(y3 == 1) ~ lwt10, binomial, g2)
print(pairs(-fitted(m2), g2$y3), digits = 10)
#   pc 57.857142857  pd 39.166666667  pt 2.976190476  pairs 840  c 0.593452381
# Row 1 of examples/birthwt.csv under low ~ age + lwt:
b <- read.csv("examples/birthwt.csv")
m <- glm(low ~ age + lwt, binomial, b)
print(c(p = fitted(m)[1], xbeta = predict(m)[1], h = hatvalues(m)[1]), digits = 10)
