# Forward selection without an intercept from the empty model
# (tests/programs/test_selection_links.cpp, program
# tests/programs/noint_selection.vrel, data tests/programs/data/bw_links.csv).
# At the empty model every probability is 1/2: the score statistic of a
# variable x is (x'(y - 1/2))^2 / (x'x / 4); after an entry, the glm score
# (Rao) test of the next variable against the fit without intercept.
# Run from this folder:
#   Rscript noint_selection_reference.R > noint_selection_reference.out
options(digits = 12)
d <- read.csv("../programs/data/bw_links.csv")
cat("## step 0: lwt10 age ui\n")
for (v in c("lwt10", "age", "ui")) {
  x <- d[[v]]
  cat(v, sum(x * (d$low - 0.5))^2 / (sum(x^2) / 4), "\n")
}
cat("## residual chi-square at step 0 (3 DF)\n")
X <- as.matrix(d[, c("lwt10", "age", "ui")])
U <- colSums(X * (d$low - 0.5))
cat(drop(t(U) %*% solve(crossprod(X) / 4, U)), "\n")
cat("## after the first entry (lwt10): age ui\n")
f1 <- glm(low ~ 0 + lwt10, binomial, d, control = glm.control(epsilon = 1e-15))
for (v in c("age", "ui"))
  cat(v, anova(f1, glm(as.formula(paste("low ~ 0 + lwt10 +", v)), binomial, d), test = "Rao")$Rao[2], "\n")
cat("## fit of low ~ 0 + lwt10\n"); print(coef(f1))
