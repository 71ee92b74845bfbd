# Observation diagnostics and post-fitting combinations of the conditional
# logistic fit of infert (case ~ spontaneous + induced, matched by stratum):
# the expected values of tests/conditional/test_strata_diagnostics.cpp.
#
# Diagnostics: for observation i the model is extended by an indicator of
# its subjects, whose coefficient is 0 at the fit. From the gradient u and
# Hessian H of -log L in the indicator, the cross terms G (negated) with the
# slopes and the covariance V of the fit: p = y + u (single trial), Q = G'VG,
# leverage h = Q / H, DFBETA = V G (-u / (Q - H)) / sqrt(diag V), Pearson
# residual (y - p) / sqrt(p (1 - p)), standardized by sqrt(1 - h). The
# derivatives of the exact conditional likelihood are computed by
# enumerating every subset of each stratum of the stratum's event count.
# Events/trials records (infert_et) carry two indicators, one for the record's
# non-event subjects and one for its event subjects: p = 1 + u1 / r when
# 0 < r < n, p = 1 + u0 / r when r = n, p = u0 / (n - r) when r = 0;
# h = trace(Q) / trace(H), and the change of the indicators -(Q - H)^-1 u.
library(survival)
data(infert)
d <- infert
fit <- clogit(case ~ spontaneous + induced + strata(stratum), data = d, method = "exact")
b <- coef(fit); V <- vcov(fit)

derivatives <- function(Z, events, trials, strata, theta) {
  # Subjects: each record gives trials copies; the first `events` are events.
  rows <- rep(seq_len(nrow(Z)), trials)
  ev <- unlist(lapply(seq_len(nrow(Z)), function(i) c(rep(1, events[i]), rep(0, trials[i] - events[i]))))
  subj <- Z[rows, , drop = FALSE]
  ss <- strata[rows]
  k <- ncol(Z); g <- numeric(k); H <- matrix(0, k, k)
  for (s in unique(ss)) {
    idx <- which(ss == s); m <- sum(ev[idx])
    if (m == 0 || m == length(idx)) next
    sets <- if (length(idx) == 1) matrix(idx) else combn(idx, m)
    T <- t(apply(sets, 2, function(S) colSums(subj[S, , drop = FALSE])))
    if (k == 1) T <- t(T)
    eta <- drop(T %*% theta); w <- exp(eta - max(eta)); w <- w / sum(w)
    ET <- colSums(w * T)
    Tobs <- colSums(subj[idx[ev[idx] == 1], , drop = FALSE])
    g <- g - (Tobs - ET)
    H <- H + t(T) %*% (w * T) - ET %o% ET
  }
  list(g = g, H = H)
}

diagnostics <- function(X, events, trials, strata, b, V) {
  out <- NULL
  for (i in seq_len(nrow(X))) {
    r <- events[i]; n <- trials[i]
    two <- r > 0 && r < n
    # Indicator columns: non-event subjects of record i, event subjects of record i.
    ne <- ifelse(seq_len(nrow(X)) == i, n - r, 0)
    e1 <- ifelse(seq_len(nrow(X)) == i, r, 0)
    # Split record i into its non-event and event parts so that each part's
    # subjects carry their own indicator.
    Xs <- rbind(X[-i, , drop = FALSE], X[i, ], X[i, ])
    ev <- c(events[-i], 0, r); tr <- c(trials[-i], n - r, r); st <- c(strata[-i], strata[i], strata[i])
    keep <- tr > 0
    I0 <- c(rep(0, nrow(X) - 1), 1, 0); I1 <- c(rep(0, nrow(X) - 1), 0, 1)
    if (two) Z <- cbind(Xs, I0, I1) else Z <- cbind(Xs, I0 + I1)
    dv <- derivatives(Z[keep, , drop = FALSE], ev[keep], tr[keep], st[keep], c(b, rep(0, ncol(Z) - ncol(X))))
    p <- ncol(X); ind <- (p + 1):ncol(Z)
    u <- dv$g[ind]; Hb <- dv$H[ind, ind, drop = FALSE]; G <- -dv$H[1:p, ind, drop = FALSE]
    Q <- t(G) %*% V %*% G
    if (two) pr <- 1 + u[2] / r else if (r == n) pr <- 1 + u[1] / r else pr <- u[1] / (n - r)
    # A singular Q - H (a record holding its whole stratum) leaves the
    # DFBETAs missing.
    delta <- tryCatch(-solve(Q - Hb, u), error = function(e) rep(NA, length(u)))
    dfb <- drop(V %*% G %*% delta) / sqrt(diag(V))
    h <- sum(diag(Q)) / sum(diag(Hb))
    res <- (r - n * pr) / sqrt(n * pr * (1 - pr))
    out <- rbind(out, c(pr, res, h, res / sqrt(1 - h), dfb))
  }
  colnames(out) <- c("p", "reschi", "h", "streschi", paste0("dfbeta_", colnames(X)))
  out
}

X <- as.matrix(d[, c("spontaneous", "induced")])
single <- diagnostics(X, d$case, rep(1, nrow(d)), d$stratum, b, V)
cat("single-trial rows 1-6, 84-86, 248: p reschi h streschi dfbeta_spontaneous dfbeta_induced\n")
for (i in c(1:6, 84:86, 248)) cat(i, sprintf("%.12g", single[i, ]), "\n")

et <- read.csv("tests/programs/data/infert_et.csv")
Xe <- as.matrix(et[, c("spontaneous", "induced")])
grouped <- diagnostics(Xe, et$cases, et$subjects, et$stratum, b, V)
cat("events/trials rows 1-8: p reschi h streschi dfbeta_spontaneous dfbeta_induced\n")
for (i in 1:8) cat(i, et$cases[i], et$subjects[i], sprintf("%.12g", grouped[i, ]), "\n")

# Post-fitting combinations with spontaneous as a CLASS effect in the
# less-than-full-rank coding (the last level 2 is the reference): ESTIMATE
# rows and LS-means at the mean of induced, from coef() and vcov().
d$spont <- relevel(factor(d$spontaneous), ref = "2")
fc <- clogit(case ~ spont + induced + strata(stratum), data = d, method = "exact")
bc <- coef(fc); Vc <- vcov(fc)
combo <- function(label, l) {
  est <- sum(l * bc); se <- sqrt(drop(t(l) %*% Vc %*% l)); z <- est / se
  cat(label, sprintf("%.12g", c(est, se, z, 2 * pnorm(-abs(z)), est - qnorm(0.975) * se, est + qnorm(0.975) * se)), "\n")
}
cat("coef", sprintf("%.12g", bc), "\n")
combo("estimate s0-s1", c(1, -1, 0))
combo("estimate induced", c(0, 0, 1))
mi <- mean(d$induced)
combo("lsmean 0", c(1, 0, mi))
combo("lsmean 1", c(0, 1, mi))
combo("lsmean 2", c(0, 0, mi))
combo("diff 0-1", c(1, -1, 0))
combo("diff 0-2", c(1, 0, 0))
combo("diff 1-2", c(0, 1, 0))
