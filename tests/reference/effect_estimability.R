# Effect plot of a model whose CLASS variables are confounded
# (tests/graphics/programs/confounded.csv: b is 1 exactly when a is q): in
# y ~ a + b the coefficient of b is aliased, so only the observed
# combinations of a and b are estimable; their predicted probabilities.
# Run from the repository root: Rscript tests/reference/effect_estimability.R
d <- read.csv("tests/graphics/programs/confounded.csv")
d$a <- factor(d$a); d$b <- factor(d$b)
m <- glm(y ~ a + b, binomial, data = d)
cat("aliased", names(which(is.na(coef(m)))), "\n")
for (k in c("p 0", "q 1", "r 0")) {
  v <- strsplit(k, " ")[[1]]
  nd <- data.frame(a = factor(v[1], levels = levels(d$a)), b = factor(v[2], levels = levels(d$b)))
  cat(sprintf("cell a=%s b=%s p=%.12g\n", v[1], v[2], suppressWarnings(predict(m, nd, type = "response"))))
}
