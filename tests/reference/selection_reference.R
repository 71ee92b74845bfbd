# Reference values of effect selection on the birth-weight data
# (examples/birthwt.csv): a step-by-step R computation of the same rules.
#   entry:   score chi-square U' I^-1 U at the fit of the current model
#            (glm, binomial logit), the effect with the smallest p-value
#            enters when p < SLENTRY;
#   removal: Wald chi-square b' V^-1 b of the effect's coefficients from
#            glm's covariance, the effect with the largest p-value (equal
#            DF: the smallest chi-square) leaves when p >= SLSTAY;
#   hierarchy: NONE (any effect), SINGLE (an interaction enters only after
#            its main effects, a main effect leaves only after its
#            interactions), MULTIPLE (an interaction enters together with
#            its missing main effects, tested jointly).
# Also FAST backward elimination (the bordered covariance swept effect by
# effect, no refit) and the best-subset score statistics by enumeration.
# Run: Rscript tests/reference/selection_reference.R > tests/reference/selection_reference.out
d <- read.csv("examples/birthwt.csv")
d$race <- factor(d$race, levels = c("black", "other", "white"))
y <- as.numeric(d$low == 0)  # the procedure models Pr(low = 0)
blocks <- list(
  age = cbind(age = d$age), lwt = cbind(lwt = d$lwt),
  race = cbind(black = as.numeric(d$race == "black"), other = as.numeric(d$race == "other")),
  smoke = cbind(smoke = d$smoke), ptl = cbind(ptl = d$ptl), ht = cbind(ht = d$ht), ui = cbind(ui = d$ui),
  ftv = cbind(ftv = d$ftv), "age*ftv" = cbind(ageftv = d$age * d$ftv))
contains <- list("age*ftv" = c("age", "ftv"))
names_all <- names(blocks)

design <- function(effects) {
  if (length(effects) == 0) return(matrix(0, nrow(d), 0))
  do.call(cbind, blocks[effects])
}
fit <- function(effects) {
  X <- design(effects)
  if (ncol(X) == 0) g <- glm(y ~ 1, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
  else g <- glm(y ~ X, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
  g
}
score <- function(g, model, tested) {
  mu <- fitted(g)
  w <- mu * (1 - mu)
  X <- cbind(1, design(model))
  Z <- design(tested)
  A <- cbind(X, Z)
  I <- crossprod(A * sqrt(w))
  U <- c(rep(0, ncol(X)), crossprod(Z, y - mu))
  chi <- as.numeric(t(U) %*% solve(I, U))
  c(chi = chi, df = ncol(Z), p = pchisq(chi, ncol(Z), lower.tail = FALSE),
    logp = pchisq(chi, ncol(Z), lower.tail = FALSE, log.p = TRUE))
}
wald <- function(g, model, tested) {
  b <- coef(g)[-1]
  V <- vcov(g)[-1, -1, drop = FALSE]
  cols <- unlist(lapply(model, function(e) rep(e, ncol(blocks[[e]]))))
  k <- cols %in% tested
  chi <- as.numeric(t(b[k]) %*% solve(V[k, k, drop = FALSE], b[k]))
  c(chi = chi, df = sum(k), p = pchisq(chi, sum(k), lower.tail = FALSE))
}
contained <- function(e) if (is.null(contains[[e]])) character(0) else contains[[e]]
containing <- function(e) names(Filter(function(l) e %in% l, contains))

out <- function(tag, step, e, s) cat(sprintf("%s %d %s %d %.12g %.12g\n", tag, step, e, s[["df"]], s[["chi"]], s[["p"]]))

entry_step <- function(model, hierarchy, slentry, stop, step, show = FALSE) {
  best <- NULL; bestlog <- log(2); bestset <- NULL
  for (e in setdiff(names_all, model)) {
    tested <- e
    if (hierarchy == "single" && !all(contained(e) %in% model)) next
    if (hierarchy == "multiple") tested <- c(setdiff(contained(e), model), e)
    if (length(tested) + length(model) > stop && length(tested) > 1) next
    g <- fit(model)
    s <- score(g, model, tested)
    if (show) out("candidate", step, e, s)
    if (bestlog - s[["logp"]] > 1e-12) { bestlog <- s[["logp"]]; best <- e; bests <- s; bestset <- tested }
  }
  if (is.null(best) || bests[["p"]] >= slentry) return(NULL)
  list(effect = best, stat = bests, set = bestset)
}
removal_step <- function(model, hierarchy, slstay, forced = character(0)) {
  g <- fit(model)
  b <- list(df = -1, chi = 1.7976931348623157e308, p = -1, effect = NULL)
  for (e in setdiff(model, forced)) {
    if (hierarchy != "none" && any(containing(e) %in% model)) next
    s <- wald(g, model, e)
    if ((s[["df"]] == b$df && b$chi - s[["chi"]] > 1e-12) || (s[["df"]] != b$df && s[["p"]] - b$p > 1e-12))
      b <- list(df = s[["df"]], chi = s[["chi"]], p = s[["p"]], effect = e, stat = s, set = e)
    # Multiple hierarchy: also e with the effects it contains that no other
    # effect of the model contains, tested jointly.
    joined <- intersect(contained(e), setdiff(model, forced))
    others <- setdiff(model, e)
    shared <- any(sapply(contained(e), function(x) any(sapply(others, function(o) x %in% contained(o)))))
    if (hierarchy == "multiple" && length(joined) && !any(contained(e) %in% forced) && !shared) {
      s <- wald(g, model, c(joined, e))
      if ((s[["df"]] == b$df && b$chi - s[["chi"]] > 1e-12) || (s[["df"]] != b$df && s[["p"]] - b$p > 1e-12))
        b <- list(df = s[["df"]], chi = s[["chi"]], p = s[["p"]], effect = paste("<=", e), stat = s, set = c(joined, e))
    }
  }
  if (is.null(b$effect) || b$p < slstay) return(NULL)
  list(effect = b$effect, stat = b$stat, set = b$set)
}
residual <- function(model) {
  rest <- setdiff(names_all, model)
  score(fit(model), model, rest)
}

forward <- function(tag, hierarchy, slentry, start = character(0), stop = length(names_all)) {
  model <- start
  step <- 1
  repeat {
    if (length(model) >= stop) break
    r <- entry_step(model, hierarchy, slentry, stop, step, show = step == 1)
    if (is.null(r)) break
    model <- c(model, r$set)
    out(tag, step, paste(r$effect, length(model)), r$stat)
    step <- step + 1
  }
}
backward <- function(tag, hierarchy, slstay, forced = character(0), stop = 0, begin = names_all) {
  model <- begin
  step <- 1
  repeat {
    if (length(model) <= stop) break
    r <- removal_step(model, hierarchy, slstay, forced)
    if (is.null(r)) break
    model <- setdiff(model, r$set)
    out(tag, step, paste(r$effect, length(model)), r$stat)
    if (length(model) < length(names_all)) out(paste0(tag, "-residual"), step, "-", residual(model))
    step <- step + 1
  }
}
# A nonempty starting model (START=) is first offered to a removal phase.
stepwise <- function(tag, hierarchy, slentry, slstay, begin = character(0)) {
  model <- begin
  step <- 1
  entered <- ""
  first <- length(begin) > 0
  repeat {
    if (!first) {
      r <- entry_step(model, hierarchy, slentry, length(names_all), step)
      if (is.null(r)) break
      model <- c(model, r$set)
      out(paste0(tag, "-in"), step, paste(r$effect, length(model)), r$stat)
      entered <- r$effect
      step <- step + 1
    }
    first <- FALSE
    repeat {
      q <- removal_step(model, hierarchy, slstay)
      if (is.null(q)) break
      model <- setdiff(model, q$set)
      out(paste0(tag, "-out"), step, paste(q$effect, length(model)), q$stat)
      step <- step + 1
      if (q$effect == entered) return(invisible())
    }
  }
}

forward("forward-single", "single", 0.2)
cat(sprintf("residual0 %.12g %d\n", residual(character(0))[["chi"]], residual(character(0))[["df"]]))
forward("forward-none", "none", 0.9)
forward("forward-multiple", "multiple", 0.9)
forward("forward-include2-stop4", "single", 0.5, start = c("age", "lwt"), stop = 4)
backward("backward-single", "single", 0.05)
backward("backward-none", "none", 0.05)
backward("backward-include1-stop5", "single", 0.05, forced = "age", stop = 5)
stepwise("stepwise-single", "single", 0.2, 0.15)
stepwise("stepwise-none", "none", 0.5, 0.35)
# START=: backward from the first five effects; stepwise from the first three
# (which may leave again).
backward("backward-start5", "single", 0.05, begin = names_all[1:5])
stepwise("stepwise-start3", "single", 0.2, 0.15, begin = names_all[1:3])
# The multiple hierarchy: an interaction may leave with the main effects
# only it contains, tested jointly.
backward("backward-multiple", "multiple", 0.01)
stepwise("stepwise-multiple", "multiple", 0.3, 0.35)

# FAST backward elimination from the full model under hierarchy NONE:
# sweep the bordered matrix [V b; b' 0] on each removed effect's columns.
g <- fit(names_all)
b <- coef(g)[-1]; V <- vcov(g)[-1, -1]
cols <- unlist(lapply(names_all, function(e) rep(e, ncol(blocks[[e]]))))
removed <- character(0); left <- names_all
repeat {
  best <- NULL; bp <- -1
  for (e in left) {
    k <- cols %in% c(removed, e); k0 <- cols %in% removed
    chi <- as.numeric(t(b[k]) %*% solve(V[k, k, drop = FALSE], b[k])) -
      (if (any(k0)) as.numeric(t(b[k0]) %*% solve(V[k0, k0, drop = FALSE], b[k0])) else 0)
    df <- sum(cols == e); p <- pchisq(chi, df, lower.tail = FALSE)
    if (p - bp > 1e-12) { best <- e; bp <- p; bchi <- chi; bdf <- df }
  }
  if (is.null(best) || bp <= 0.05) break
  removed <- c(removed, best); left <- setdiff(left, best)
  k <- cols %in% removed
  rchi <- as.numeric(t(b[k]) %*% solve(V[k, k, drop = FALSE], b[k]))
  cat(sprintf("fast %s %d %.12g %.12g %.12g %d %.12g\n", best, bdf, bchi, bp, rchi, sum(k),
              pchisq(rchi, sum(k), lower.tail = FALSE)))
}

# Best subsets of the single-column effects by the score chi-square at the
# intercept-only fit, all subsets enumerated.
single <- c("age", "lwt", "smoke", "ptl", "ht", "ui", "ftv")
g0 <- fit(character(0))
for (k in seq_along(single)) {
  sets <- combn(single, k, simplify = FALSE)
  s <- sapply(sets, function(t) score(g0, character(0), t)[["chi"]])
  o <- order(-s)
  for (i in o[seq_len(min(3, length(o)))]) cat(sprintf("subset %d %.12g %s\n", k, s[i], paste(sets[[i]], collapse = " ")))
}

# SEQUENTIAL: forward enters effects in their order while each meets
# SLENTRY=0.3; backward removes the last effect while it fails SLSTAY=0.05.
seq_model <- character(0)
for (e in setdiff(names_all, "age*ftv")) {
  s <- score(fit(seq_model), seq_model, e)
  if (s[["p"]] >= 0.3) break
  seq_model <- c(seq_model, e)
  out("forward-sequential", length(seq_model), e, s)
}
seq_model <- setdiff(names_all, "age*ftv")
repeat {
  e <- tail(seq_model, 1)
  s <- wald(fit(seq_model), seq_model, e)
  if (s[["p"]] < 0.05) break
  seq_model <- setdiff(seq_model, e)
  out("backward-sequential", length(seq_model), e, s)
}
