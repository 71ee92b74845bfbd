# Reference values of forward selection in a generalized logit model whose
# two intercepts are tied (EQUALSLOPES=(INTERCEPT) under the experimental
# switch; tests/programs/test_models.cpp, TiedIntercepts). Run from this
# folder:
#   Rscript tied_intercepts_selection_reference.R > tied_intercepts_selection_reference.out
# At each step the model in force is fitted with the tie (VGAM's vglm with
# one intercept for both logits); the score statistics of the effects out of
# the model are U' V U at that fit, with U the score of the untied model with
# every effect and V the inverse of its information bordered by the tie
# (-1, 1, 0, ...), restricted to the parameters of the model in force and
# the tested ones: I^-1 - I^-1 a (a' I^-1 a)^-1 a' I^-1.
suppressMessages(library(VGAM))
options(digits = 15)
out <- function(...) cat(sprintf(...), "\n", sep = "")
h <- read.csv("../../examples/housing.csv")
h$Sat <- factor(h$Sat, levels = c("Low", "Medium", "High"))
h$Infl <- factor(h$Infl, levels = c("Medium", "High", "Low"))
h$Type <- factor(h$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
h$Cont <- factor(h$Cont, levels = c("Low", "High"))
cols <- list(Infl = model.matrix(~Infl, h)[, -1], Type = model.matrix(~Type, h)[, -1],
             Cont = model.matrix(~Cont, h)[, -1, drop = FALSE])
tied_fit <- function(effects) {
  if (length(effects) == 0) {
    W <- tapply(h$Freq, h$Sat, sum)
    return(rep(log((W["Low"] + W["Medium"]) / 2 / W["High"]), 2))
  }
  f <- as.formula(paste("Sat ~", paste(effects, collapse = " + ")))
  cons <- c(list("(Intercept)" = matrix(c(1, 1), 2, 1)), setNames(rep(list(diag(2)), length(effects)), effects))
  fit <- vglm(f, multinomial(refLevel = "High"), weights = Freq, data = h, constraints = cons,
              control = vglm.control(epsilon = 1e-14, maxit = 100))
  b <- coef(fit)  # the tied intercept, then the effects' columns by logit
  c(b[1], b[1], b[-1])
}
# Score statistic of `tested` at the tied fit of `model`.
score <- function(model, tested) {
  b <- tied_fit(model)
  Xm <- do.call(cbind, c(list(rep(1, nrow(h))), cols[model]))
  X <- do.call(cbind, c(list(Xm), cols[tested]))
  q <- 2 * ncol(X); I <- matrix(0, q, q); g <- rep(0, q)
  B <- matrix(b, nrow = 2)  # column j: both logits' coefficients of column j of Xm
  for (i in seq_len(nrow(h))) {
    eta <- as.vector(B %*% Xm[i, ])
    pr <- exp(eta) / (1 + sum(exp(eta)))
    y <- c(h$Sat[i] == "Low", h$Sat[i] == "Medium")
    I <- I + h$Freq[i] * kronecker(X[i, ] %o% X[i, ], diag(pr) - pr %o% pr)
    g <- g + h$Freq[i] * kronecker(X[i, ], y - pr)
  }
  a <- c(-1, 1, rep(0, q - 2))
  Ii <- solve(I)
  V <- Ii - Ii %*% a %*% t(a) %*% Ii / as.numeric(t(a) %*% Ii %*% a)
  as.numeric(t(g) %*% V %*% g)
}
steps <- list(character(0), "Infl", c("Infl", "Type"))
for (s in steps) {
  rest <- setdiff(c("Infl", "Type", "Cont"), s)
  out("## model {%s}: residual %.15g", paste(s, collapse = " "), score(s, rest))
  for (e in rest) out("%s %.15g", e, score(s, e))
}
