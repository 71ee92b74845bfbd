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
# BY ... NOTSORTED: a group is a run of rows with the same value of g. The
# fitted data bo_ns_fit have the runs f, c (one response level: no model),
# b, dd and b again (other rows, a model of their own: b2). In a scored
# data set the j-th run of a value is scored by the j-th fitted group with
# that value, the last such group scoring any further runs; column m names
# the model that scores each row ("" none). bo_ns_mixed has its runs in
# another order than the fit (b, ccc, dd, c, f, b, dd, b), bo_ns_ordered in
# the fit's order with groups without a model among them (f, aaa, c, b, dd, b).
b2 <- model_rows("b", 0.4, -0.7)
ns_fit <- rbind(cbind(groups[groups$g == "f", ], m = "f"), cbind(one_level("c"), m = ""),
                cbind(groups[groups$g == "b", ], m = "b1"), cbind(groups[groups$g == "dd", ], m = "dd"), cbind(b2, m = "b2"))
ns_fit$rid <- seq_len(nrow(ns_fit))
write.csv(ns_fit, "tests/score/data/bo_ns_fit.csv", row.names = FALSE)
scored_runs <- function(g, m, file) {
  d <- do.call(rbind, Map(function(g, m) cbind(scored_rows(g), m = m), g, m))
  d$rid <- seq_len(nrow(d))
  write.csv(d, file.path("tests/score/data", file), row.names = FALSE)
}
scored_runs(c("b", "ccc", "dd", "c", "f", "b", "dd", "b"), c("b1", "", "dd", "", "f", "b2", "dd", "b2"), "bo_ns_mixed.csv")
scored_runs(c("f", "aaa", "c", "b", "dd", "b"), c("f", "", "", "b1", "dd", "b2"), "bo_ns_ordered.csv")
m <- glm(y ~ x, binomial, data = b2, control = glm.control(epsilon = 1e-15, maxit = 100))
cat("b2 coefficients", sprintf("%.15g", coef(m)), "\n")
cat("b2 P(y=1) at x = -1, 0, 0.5, 1.5:", sprintf("%.15g", predict(m, data.frame(x = c(-1, 0, 0.5, 1.5)), type = "response")), "\n")
# Data sets looked up by value need no BY order: INEST= rows (the
# coefficients above) in the order f, dd, b, and PRIOR= rows of
# bo_prior.csv (tests/score/prior_skip.vrel) with the groups interleaved.
est <- do.call(rbind, lapply(c("f", "dd", "b"), function(g) {
  cf <- coef(glm(y ~ x, binomial, data = groups[groups$g == g, ], control = glm.control(epsilon = 1e-15, maxit = 100)))
  data.frame(g = g, `_TYPE_` = "PARMS", Intercept = sprintf("%.15g", cf[1]), x = sprintf("%.15g", cf[2]), check.names = FALSE)
}))
write.csv(est, "tests/score/data/bo_est_unsorted.csv", row.names = FALSE, quote = c(1, 2))
write.csv(data.frame(g = c("f", "b", "dd", "c", "f", "b", "c"), y = c(1, 1, 0, 1, 0, 0, 0), `_PRIOR_` = c(4, 1, 1, 1, 1, 3, 1),
                     check.names = FALSE), "tests/score/data/bo_prior_unsorted.csv", row.names = FALSE)
# BY DESCENDING: the fitted data in descending order of g (f, dd, c, b), the
# scored data too, with a group without a model (ccc) among them.
desc_fit <- rbind(cbind(groups[groups$g == "f", ], m = "f"), cbind(groups[groups$g == "dd", ], m = "dd"),
                  cbind(one_level("c"), m = ""), cbind(groups[groups$g == "b", ], m = "b1"))
desc_fit$rid <- seq_len(nrow(desc_fit))
write.csv(desc_fit, "tests/score/data/bo_desc_fit.csv", row.names = FALSE)
scored_runs(c("f", "dd", "ccc", "b"), c("f", "dd", "", "b1"), "bo_desc_new.csv")
# BY ... NOTSORTED with two groups of the same value one after the other in
# the stored model: the fitted data bo_split_fit have the runs b (b1), c (one
# response level: no model) and b again (b2), so that the OUTMODEL= data set
# holds the models b1 and b2 next to each other; each stays a model of its
# own through INMODEL=. bo_split_new has the runs b, c, dd, b (b1, none,
# none, b2).
split_fit <- rbind(cbind(groups[groups$g == "b", ], m = "b1"), cbind(one_level("c"), m = ""), cbind(b2, m = "b2"))
split_fit$rid <- seq_len(nrow(split_fit))
write.csv(split_fit, "tests/score/data/bo_split_fit.csv", row.names = FALSE)
scored_runs(c("b", "c", "dd", "b"), c("b1", "", "", "b2"), "bo_split_new.csv")
