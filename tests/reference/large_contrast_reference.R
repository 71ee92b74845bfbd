# Reference values of the fit beside a CONTRAST of many rows
# (tests/reliability/test_pair_folders.cpp): low ~ lwt on birthwt, and the
# Wald chi-square of one row "lwt 1" (the square of lwt's z).
# Run from the source tree: Rscript tests/reference/large_contrast_reference.R
options(digits = 15)
b <- read.csv("examples/birthwt.csv")
m <- glm(low ~ lwt, binomial, data = b)
s <- summary(m)$coefficients
cat(sprintf("%s estimate=%.12g se=%.12g\n", rownames(s), s[, 1], s[, 2]), sep = "")
cat(sprintf("contrast lwt 1: wald=%.12g\n", (s["lwt", 1] / s["lwt", 2])^2))
