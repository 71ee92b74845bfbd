# Data and reference values of tests/score/by_members.vrel: the multimember
# effect mm(m1 m2) of tests/score/blank_members.vrel under BY g. Group 1 is
# tests/score/data/bm_fit.csv as it stands; group 2 is the same rows with
# x -> 1.5 x + 0.1 and y permuted. A blank member counts in no column; a row
# whose members are all blank has a zero row under NOEFFECT and is left out
# otherwise. glm fits y ~ X + x on each group's rows (the design built by
# hand) and predict gives P(y=1) of every row of bmby.csv and bmby_new.csv
# by the model of its group (NA where the model has no prediction, and for
# the level 'd' of m1 the model does not know), written to
# tests/score/expected/by_members.csv with each row's observation number.
# A third model, "class", takes m1 as a CLASS effect of its own (y ~ m1 + x,
# the rows with m1 blank left out) and predicts the rows of bmby_new.csv.
# Run: Rscript tests/reference/score_by_members_reference.R > tests/reference/score_by_members_reference.out
options(digits = 15)
fit1 <- read.csv("tests/score/data/bm_fit.csv", na.strings = "", stringsAsFactors = FALSE)
new1 <- read.csv("tests/score/data/bm_new.csv", na.strings = "", stringsAsFactors = FALSE)
set.seed(20160)
fit2 <- fit1
fit2$x <- round(1.5 * fit1$x + 0.1, 3)
fit2$y <- sample(fit1$y)
fit1$g <- 1
fit2$g <- 2
by <- rbind(fit1, fit2)
new <- rbind(cbind(new1, g = 1), cbind(new1, g = 2),
             data.frame(m1 = "d", m2 = "a", x = 0, w1 = 1, w2 = 1, g = 2))
write.csv(by, "tests/score/data/bmby.csv", row.names = FALSE, quote = FALSE, na = "")
write.csv(fit2, "tests/score/data/bmby2.csv", row.names = FALSE, quote = FALSE, na = "")
write.csv(new, "tests/score/data/bmby_new.csv", row.names = FALSE, quote = FALSE, na = "")

lv <- c("a", "b", "c")
design <- function(d, noeffect) {
  X <- sapply(lv, function(l) (d$m1 %in% l) + (d$m2 %in% l))
  none <- is.na(d$m1) & is.na(d$m2)
  unknown <- (!is.na(d$m1) & !(d$m1 %in% lv)) | (!is.na(d$m2) & !(d$m2 %in% lv))
  X[(none & !noeffect) | unknown, ] <- NA
  X
}
rows <- NULL
for (model in c("noeffect", "plain")) {
  noeffect <- model == "noeffect"
  for (group in 1:2) {
    d <- by[by$g == group, ]
    X <- design(d, noeffect)
    m <- glm(d$y ~ X + d$x, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 50))
    b <- coef(m)
    b[is.na(b)] <- 0  # the aliased member column adds nothing
    p <- function(X, x) as.vector(plogis(cbind(1, X, x) %*% b))
    cat(model, "group", group, ": rows used", sum(!is.na(X[, 1])), " -2LogL", -2 * as.numeric(logLik(m)), "\n")
    cat("  estimates", coef(m), "\n")
    in_fit <- which(by$g == group)
    in_new <- which(new$g == group)
    rows <- rbind(rows, data.frame(model = model, set = "fit", row = in_fit, p = p(X, d$x)),
                  data.frame(model = model, set = "new", row = in_new,
                             p = p(design(new[in_new, ], noeffect), new$x[in_new])))
  }
}
for (group in 1:2) {
  d <- by[by$g == group & !is.na(by$m1), ]
  m <- glm(y ~ factor(m1, levels = lv) + x, family = binomial, data = d,
           control = glm.control(epsilon = 1e-14, maxit = 50))
  cat("class group", group, ": rows used", nrow(d), " -2LogL", -2 * as.numeric(logLik(m)), "\n")
  in_new <- which(new$g == group)
  known <- new[in_new, ]
  known$m1[!(known$m1 %in% lv)] <- NA
  rows <- rbind(rows, data.frame(model = "class", set = "new", row = in_new,
                                 p = as.vector(predict(m, known, type = "response"))))
}
write.csv(rows, "tests/score/expected/by_members.csv", row.names = FALSE, quote = FALSE, na = "")
cat("observations of bmby.csv with both members blank:", which(is.na(by$m1) & is.na(by$m2)), "\n")
cat("observations of bmby_new.csv with both members blank:", which(is.na(new$m1) & is.na(new$m2)), "\n")
