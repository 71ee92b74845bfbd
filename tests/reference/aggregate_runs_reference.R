# Reference values of AGGREGATE under MULTIPASS (tests/assessment/
# gof_multipass.vrel): a profile is a run of consecutive observations with one
# design row; the deviance and Pearson chi-square of the glm fit summed over
# those runs, DF = profiles - 2. Run from this folder:
#   Rscript aggregate_runs_reference.R > aggregate_runs_reference.out
options(digits = 12)
d <- read.csv("../assessment/aggregate_runs.csv")
fit <- glm(y ~ x, family = binomial, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
run <- cumsum(c(TRUE, diff(d$x) != 0))
p <- tapply(fitted(fit), run, `[`, 1)
n <- tapply(d$y, run, length); ev <- tapply(d$y, run, sum)
term <- function(o, e) ifelse(o > 0, o * log(o / e), 0)
dev <- 2 * sum(term(ev, n * p) + term(n - ev, n * (1 - p)))
pear <- sum((ev - n * p)^2 / (n * p) + ((n - ev) - n * (1 - p))^2 / (n * (1 - p)))
df <- length(n) - 2
cat(sprintf("profiles %d deviance %.12g pearson %.12g df %d pdev %.12g ppear %.12g\n", length(n), dev, pear, df,
            pchisq(dev, df, lower.tail = FALSE), pchisq(pear, df, lower.tail = FALSE)))
