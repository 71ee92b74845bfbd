# Data and reference values of tests/score/roc_kept.vrel: three BY groups
# (g = a, b, c) with a covariate x, a binary response yb, a three-level
# response y3 in every group, and ymix, binary in a, three-level in b and a
# single level in c. Writes tests/score/data/roc_groups.csv and
# roc_group_a.csv (group a alone) and prints the ROC points of the binary
# model of ymix in group a (glm), whose event is its first value, 0: per
# distinct fitted probability, from the highest down, the probability and the
# events and nonevents at or above it.
# Run: Rscript tests/reference/score_roc_groups_reference.R > tests/reference/score_roc_groups_reference.out
options(digits = 15)
set.seed(7)
n <- c(a = 20, b = 20, c = 10)
d <- do.call(rbind, lapply(names(n), function(g) {
  x <- round(rnorm(n[[g]]), 2)
  yb <- as.integer(x + rlogis(n[[g]]) > 0)
  y3 <- 1 + (x + rlogis(n[[g]]) > -0.5) + (x + rlogis(n[[g]]) > 0.5)
  ymix <- switch(g, a = yb, b = y3, c = rep(1L, n[[g]]))
  data.frame(g = g, x = x, yb = yb, y3 = y3, ymix = ymix)
}))
write.csv(d, "tests/score/data/roc_groups.csv", row.names = FALSE, quote = FALSE)
a <- subset(d, g == "a")
write.csv(a, "tests/score/data/roc_group_a.csv", row.names = FALSE, quote = FALSE)
f <- glm(ymix ~ x, binomial, data = a, control = glm.control(epsilon = 1e-14))
p <- 1 - fitted(f)
u <- sort(unique(round(p, 12)), decreasing = TRUE)
cat("prob", u, "\n")
cat("pos", sapply(u, function(q) sum(a$ymix[p >= q - 1e-12] == 0)), "\n")
cat("falpos", sapply(u, function(q) sum(a$ymix[p >= q - 1e-12] == 1)), "\n")
