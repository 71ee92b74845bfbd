# Reference values of the global Wald tests under SCALE= in
# tests/programs/test_runaway_estimates.cpp. Run from tests/programs/data:
#   Rscript ../../reference/wald_scale.R > ../../reference/wald_scale.out
suppressMessages(library(VGAM))
slopes_wald <- function(b, V) {
  s <- !grepl("Intercept", names(b))
  c(wald = as.numeric(t(b[s]) %*% solve(V[s, s], b[s], tol = 1e-30)), df = sum(s))
}

# chile_vote.csv: generalized logits of vote_r on the cells of region x edu
# that have responses (the cell M x PS has no 'A', so its logit runs away)
# and age. The slopes' Wald test does not depend on the coding of the cells.
d <- read.csv("chile_vote.csv", na.strings = "", stringsAsFactors = FALSE)
du <- d[!is.na(d$vote_r), ]
du$cell <- factor(paste(du$region, du$edu, sep = ":"))
ctl <- vglm.control(epsilon = 1e-13, maxit = 500)
f <- suppressWarnings(vglm(factor(vote_r) ~ cell + age, multinomial(), data = du, control = ctl))
w <- slopes_wald(coef(f), vcov(f))
# SCALE=2 multiplies the covariance by 4.
print(c(scale2 = w[["wald"]] / 4, df = w[["df"]]), digits = 12)
# SCALE=PEARSON AGGREGATE: the covariance times the Pearson chi-square over
# the profiles (cell, age) divided by its degrees of freedom.
du$profile <- paste(du$cell, du$age)
O <- rowsum(model.matrix(~ factor(vote_r) - 1, du), du$profile)
E <- rowsum(fitted(f), du$profile)
pearson <- sum((O - E)^2 / E); df <- 3 * nrow(O) - w[["df"]] - 3
print(c(pearson = pearson, pearson_df = df, wald = w[["wald"]] * df / pearson), digits = 12)
# The saturated model of the cells: no degrees of freedom are left, the
# scale is not estimated and the covariance keeps its value.
g <- suppressWarnings(vglm(factor(vote_r) ~ cell, multinomial(), data = du, control = ctl))
print(c(saturated = slopes_wald(coef(g), vcov(g))), digits = 12)

# chile_trials.csv: the same rows as events ('A') over trials per region,
# edu and age group (agegrp = min(floor(age / 15), 4)); no event in M x PS.
a <- du; a$agegrp <- pmin(floor(a$age / 15), 4)
t <- aggregate(cbind(r = a$vote_r == "A", n = 1) ~ region + edu + agegrp, data = a, FUN = sum)
t <- t[order(t$region, t$edu, t$agegrp), ]
stopifnot(isTRUE(all.equal(t, read.csv("chile_trials.csv", stringsAsFactors = FALSE), check.attributes = FALSE)))
# SCALE=WILLIAMS(0.02): the binomial fit with each row weighted by
# 1 / (1 + 0.02 (n - 1)); its covariance is the inverse of that information.
t$cell <- factor(paste(t$region, t$edu, sep = ":"))
t$w <- 1 / (1 + 0.02 * (t$n - 1))
h <- suppressWarnings(glm(cbind(r, n - r) ~ cell + agegrp, family = binomial, weights = w, data = t,
                          control = glm.control(epsilon = 1e-14, maxit = 200)))
print(c(williams = slopes_wald(coef(h), vcov(h))), digits = 12)
