# The covariance and correlation matrices of the model that forward and
# backward selection keep in tests/programs/selection_names.vrel:
# glm(low ~ lwt + ptl + ht). Prints the constants of
# tests/programs/test_selection.cpp (SelectedModelTablesNameTheKeptParameters).
options(digits = 15)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
root <- normalizePath(file.path(here, "..", ".."))
w <- read.csv(file.path(root, "examples/birthwt.csv"))
fit <- glm(low ~ lwt + ptl + ht, family = binomial, data = w, control = glm.control(epsilon = 1e-15, maxit = 100))
v <- vcov(fit)
cat("## vcov\n"); for (i in 1:4) cat("{", paste(sprintf("%.15g", v[i, ]), collapse = ", "), "},\n")
r <- cov2cor(v)
cat("## cor\n"); for (i in 1:4) cat("{", paste(sprintf("%.15g", r[i, ]), collapse = ", "), "},\n")
