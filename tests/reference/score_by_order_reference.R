# Data and reference values of tests/score/by_order.vrel: scored rows keep
# the scored data set's order and their own BY values, whatever the length
# of its BY variable g, on the three scoring routes. The fitted data have
# the groups b, dd and f (with a model) and a group whose response has one
# level (no model) first (a), in the middle (c) or last (g). Each scored
# data set has a group without a model at the same place: that group
# (short: without dd, so g is shorter than in the fit; equal), or a group
# the fit does not have, of a longer name (long: aaa, ccc, ggg).
# glm(y ~ x) of each group with a model: its coefficients and its
# predictions at the scored x values.
# Run from the repository root:
#   Rscript tests/reference/score_by_order_reference.R > tests/reference/score_by_order_reference.out
options(digits = 15)
set.seed(1190)
model_rows <- function(g, a, b) {
  x <- round(rnorm(20), 2)
  data.frame(g = g, x = x, y = rbinom(20, 1, plogis(a + b * x)))
}
groups <- rbind(model_rows("b", -0.5, 1), model_rows("dd", 0.3, -0.8), model_rows("f", 0, 0.6))
one_level <- function(g) data.frame(g = g, x = round(seq(-1, 1, length.out = 6), 2), y = 1)
write_sorted <- function(d, file) {
  d <- d[order(d$g, method = "radix"), ]
  d$rid <- seq_len(nrow(d))
  write.csv(d, file.path("tests/score/data", file), row.names = FALSE)
}
scored_rows <- function(g) data.frame(g = g, x = c(-1, 0, 0.5, 1.5), y = c(1, 0, 0, 1))
for (place in list(c("first", "a", "aaa"), c("middle", "c", "ccc"), c("last", "g", "ggg"))) {
  write_sorted(rbind(groups, one_level(place[2])), paste0("bo_fit_", place[1], ".csv"))
  write_sorted(do.call(rbind, lapply(c(place[2], "b", "f"), scored_rows)), paste0("bo_new_", place[1], "_short.csv"))
  write_sorted(do.call(rbind, lapply(c(place[2], "b", "dd", "f"), scored_rows)), paste0("bo_new_", place[1], "_equal.csv"))
  write_sorted(do.call(rbind, lapply(c(place[3], "b", "dd", "f"), scored_rows)), paste0("bo_new_", place[1], "_long.csv"))
}
# Rows out of BY order.
write.csv(data.frame(g = c("f", "b"), x = c(0, 1), y = c(1, 0), rid = 1:2), "tests/score/data/bo_unsorted.csv",
          row.names = FALSE)
for (g in c("b", "dd", "f")) {
  m <- glm(y ~ x, binomial, data = groups[groups$g == g, ], control = glm.control(epsilon = 1e-15, maxit = 100))
  cat(g, "coefficients", sprintf("%.15g", coef(m)), "\n")
  cat(g, "P(y=1) at x = -1, 0, 0.5, 1.5:", sprintf("%.15g", predict(m, data.frame(x = c(-1, 0, 0.5, 1.5)), type = "response")), "\n")
}
