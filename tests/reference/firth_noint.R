# Firth's penalized likelihood without an intercept (step 4 of
# tests/programs/firth.vrel): brglm2, maximum penalized likelihood with the
# Jeffreys prior (for the logit link Firth's estimator), y ~ age + lwt - 1.
# Values of tests/programs/test_models.cpp (Firth.BirthweightAndProbitMatchBrglm2).
suppressMessages(library(brglm2))
options(digits = 15)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
bw <- read.csv(file.path(here, "..", "..", "examples", "birthwt.csv"))
f <- glm(low ~ age + lwt - 1, family = binomial, data = bw, method = "brglmFit", type = "MPL_Jeffreys",
         epsilon = 1e-14, maxit = 500)
co <- coef(summary(f))
for (i in seq_len(nrow(co))) cat(sprintf("%-6s est %.15g se %.15g\n", rownames(co)[i], co[i, 1], co[i, 2]))
