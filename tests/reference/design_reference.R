# Reference codings and design matrices for the design tests
# (tests/design/test_coding.cpp and tests/design/test_design_rows.cpp),
# computed with R's contr.* functions, qr() and model.matrix(). Run from
# this folder:
#   Rscript design_reference.R > design_reference.out
# Every matrix is printed row by row as a C++ initializer.
options(digits = 17)

emit <- function(name, m) {
  m <- as.matrix(m)
  cat(sprintf("// %s: %d x %d\n", name, nrow(m), ncol(m)))
  cat(sprintf("const std::vector<double> %s = {\n", name))
  for (i in seq_len(nrow(m)))
    cat("  ", paste(sprintf("%.17g", m[i, ]), collapse = ", "), ",\n", sep = "")
  cat("};\n")
}

# The orthogonal codings scale the orthonormal columns to sum of squares n.
# Our parameterizations start from these base codings (rows = levels).
orth <- function(base) {
  n <- nrow(base)
  centred <- scale(base, center = TRUE, scale = FALSE)
  q <- qr(centred)
  Q <- qr.Q(q)
  R <- qr.R(q)
  # Gram-Schmidt's sign convention: a positive diagonal of R.
  Q <- Q %*% diag(sign(diag(R)), nrow = ncol(R))
  Q * sqrt(n)
}

# Plain codings.
emit("kContrSum4", contr.sum(4))                   # EFFECT, reference last
emit("kContrTreatment4First", contr.treatment(4))  # REFERENCE, reference first
emit("kContrTreatment4Last", contr.treatment(4, base = 4))

# ORTHPOLY: R's orthogonal polynomials have unit columns; ours sum of squares n.
emit("kOrthPolyChar3", contr.poly(3) * sqrt(3))
emit("kOrthPolyChar12", contr.poly(12) * sqrt(12))
emit("kOrthPolyNumeric5", contr.poly(5, scores = c(1, 2, 4, 8, 16)) * sqrt(5))
emit("kOrthPolyLarge4", contr.poly(4, scores = c(1e8, 1e8 + 1, 1e8 + 3, 1e8 + 7)) * sqrt(4))

# The other orthogonal codings from their base codings (4 levels, reference
# at position 2, 0-based 1).
n <- 4; r <- 2
effect_base <- t(sapply(1:n, function(i) { row <- numeric(n - 1); if (i < r) row[i] <- 1 else if (i > r) row[i - 1] <- 1 else row[] <- -1; row }))
ref_base <- t(sapply(1:n, function(i) { row <- numeric(n - 1); if (i < r) row[i] <- 1 else if (i > r) row[i - 1] <- 1; row }))
ordinal_base <- t(sapply(1:n, function(i) { row <- numeric(n - 1); if (i > 1) row[1:(i - 1)] <- 1; row }))
d <- sqrt(1.5 * n / (n^2 - 1))
bathtub_base <- t(sapply(1:n, function(i) { row <- rep(-d, n - 1); if (i > 1) row[1:(i - 1)] <- d; row }))
emit("kOrthEffect4Ref1", orth(effect_base))
emit("kOrthRef4Ref1", orth(ref_base))
emit("kOrthOrdinal4", orth(ordinal_base))
emit("kOrthBathtub4", orth(bathtub_base))

# ---- design rows of  x A B A*B x*A B(A)  -----------------------------------
# A is character with formatted order hi, lo, mid; B is numeric with levels
# 1, 2, 10 (internal order). The cell (mid, 10) is never observed. Rows 13
# and 14 are unusable (x missing; A blank) and are left out here.
data <- data.frame(
  x = c(1.5, 2.0, 0.5, 3.0, 2.5, 1.0, 4.0, 3.5, 0.0, 2.2, 1.7, 2.9),
  A = factor(c("lo", "hi", "mid", "lo", "hi", "mid", "hi", "lo", "mid", "lo", "hi", "mid"),
             levels = c("hi", "lo", "mid")),
  B = factor(c(1, 2, 1, 10, 1, 2, 10, 2, 1, 1, 2, 2), levels = c(1, 2, 10)))

# Our columns, in the order the design functions lay them out: Intercept, x,
# A, B, then A*B with the last crossed variable fastest, x*A, and B(A) with
# the nesting level outer and the coded B columns inner. R names interaction
# columns with the first factor fastest, so they are picked by name.
ab_names <- function(a, b) as.vector(t(outer(a, b, paste, sep = ":")))
nested <- function(contrB) {
  m <- model.matrix(~ A + A:B, data, contrasts.arg = list(A = contrasts(data$A, contrasts = FALSE), B = contrB))
  m[, ab_names(paste0("A", levels(data$A)), paste0("B", colnames(contrB))), drop = FALSE]
}

# EFFECT: reference level last.
sumB <- contr.sum(3); colnames(sumB) <- c("1", "2")
sumA <- contr.sum(3); colnames(sumA) <- c("hi", "lo")
m <- model.matrix(~ x + A + B + A:B + x:A, data, contrasts.arg = list(A = sumA, B = sumB))
cols <- c("(Intercept)", "x", "Ahi", "Alo", "B1", "B2", ab_names(c("Ahi", "Alo"), c("B1", "B2")), "x:Ahi", "x:Alo")
emit("kDesignEffect", cbind(m[, cols], nested(sumB)))

# REFERENCE: reference level last.
trB <- contr.treatment(3, base = 3); colnames(trB) <- c("1", "2")
trA <- contr.treatment(3, base = 3); colnames(trA) <- c("hi", "lo")
m <- model.matrix(~ x + A + B + A:B + x:A, data, contrasts.arg = list(A = trA, B = trB))
emit("kDesignReference", cbind(m[, cols], nested(trB)))

# GLM: indicators of every level; interaction columns only for observed cells.
fullA <- contrasts(data$A, contrasts = FALSE)
fullB <- contrasts(data$B, contrasts = FALSE)
m <- model.matrix(~ x + A + B + A:B + x:A, data, contrasts.arg = list(A = fullA, B = fullB))
Anames <- paste0("A", levels(data$A)); Bnames <- paste0("B", levels(data$B))
cells <- ab_names(Anames, Bnames)
cells <- cells[colSums(m[, cells] != 0) > 0]   # observed cells only
glm_cols <- c("(Intercept)", "x", Anames, Bnames, cells, paste0("x:", Anames))
emit("kDesignGlm", cbind(m[, glm_cols], m[, cells]))

# The other full-rank codings, given to model.matrix as contrast matrices
# (rows = levels hi, lo, mid of A and 1, 2, 10 of B).
with_names <- function(a, b) { colnames(a) <- c("hi", "lo"); colnames(b) <- c("1", "2"); list(A = a, B = b) }
coded_design <- function(k) {
  m <- model.matrix(~ x + A + B + A:B + x:A, data, contrasts.arg = k)
  cbind(m[, cols], nested(k$B))
}
# ORTHPOLY: A character (equally spaced), B numeric (its values).
emit("kDesignOrthPoly", coded_design(with_names(contr.poly(3) * sqrt(3), contr.poly(3, scores = c(1, 2, 10)) * sqrt(3))))
# POLYNOMIAL: powers of l + 1 for the character A, of the values for B.
emit("kDesignPolynomial", coded_design(with_names(outer(1:3, 1:2, "^"), outer(c(1, 2, 10), 1:2, "^"))))
# ORDINAL: cumulative indicators from the first level.
thermometer <- rbind(c(0, 0), c(1, 0), c(1, 1))
emit("kDesignOrdinal", coded_design(with_names(thermometer, thermometer)))
