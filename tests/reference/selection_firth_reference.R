# Score statistics of effect entry under Firth's penalty (birth-weight
# data, Pr(low = 0)): the current model is refitted by penalised likelihood
# with the tested columns counted in the penalty but their coefficients
# held at 0; the penalised score of the tested columns U* = A'(y - mu +
# h (0.5 - mu)) (h the hat values of the full design A) and the information
# A'WA give U*' I^-1 U*, the model's own score equations being 0 there.
# Run: Rscript tests/reference/selection_firth_reference.R > tests/reference/selection_firth_reference.out
d <- read.csv("examples/birthwt.csv")
y <- as.numeric(d$low == 0)
firth_score <- function(model, cand) {
  X <- cbind(1, as.matrix(d[, model, drop = FALSE])); Z <- as.matrix(d[, cand, drop = FALSE])
  A <- cbind(X, Z)
  pen <- function(b) { eta <- X %*% b; mu <- plogis(eta); w <- as.vector(mu * (1 - mu))
    sum(y * eta - log1p(exp(eta))) + 0.5 * determinant(crossprod(A * sqrt(w)))$modulus }
  b <- rep(0, ncol(X))
  for (it in 1:200) {  # Newton on the penalised score, information X'WX
    eta <- X %*% b; mu <- as.vector(plogis(eta)); w <- mu * (1 - mu)
    I <- crossprod(A * sqrt(w)); H <- (A * sqrt(w)) %*% solve(I, t(A * sqrt(w))); h <- diag(H)
    U <- crossprod(X, y - mu + h * (0.5 - mu))
    step <- solve(crossprod(X * sqrt(w)), U); b <- b + step
    if (max(abs(step)) < 1e-13) break
  }
  eta <- X %*% b; mu <- as.vector(plogis(eta)); w <- mu * (1 - mu)
  I <- crossprod(A * sqrt(w)); H <- (A * sqrt(w)) %*% solve(I, t(A * sqrt(w))); h <- diag(H)
  U <- c(crossprod(A, y - mu + h * (0.5 - mu)))
  U[seq_len(ncol(X))] <- 0  # penalised score equations of the model hold at the fit
  chi <- as.numeric(t(U) %*% solve(I, U))
  cat(sprintf("firth %s | %s: %.10g  (model score %.2e)\n", paste(model, collapse=" "), paste(cand, collapse=" "), chi,
              max(abs(crossprod(X, y - mu + h * (0.5 - mu))))))
}
firth_score(character(0), "ptl")
firth_score(character(0), "age")
firth_score(c("ptl"), "ht")
firth_score(c("lwt", "ptl", "ht"), "age")
