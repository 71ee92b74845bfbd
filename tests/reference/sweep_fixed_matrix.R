# Reference values for tests/numeric/test_sweep.cpp (FixedMatrixAgainstR).
# Run once with: Rscript tests/reference/sweep_fixed_matrix.R
# A is symmetric positive definite; S = rows 1 and 3 (0-based 0 and 2),
# U = rows 2 and 4 (0-based 1 and 3).
options(digits = 17)
A <- matrix(c(10, 2, 3, 1,
               2, 8, 1, 2,
               3, 1, 6, 1,
               1, 2, 1, 5), 4, 4, byrow = TRUE)
cat("inverse (lower triangle by rows):\n")
Ai <- solve(A)
low <- function(M) unlist(lapply(seq_len(nrow(M)), function(i) M[i, seq_len(i)]))
print(sprintf("%.17g", low(Ai)))
cat("log determinant:\n")
print(sprintf("%.17g", as.numeric(determinant(A, logarithm = TRUE)$modulus)))
S <- c(1, 3); U <- c(2, 4)
cat("inverse of A[S,S] (lower by rows):\n")
print(sprintf("%.17g", low(solve(A[S, S]))))
cat("Schur complement A[U,U] - A[U,S] inv(A[S,S]) A[S,U] (lower by rows):\n")
print(sprintf("%.17g", low(A[U, U] - A[U, S] %*% solve(A[S, S]) %*% A[S, U])))
cat("B = inv(A[S,S]) A[S,U] (rows S, columns U):\n")
print(sprintf("%.17g", t(solve(A[S, S]) %*% A[S, U])))
