# Best subsets by the score chi-square on the birth-weight data, by
# exhaustive enumeration (tests/programs/best_subsets.vrel): twelve
# single-column candidates (seven variables and five products). The score
# vector and the information are those of the logistic model of Pr(low = 0)
# at the intercept-only fit; a subset's statistic is U_T' I_T.0^-1 U_T with
# the intercept swept out. For each configuration every subset of each
# size is scored and the BEST= largest listed, ties in enumeration order.
# Run: Rscript tests/reference/best_subsets_reference.R > tests/reference/best_subsets_reference.out
d <- read.csv("examples/birthwt.csv")
y <- as.numeric(d$low == 0)
X <- with(d, cbind(age = age, lwt = lwt, smoke = smoke, ptl = ptl, ht = ht, ui = ui, ftv = ftv,
                   "age*lwt" = age * lwt, "age*smoke" = age * smoke, "lwt*smoke" = lwt * smoke,
                   "ptl*ht" = ptl * ht, "age*ftv" = age * ftv))
p <- mean(y)
A <- cbind(1, X)
I <- p * (1 - p) * crossprod(A)
U <- crossprod(A, y - p)[-1]
G <- I[-1, -1] - tcrossprod(I[-1, 1]) / I[1, 1]
k <- ncol(X)
chisq <- function(s) as.numeric(t(U[s]) %*% solve(G[s, s, drop = FALSE], U[s]))
fmt <- function(x) formatC(x, digits = 12, format = "g")
subsets <- unlist(lapply(1:k, function(m) combn(k, m, simplify = FALSE)), recursive = FALSE)
values <- sapply(subsets, chisq)
sizes <- sapply(subsets, length)
show <- function(tag, best, start = 1, stop = k, include = 0) {
  cat("##", tag, "\n")
  for (m in start:stop) {
    keep <- which(sizes == m & sapply(subsets, function(s) all(seq_len(include) %in% s)))
    if (!length(keep)) next
    o <- keep[order(-values[keep])][seq_len(min(best, length(keep)))]
    for (i in o) cat(m, fmt(values[i]), paste(colnames(X)[subsets[[i]]], collapse = " "), "\n")
  }
}
show("best2", 2)
show("best3-start4-stop6", 3, 4, 6)
show("best1-include2", 1, 3, 12, 2)
cat("forced", fmt(chisq(1:2)), "\n")
