# Reference values of tests/score/lag.vrel: the models with a lag effect of
# last year's state s (within unit, by year) and x, fitted to
# tests/score/data/lag_panel.csv as a whole and in each region. The lag
# columns are built here: the coded level of the unit's state in the year
# before, 0 in a unit's first year (the design's first period), missing when
# the unit has no row in the year before (unit 5 in year 4).
# Codings: REF (indicators of a and b, c the reference) and EFFECT (a: 1 0,
# b: 0 1, c: -1 -1). Models: binary logit of yb = 1 (glm), cumulative logit of
# y3 (ordinal::clm) and generalized logits of y3 (VGAM multinomial).
# Writes tests/score/expected/lag_scored.csv (the fitted probability of every
# level, by cell and row of the data; empty for the row without a lag value)
# and prints the log likelihood of every fit and the c statistic of the binary ones.
# Run: Rscript tests/reference/score_lag_reference.R > tests/reference/score_lag_reference.out
suppressPackageStartupMessages({ library(ordinal); library(VGAM) })
options(digits = 15)
d <- read.csv("tests/score/data/lag_panel.csv", stringsAsFactors = FALSE)
key <- paste(d$unit, d$year)
prev <- d$s[match(paste(d$unit, d$year - 1), key)]
codes <- list(ref = rbind(a = c(1, 0), b = c(0, 1), c = c(0, 0)), effect = rbind(a = c(1, 0), b = c(0, 1), c = c(-1, -1)))
auc <- function(p, y) {  # the c statistic, ties counted one half
  e <- p[y == 1]; n <- p[y == 0]
  mean(outer(e, n, ">") + 0.5 * outer(e, n, "=="))
}
cells <- list()
for (coding in names(codes)) {
  L <- codes[[coding]][ifelse(is.na(prev), "c", prev), , drop = FALSE]
  L[d$year == 1, ] <- 0
  L[d$year > 1 & is.na(prev), ] <- NA
  d$la <- L[, 1]; d$lb <- L[, 2]
  for (by in c(FALSE, TRUE)) {
    groups <- if (by) split(seq_len(nrow(d)), d$region) else list(all = seq_len(nrow(d)))
    for (model in c("binary", "cumulative", "glogit")) {
      cell <- paste0(model, "_", coding, if (by) "_by" else "")
      P <- matrix(NA_real_, nrow(d), 3)
      for (g in names(groups)) {
        rows <- groups[[g]]
        used <- rows[!is.na(d$la[rows])]
        s <- d[used, ]
        if (model == "binary") {
          f <- glm(yb ~ la + lb + x, binomial, data = s, control = glm.control(epsilon = 1e-14, maxit = 50))
          p1 <- fitted(f)
          P[used, 1:2] <- cbind(1 - p1, p1)
          cat(cell, g, "logL", logLik(f), "c", auc(p1, s$yb), "\n")
        } else if (model == "cumulative") {
          f <- clm(factor(y3) ~ la + lb + x, data = s, control = clm.control(gradTol = 1e-12, maxIter = 200))
          eta <- as.matrix(s[, c("la", "lb", "x")]) %*% f$beta
          cum <- cbind(plogis(f$alpha[1] - eta), plogis(f$alpha[2] - eta), 1)
          P[used, ] <- cbind(cum[, 1], cum[, 2] - cum[, 1], 1 - cum[, 2])
          cat(cell, g, "logL", logLik(f), "\n")
        } else {
          f <- vglm(factor(y3) ~ la + lb + x, multinomial(refLevel = 3), data = s,
                    control = vglm.control(epsilon = 1e-10, maxit = 100))
          P[used, ] <- fitted(f)
          cat(cell, g, "logL", logLik(f), "\n")
        }
      }
      cells[[cell]] <- data.frame(cell = cell, row = seq_len(nrow(d)), p1 = P[, 1], p2 = P[, 2], p3 = P[, 3])
    }
  }
}
out <- do.call(rbind, cells)
out$p1 <- formatC(out$p1, digits = 12, format = "g"); out$p2 <- formatC(out$p2, digits = 12, format = "g")
out$p3 <- formatC(out$p3, digits = 12, format = "g")
out[] <- lapply(out, trimws)
out[out == "NA"] <- ""
write.csv(out, "tests/score/expected/lag_scored.csv", row.names = FALSE, quote = FALSE)
