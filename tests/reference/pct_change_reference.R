# Percent change in odds (EXPERIMENTAL=OR2): exp(b) - 1 of the slopes of the
# birthwt model that models low = 0 (the first ordered level).
# Run from the repository root: Rscript tests/reference/pct_change_reference.R
d <- read.csv("examples/birthwt.csv")
f <- glm(I(1 - low) ~ age + lwt, binomial, d, control = glm.control(epsilon = 1e-14))
cat(sprintf("%s %.12g\n", names(coef(f))[-1], exp(coef(f)[-1]) - 1))
