# Data and reference values of tests/score/blank_members.vrel: a multimember
# effect mm(m1 m2) whose members are blank in some rows. A blank member counts
# in no column; a row whose members are all blank has a zero row under
# NOEFFECT and is left out otherwise. The design is built by hand for four
# models (NOEFFECT; plain; WEIGHT=(w1 w2) STDIZE NOEFFECT; WEIGHT=(w1 w2)),
# glm fits y ~ X + x on the rows each model uses, and predict gives P(y=1)
# for every row of bm_fit.csv and bm_new.csv (NA where the model has no
# prediction), written to tests/score/expected/blank_members.csv.
# Run: Rscript tests/reference/score_blank_members_reference.R > tests/reference/score_blank_members_reference.out
options(digits = 15)
set.seed(20151)
n <- 60
lv <- c("a", "b", "c")
fit <- data.frame(m1 = sample(lv, n, TRUE), m2 = sample(lv, n, TRUE), x = round(rnorm(n), 2),
                  w1 = round(runif(n, 0.5, 2), 1), w2 = round(runif(n, 0.5, 2), 1))
fit$m1[c(4, 11, 13, 20, 27, 33, 41, 48)] <- NA
fit$m2[c(2, 9, 16, 22, 30, 35, 50, 57)] <- NA
fit$m1[c(18, 44, 53)] <- NA
fit$m2[c(18, 44, 53)] <- NA
eff <- c(a = 0.8, b = -0.3, c = -0.6)
member <- function(m) ifelse(is.na(m), 0, eff[ifelse(is.na(m), "a", m)])
eta <- 0.2 + member(fit$m1) + member(fit$m2) + 0.9 * fit$x
fit$y <- rbinom(n, 1, plogis(eta))
fit <- fit[c("y", "m1", "m2", "x", "w1", "w2")]
write.csv(fit, "tests/score/data/bm_fit.csv", row.names = FALSE, quote = FALSE, na = "")
new <- data.frame(m1 = c("a", "a", NA, NA, "b", "c"), m2 = c("b", NA, "c", NA, "a", "c"),
                  x = c(0.3, -1, 0.5, 1, 0.2, -0.4), w1 = c(1, 1.2, 0.7, 1.1, 1, 0.6),
                  w2 = c(1.5, 0.9, 1.3, 0.8, -1, 1.4))
write.csv(new, "tests/score/data/bm_new.csv", row.names = FALSE, quote = FALSE, na = "")

# The multimember columns of a data set: each present member adds its weight
# (1 without WEIGHT=) to its level's column; STDIZE divides by the sum of the
# present members' weights; NA marks a row the model cannot use.
design <- function(d, weighted, stdize, noeffect) {
  w1 <- if (weighted) d$w1 else rep(1, nrow(d))
  w2 <- if (weighted) d$w2 else rep(1, nrow(d))
  X <- sapply(lv, function(l) w1 * (d$m1 %in% l) + w2 * (d$m2 %in% l))
  present <- w1 * (!is.na(d$m1)) + w2 * (!is.na(d$m2))
  none <- is.na(d$m1) & is.na(d$m2)
  if (stdize) X <- X / ifelse(none, 1, present)
  bad <- (none & !noeffect) | (stdize & !none & present == 0)
  X[bad, ] <- NA
  X
}
models <- list(list("noeffect", FALSE, FALSE, TRUE), list("plain", FALSE, FALSE, FALSE),
               list("weight_stdize_noeffect", TRUE, TRUE, TRUE), list("weight", TRUE, FALSE, FALSE))
rows <- NULL
for (m in models) {
  Xf <- design(fit, m[[2]], m[[3]], m[[4]])
  g <- glm(fit$y ~ Xf + fit$x, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 50))
  b <- coef(g)
  b[is.na(b)] <- 0  # an aliased column (STDIZE rows summing to 1) adds nothing
  p <- function(X, x) as.vector(plogis(cbind(1, X, x) %*% b))
  cat(m[[1]], ": rows used", sum(!is.na(Xf[, 1])), " -2LogL", -2 * as.numeric(logLik(g)), "\n")
  cat("  estimates", coef(g), "\n")
  rows <- rbind(rows, data.frame(model = m[[1]], set = "fit", row = seq_len(n), p = p(Xf, fit$x)),
                data.frame(model = m[[1]], set = "new", row = seq_len(nrow(new)),
                           p = p(design(new, m[[2]], m[[3]], m[[4]]), new$x)))
}
write.csv(rows, "tests/score/expected/blank_members.csv", row.names = FALSE, quote = FALSE, na = "")
cat("rows of bm_fit with both members blank:", which(is.na(fit$m1) & is.na(fit$m2)), "\n")
