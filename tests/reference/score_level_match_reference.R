# Reference values of tests/score/level_match.vrel: glm(y ~ g + x) on
# tests/score/data/lm_fit.csv (g "no"/"yes"; the TRUNCATE=3 fit of
# lm_fit_cut.csv forms the same levels, "yes please" cut to "yes"); the
# probability of "yes" at the settings the scored rows have, without and with
# the prior probabilities no 0.3, yes 0.7 (Bayes rule with the fitted level
# counts, 5 and 5).
# Run: Rscript tests/reference/score_level_match_reference.R > tests/reference/score_level_match_reference.out
options(digits = 15)
d <- read.csv("tests/score/data/lm_fit.csv", stringsAsFactors = FALSE)
d$y <- factor(d$y, levels = c("no", "yes"))
m <- glm(y ~ g + x, binomial, data = d, control = glm.control(epsilon = 1e-14, maxit = 50))
at <- data.frame(g = c("yes", "no", "yes", "no", "yes"), x = c(1, 2, 3, 1, 3))
p <- predict(m, at, type = "response")
cat("P(yes) at (yes,1) (no,2) (yes,3) (no,1) (yes,3):", p, "\n")
s <- table(d$y)
q <- p * 0.7 / s[["yes"]]
r <- (1 - p) * 0.3 / s[["no"]]
cat("with priors:", q / (q + r), "\n")
