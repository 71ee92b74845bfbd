# Reference probabilities of the less-than-full-rank (GLM-coded) binary
# model of tests/score/inmodel.vrel whose a*b cell (2, 2) has no
# observations: glm's predictions and their limits on the link scale passed
# through the inverse logit, for the rows of tests/score/data/ltfrnew.csv
# whose cells were observed (the unobserved cell has no prediction).
# Run from this folder:
#   Rscript score_ltfr_reference.R > score_ltfr_reference.out
options(digits = 15)
d <- read.csv("../score/data/ltfr.csv")
d$a <- factor(d$a); d$b <- factor(d$b)
fit <- glm(y ~ a * b + x, family = binomial, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
print(coef(fit))
n <- read.csv("../score/data/ltfrnew.csv")
n$a <- factor(n$a, levels = levels(d$a)); n$b <- factor(n$b, levels = levels(d$b))
keep <- !(n$a == "2" & n$b == "2")
p <- suppressWarnings(predict(fit, n[keep, ], type = "link", se.fit = TRUE))
z <- qnorm(0.975)
P1 <- plogis(p$fit); L1 <- plogis(p$fit - z * p$se.fit); U1 <- plogis(p$fit + z * p$se.fit)
out <- data.frame(P_0 = NA, P_1 = NA, LCL_0 = NA, UCL_0 = NA, LCL_1 = NA, UCL_1 = NA)[rep(1, nrow(n)), ]
out[keep, ] <- data.frame(1 - P1, P1, 1 - U1, 1 - L1, L1, U1)
print(out)
write.csv(out, "../score/expected/ltfr_scored.csv", row.names = FALSE, quote = FALSE, na = ".")
