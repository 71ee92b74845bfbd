# LS-means hold a covariate at its mean over the rows the fit used: og.csv
# (60 used rows and a row with a missing response in the unseen cell q,v)
# and og3.csv (the same rows and a row with a missing response at x = 5 in
# the cell p,u). tests/programs/test_estimability_strata.cpp compares with
# these. Run from tests/programs/data:
#   Rscript ../../reference/estimability_means.R
for (file in c("og.csv", "og3.csv")) {
  d <- read.csv(file, na.strings = ".")
  u <- d[!is.na(d$y), ]
  f <- glm(y ~ a * b + x, family = binomial, data = u, control = glm.control(epsilon = 1e-14, maxit = 50))
  nd <- data.frame(a = c("p", "p", "q"), b = c("u", "v", "u"), x = mean(u$x))
  p <- predict(f, nd, se.fit = TRUE)
  cat(file, "mean x", format(mean(u$x), digits = 10), "\n")
  for (i in 1:3) cat(sprintf("  %s,%s  %.10g  %.10g  plogis %.10g\n", nd$a[i], nd$b[i], p$fit[i], p$se.fit[i], plogis(p$fit[i])))
  # a = p averages the cells (p,u) and (p,v)
  X <- model.matrix(delete.response(terms(f)), nd)
  ok <- !is.na(coef(f))  # a q:b v, the unseen cell, is aliased
  l <- colMeans(X[1:2, ])[ok]
  cat(sprintf("  a=p  %.10g  %.10g\n", sum(l * coef(f)[ok]), sqrt(drop(t(l) %*% vcov(f)[ok, ok] %*% l))))
}
