# OUTPUT statistics of conditional fits over strata of every shape: 1:1,
# 1:m, n:m with tied rows, FREQ, a single member, all events, no event, and
# a stratum of 300 rows; single trial (strata_mix.csv) and events/trials with
# FREQ (strata_et.csv). The expected values of
# tests/conditional/test_strata_sweep.cpp. Run from the repository root:
#   Rscript tests/reference/conditional_strata_sweep_reference.R
# It writes the two data sets to tests/conditional/data/ and prints the
# statistics (conditional_strata_sweep_reference.out).
#
# A record of frequency f stands for f copies; the fit is clogit's exact
# conditional likelihood on the copies. For observation i the indicator
# parameters mark the subjects of its first copy (single trial: its one
# subject; events/trials: its non-event and its event subjects, one
# indicator each when 0 < r < n, else one for all of them). The derivatives
# of -log L come from enumerating every subset of the stratum's event count:
# u = E[N] - observed, H = Cov(N), G = -Cov(N, T), T the subset's covariate
# sum. Then p = y + u (single trial), Q = G'VG, h = trace(Q) / trace(H),
# DFBETA = V G (-(Q - H)^-1 u) / sqrt(diag V), the Pearson residual and its
# standardized form.
library(survival)
dir.create("tests/conditional/data", showWarnings = FALSE)

# ---- single trial ----
mix <- rbind(
  data.frame(stratum = 1, y = c(1, 0), x1 = c(1.2, 0.3), x2 = c(0, 1), f = 1),
  data.frame(stratum = 2, y = c(1, 0), x1 = c(0.5, -0.2), x2 = c(1, 0), f = 1),
  data.frame(stratum = 3, y = c(1, 1, 0, 1, 0, 0, 0), x1 = c(0.4, 0.4, 0.4, -0.7, -0.7, 1.5, 0.2),
             x2 = c(1, 1, 1, 0, 0, 1, 0), f = 1),
  data.frame(stratum = 4, y = c(1, 0, 0, 0), x1 = c(0.8, 0.1, -0.5, 0.9), x2 = c(0, 1, 0, 1), f = c(2, 3, 1, 2)),
  data.frame(stratum = 5, y = 1, x1 = 0.3, x2 = 1, f = 1),
  data.frame(stratum = 6, y = c(1, 1, 1), x1 = c(0.1, 0.2, 0.3), x2 = c(0, 1, 0), f = 1),
  data.frame(stratum = 7, y = c(0, 0, 0), x1 = c(-0.1, 0.6, 0.3), x2 = c(1, 1, 0), f = 1))
set.seed(20261215)
big <- data.frame(stratum = 8, y = 0, x1 = round(rnorm(300), 1), x2 = rbinom(300, 1, 0.4), f = 1)
big$y[c(17, 203)] <- 1
# The rest of stratum 2 comes after the large stratum: a stratum's rows
# need not be together in the input.
rest2 <- data.frame(stratum = 2, y = c(0, 0), x1 = c(1.1, 0), x2 = c(1, 0), f = 1)
mix <- rbind(mix[mix$stratum <= 7, ], big, rest2)
write.csv(mix, "tests/conditional/data/strata_mix.csv", row.names = FALSE, quote = FALSE)

# ---- events/trials with FREQ ----
et <- rbind(
  data.frame(stratum = 1, r = c(1, 1, 2), n = c(3, 2, 3), x1 = c(0.5, -0.3, 1.0), x2 = c(1, 0, 1), f = c(2, 1, 1)),
  data.frame(stratum = 2, r = c(1, 1, 0), n = c(2, 4, 2), x1 = c(0.2, 0.0, 0.6), x2 = c(0, 1, 1), f = 1),
  data.frame(stratum = 3, r = c(2, 1, 1, 2), n = c(3, 3, 4, 2), x1 = c(0.9, -0.4, 0.1, 0.3), x2 = c(0, 1, 1, 0),
             f = c(1, 2, 1, 1)),
  data.frame(stratum = 4, r = 2, n = 2, x1 = 0.4, x2 = 1, f = 1),
  data.frame(stratum = 5, r = 0, n = 3, x1 = 0.4, x2 = 0, f = 1),
  data.frame(stratum = 6, r = 2, n = 5, x1 = 0.7, x2 = 1, f = 3))
write.csv(et, "tests/conditional/data/strata_et.csv", row.names = FALSE, quote = FALSE)

# Subjects: one row per subject with its record, copy and event status.
subjects <- function(stratum, r, n, f) {
  out <- NULL
  for (i in seq_along(stratum))
    for (k in seq_len(f[i]))
      out <- rbind(out, data.frame(rec = i, copy = k, stratum = stratum[i],
                                   event = c(rep(0, n[i] - r[i]), rep(1, r[i]))))
  out
}

diagnostics <- function(X, stratum, r, n, f, events_trials) {
  s <- subjects(stratum, r, n, f)
  Xs <- X[s$rec, , drop = FALSE]
  fit <- clogit(s$event ~ Xs + strata(s$stratum), method = "exact", control = coxph.control(eps = 1e-13, iter.max = 100))
  b <- coef(fit); V <- vcov(fit)
  cat("coef", sprintf("%.12g", b), "\n")
  out <- matrix(NA, nrow(X), 4 + ncol(X))
  for (st in unique(stratum)) {
    idx <- which(s$stratum == st); m <- sum(s$event[idx])
    if (m == 0 || m == length(idx)) next
    sets <- if (length(idx) == 1) matrix(idx) else combn(idx, m)
    T <- matrix(0, ncol(sets), ncol(X))
    for (j in seq_len(m)) T <- T + Xs[sets[j, ], , drop = FALSE]
    eta <- drop(T %*% b); w <- exp(eta - max(eta)); w <- w / sum(w)
    ET <- colSums(w * T)
    for (i in unique(s$rec[idx])) {
      first <- which(s$rec == i & s$copy == 1)
      two <- events_trials && r[i] > 0 && r[i] < n[i]
      A <- if (!events_trials) list(first[1]) else if (two) list(first[s$event[first] == 0], first[s$event[first] == 1]) else list(first)
      N <- sapply(A, function(a) colSums(matrix(sets %in% a, nrow(sets))))
      N <- matrix(N, ncol(sets))
      EN <- colSums(w * N)
      u <- EN - sapply(A, function(a) sum(s$event[a]))
      H <- t(N) %*% (w * N) - EN %o% EN
      G <- -(t(T) %*% (w * N) - ET %o% EN)
      Q <- t(G) %*% V %*% G
      y <- if (events_trials) NA else r[i]
      pr <- if (!events_trials) y + u[1] else if (two) 1 + u[2] / r[i] else if (r[i] == n[i]) 1 + u[1] / r[i] else u[1] / (n[i] - r[i])
      delta <- tryCatch(-solve(Q - H, u), error = function(e) rep(NA, length(u)))
      dfb <- drop(V %*% G %*% delta) / sqrt(diag(V))
      h <- sum(diag(Q)) / sum(diag(H))
      res <- (r[i] - n[i] * pr) / sqrt(n[i] * pr * (1 - pr))
      out[i, ] <- c(pr, res, h, res / sqrt(1 - h), dfb)
    }
  }
  out
}

X <- as.matrix(mix[, c("x1", "x2")])
single <- diagnostics(X, mix$stratum, mix$y, rep(1, nrow(mix)), mix$f, FALSE)
cat("single trial: row stratum p reschi h streschi dfbeta_x1 dfbeta_x2\n")
for (i in seq_len(nrow(mix))) cat(i, mix$stratum[i], sprintf("%.12g", single[i, ]), "\n")

Xe <- as.matrix(et[, c("x1", "x2")])
grouped <- diagnostics(Xe, et$stratum, et$r, et$n, et$f, TRUE)
cat("events/trials: row stratum p reschi h streschi dfbeta_x1 dfbeta_x2\n")
for (i in seq_len(nrow(et))) cat(i, et$stratum[i], sprintf("%.12g", grouped[i, ]), "\n")
