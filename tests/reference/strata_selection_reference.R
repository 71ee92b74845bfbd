# Effect selection in the conditional analysis of infert (tests/programs/
# strata_selection.vrel), step by step with survival::coxph (the exact
# conditional likelihood of clogit): the score chi-square of an entry is
# U' I^-1 U at the restricted conditional fit (coxph's score test at the
# restricted estimates with 0 for the candidate, no iteration); the Wald
# chi-square of a removal is b' V^-1 b of the refit's estimates.
library(survival)
options(warn = -1)
d <- infert
X <- data.frame(s1 = as.numeric(d$spontaneous==1), s2 = as.numeric(d$spontaneous==2), induced=d$induced)
X$s1i <- X$s1*d$induced; X$s2i <- X$s2*d$induced
X$agei <- d$age*d$induced
X$age <- d$age
y <- d$case; st <- d$stratum
cox <- function(cols, init=NULL, iter=100) {
  Z <- as.matrix(X[,cols,drop=FALSE])
  if (is.null(init)) coxph(Surv(rep(1,length(y)), y) ~ Z + strata(st), method="exact",
                           control=coxph.control(eps=1e-12, iter.max=iter))
  else coxph(Surv(rep(1,length(y)), y) ~ Z + strata(st), method="exact", init=init,
             control=coxph.control(eps=1e-12, iter.max=iter))
}
fitm <- function(cols) { f <- cox(cols); list(b=unname(coef(f)), v=f$var) }
score <- function(model, cand) {
  b0 <- if (length(model)) fitm(model)$b else numeric(0)
  cox(c(model, cand), init=c(b0, rep(0,length(cand))), iter=0)$score
}
wald <- function(model, e) { f <- fitm(model); i <- match(e, model); b <- f$b[i]; as.numeric(t(b) %*% solve(f$v[i,i,drop=FALSE]) %*% b) }
cols <- function(E, effs) unlist(E[effs], use.names=FALSE)
fmt <- function(x) formatC(x, digits=12, format="g")
forward <- function(E, contains, slentry, start=character(0)) {
  model <- start
  repeat {
    best <- NULL
    for (e in setdiff(names(E), model)) {
      if (!all(contains[[e]] %in% model)) next
      if (e %in% untestable) next
      s <- score(cols(E, model), E[[e]]); df <- length(E[[e]]); p <- pchisq(s, df, lower.tail=FALSE)
      cat("  candidate", e, df, fmt(s), fmt(p), "\n")
      if (is.null(best) || best$p - p > 1e-12) best <- list(e=e, s=s, df=df, p=p)
    }
    if (is.null(best) || best$p >= slentry) break
    model <- c(model, best$e)
    cat("ENTER", best$e, best$df, length(model), fmt(best$s), fmt(best$p), "\n")
  }
  model
}
backward <- function(E, contains, slstay, model) {
  repeat {
    best <- NULL
    for (e in model) {
      if (any(sapply(model, function(o) e %in% contains[[o]]))) next
      w <- wald(cols(E, model), E[[e]]); df <- length(E[[e]]); p <- pchisq(w, df, lower.tail=FALSE)
      cat("  wald", e, df, fmt(w), fmt(p), "\n")
      better <- is.null(best) || (if (df == best$df) best$w - w > 1e-12 else p - best$p > 1e-12)
      if (better) best <- list(e=e, w=w, df=df, p=p)
    }
    if (is.null(best) || best$p < slstay) break
    model <- setdiff(model, best$e)
    cat("REMOVE", best$e, best$df, length(model), fmt(best$w), fmt(best$p), "\n")
    if (length(model) == 0) break
  }
  model
}
residual <- function(E, model, out) {
  out <- out[!(out %in% untestable)]
  r <- score(cols(E, model), cols(E, out)); df <- length(cols(E, out))
  cat("  residual", df, fmt(r), fmt(pchisq(r, df, lower.tail=FALSE)), "\n")
}
stepwise <- function(E, contains, slentry, slstay) {
  model <- character(0)
  repeat {
    best <- NULL
    for (e in setdiff(names(E), model)) {
      if (!all(contains[[e]] %in% model)) next
      s <- score(cols(E, model), E[[e]]); df <- length(E[[e]]); p <- pchisq(s, df, lower.tail=FALSE)
      cat("  candidate", e, df, fmt(s), fmt(p), "\n")
      if (is.null(best) || best$p - p > 1e-12) best <- list(e=e, s=s, df=df, p=p)
    }
    if (is.null(best) || best$p >= slentry) break
    model <- c(model, best$e)
    cat("ENTER", best$e, best$df, length(model), fmt(best$s), fmt(best$p), "\n")
    repeat {
      worst <- NULL
      for (e in model) {
        if (any(sapply(model, function(o) e %in% contains[[o]]))) next
        w <- wald(cols(E, model), E[[e]]); df <- length(E[[e]]); p <- pchisq(w, df, lower.tail=FALSE)
        cat("  wald", e, df, fmt(w), fmt(p), "\n")
        better <- is.null(worst) || (if (df == worst$df) worst$w - w > 1e-12 else p - worst$p > 1e-12)
        if (better) worst <- list(e=e, w=w, df=df, p=p)
      }
      if (is.null(worst) || worst$p < slstay) break
      model <- setdiff(model, worst$e)
      cat("REMOVE", worst$e, worst$df, length(model), fmt(worst$w), fmt(worst$p), "\n")
      if (worst$e == best$e) return(model)
    }
  }
  model
}
E <- list(age="age", spontaneous=c("s1","s2"), induced="induced", "spontaneous*induced"=c("s1i","s2i"), "age*induced"="agei")
contains <- list(age=character(0), spontaneous=character(0), induced=character(0),
                 "spontaneous*induced"=c("spontaneous","induced"), "age*induced"=c("age","induced"))
untestable <- "age"   # constant within every stratum: no conditional information
none <- lapply(contains, function(x) character(0))
cat("## forward-single\n")
m <- forward(E[1:4], contains[1:4], 0.99)
residual(E, character(0), names(E)[1:4])
cat("## backward-single\n")
E2 <- E[-1]; c2 <- contains[-1]; c2[["age*induced"]] <- "induced"
m <- backward(E2, c2, 0.05, names(E2))
residual(E2, c("spontaneous","induced","spontaneous*induced"), "age*induced")
residual(E2, c("spontaneous","induced"), c("spontaneous*induced","age*induced"))
cat("## backward-none\n")
m <- backward(E2, none[-1], 0.05, names(E2))
cat("## stepwise-none\n")
m <- stepwise(E2, none[-1], 0.3, 0.1)
cat("## score: every subset of spontaneous induced age*induced at beta = 0\n")
X$spontaneous <- d$spontaneous
S <- list("spontaneous", "induced", "agei", c("spontaneous","induced"), c("spontaneous","agei"), c("induced","agei"),
          c("spontaneous","induced","agei"))
for (s in S) cat(" ", s, fmt(cox(s, init=rep(0, length(s)), iter=0)$score), "\n")
