# FAST backward elimination and STOPRES in the conditional analysis of
# infert (tests/programs/strata_fast_stopres.vrel), step by step with
# survival::coxph's exact conditional likelihood (that of clogit):
#   fast:    from the full conditional fit's estimates b and covariance V,
#            the effect e leaving after the removed set R has the
#            chi-square W(R + e) - W(R), W(S) = b_S' V_SS^-1 b_S; the largest
#            p-value leaves while it is above SLSTAY; W(R) is the residual.
#   stopres: the effect of the largest Wald p-value (equal DF: the smallest
#            chi-square) leaves tentatively, whatever its p-value; the model
#            is refitted and the removal stands when the score test of every
#            removed effect at the refit, U' I^-1 U, has a p-value above
#            SLSTAY; otherwise it is undone and the selection stops.
# Run: Rscript tests/reference/strata_fast_stopres_reference.R > tests/reference/strata_fast_stopres_reference.out
library(survival)
d <- infert
X <- data.frame(s1 = as.numeric(d$spontaneous == 1), s2 = as.numeric(d$spontaneous == 2), induced = d$induced)
X$s1i <- X$s1 * d$induced; X$s2i <- X$s2 * d$induced
X$agei <- d$age * d$induced
X$e1i <- as.numeric(d$education == "6-11yrs") * d$induced; X$e2i <- as.numeric(d$education == "12+ yrs") * d$induced
X$ages1 <- d$age * X$s1; X$ages2 <- d$age * X$s2
y <- d$case; st <- d$stratum
cox <- function(cols, init = NULL, iter = 100) {
  Z <- as.matrix(X[, cols, drop = FALSE])
  ctl <- coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = iter)
  if (is.null(init)) coxph(Surv(rep(1, length(y)), y) ~ Z + strata(st), method = "exact", control = ctl)
  else coxph(Surv(rep(1, length(y)), y) ~ Z + strata(st), method = "exact", init = init, control = ctl)
}
fitm <- function(cols) { f <- cox(cols); list(b = unname(coef(f)), v = f$var) }
score <- function(model, cand) {
  b0 <- if (length(model)) fitm(model)$b else numeric(0)
  cox(c(model, cand), init = c(b0, rep(0, length(cand))), iter = 0)$score
}
fmt <- function(x) formatC(x, digits = 12, format = "g")
E <- list(spontaneous = c("s1", "s2"), induced = "induced", "spontaneous*induced" = c("s1i", "s2i"),
          "age*induced" = "agei",
         
          "education*induced" = c("e1i", "e2i"), "age*spontaneous" = c("ages1", "ages2"))
cols <- function(effs) unlist(E[effs], use.names = FALSE)

fast <- function(model, slstay) {
  f <- fitm(cols(model)); b <- f$b; V <- f$v
  owner <- unlist(lapply(model, function(e) rep(e, length(E[[e]]))))
  W <- function(effs) { k <- owner %in% effs; if (!any(k)) 0 else as.numeric(t(b[k]) %*% solve(V[k, k, drop = FALSE], b[k])) }
  removed <- character(0)
  repeat {
    best <- NULL
    for (e in setdiff(model, removed)) {
      chi <- W(c(removed, e)) - W(removed); df <- length(E[[e]]); p <- pchisq(chi, df, lower.tail = FALSE)
      if (is.null(best) || p - best$p > 1e-12) best <- list(e = e, chi = chi, df = df, p = p)
    }
    if (is.null(best) || !(best$p > slstay)) break
    removed <- c(removed, best$e)
    r <- W(removed); rdf <- length(cols(removed))
    cat("FAST", best$e, best$df, fmt(best$chi), fmt(best$p), fmt(r), rdf, fmt(pchisq(r, rdf, lower.tail = FALSE)), "\n")
  }
  setdiff(model, removed)
}
wald <- function(model, e) { f <- fitm(cols(model)); owner <- unlist(lapply(model, function(x) rep(x, length(E[[x]]))))
  k <- owner == e; as.numeric(t(f$b[k]) %*% solve(f$v[k, k, drop = FALSE], f$b[k])) }
stopres <- function(model, slstay) {
  removed <- character(0)
  repeat {
    best <- NULL
    for (e in model) {
      w <- wald(model, e); df <- length(E[[e]]); p <- pchisq(w, df, lower.tail = FALSE)
      better <- is.null(best) || (if (df == best$df) best$w - w > 1e-12 else p - best$p > 1e-12)
      if (better) best <- list(e = e, w = w, df = df, p = p)
    }
    if (is.null(best)) break
    trial <- setdiff(model, best$e); out <- c(removed, best$e)
    r <- score(cols(trial), cols(out)); rdf <- length(cols(out)); rp <- pchisq(r, rdf, lower.tail = FALSE)
    cat("TRY", best$e, best$df, fmt(best$w), fmt(best$p), "residual", fmt(r), rdf, fmt(rp), "\n")
    if (rp <= slstay) { cat("UNDONE", best$e, "\n"); break }
    model <- trial; removed <- out
    cat("REMOVE", best$e, length(model), "\n")
  }
  model
}
final <- function(model) for (e in model) cat("FINAL", e, fmt(wald(model, e)), "\n")
all <- names(E)
cat("## fast\n"); m <- fast(all, 0.15); final(m)
cat("## stopres\n"); m <- stopres(all, 0.05); final(m)
