# Data and reference values of tests/score/missing_class.vrel: a CLASS value
# that is blank (character cc) or missing (numeric cn) leaves a scored row
# without a prediction as a missing value does, not as a level the model does
# not know. glm(y ~ x + cc) and glm(y ~ x + factor(cn)) on the usable rows
# of tests/score/data/mc_fit.csv; the probability of y = 1 for the rows of
# mc_new.csv that have every value.
# Run: Rscript tests/reference/score_missing_class_reference.R > tests/reference/score_missing_class_reference.out
options(digits = 15)
set.seed(1181)
n <- 36
fit <- data.frame(y = rbinom(n, 1, 0.5), x = round(rnorm(n), 2),
                  cc = rep(c("a", "b", "c"), 12), cn = rep(c(1, 2, 3), 12))
fit$cc[c(5, 17)] <- NA     # blank in the file
fit$cn[c(8, 29)] <- NA     # "." in the file
# "." for a missing numeric CLASS value (the last column), a blank
# character one.
dot_last <- function(file) writeLines(sub(",$", ",.", readLines(file)), file)
write.csv(fit, "tests/score/data/mc_fit.csv", row.names = FALSE, na = "")
dot_last("tests/score/data/mc_fit.csv")
new <- data.frame(x = c(-1, 0.5, 1, 0.2, -0.4, 1.5), cc = c("a", NA, "c", "b", NA, "a"),
                  cn = c(1, 2, NA, 3, NA, 2))
write.csv(new, "tests/score/data/mc_new.csv", row.names = FALSE, na = "")
dot_last("tests/score/data/mc_new.csv")
unknown <- data.frame(x = c(0.1, 0.3, -0.2, 0.8), cc = c(NA, "z", "b", NA))
write.csv(unknown, "tests/score/data/mc_unknown.csv", row.names = FALSE, na = "")
mc <- glm(y ~ x + cc, binomial, data = fit, control = glm.control(epsilon = 1e-14, maxit = 50))
mn <- glm(y ~ x + factor(cn), binomial, data = fit, control = glm.control(epsilon = 1e-14, maxit = 50))
cat("cc model, P(y=1) of mc_new rows 1 3 4 6:", sprintf("%.12f", predict(mc, new[c(1, 3, 4, 6), ], type = "response")), "\n")
cat("cn model, P(y=1) of mc_new rows 1 2 4 6:", sprintf("%.12f", predict(mn, new[c(1, 2, 4, 6), ], type = "response")), "\n")
cat("cc model, P(y=1) of mc_unknown row 3:", sprintf("%.12f", predict(mc, unknown[3, ], type = "response")), "\n")
