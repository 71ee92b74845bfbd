# Expected values of the name and message tests (test_intercept_names.cpp,
# test_cells_and_messages.cpp). Run from the source root:
#   Rscript tests/reference/names_messages.R > tests/reference/names_messages.out
suppressMessages(library(MASS))
suppressMessages(library(VGAM))
f <- function(...) cat(sprintf(...), "\n")

# A data variable named "intercept" beside the model's intercept.
d <- read.csv("tests/programs/data/intercept_names.csv")
m <- glm(y ~ intercept + x, binomial, d)
s <- summary(m)$coefficients
for (i in 1:3) f("glm %-12s estimate %.9g  se %.9g  wald %.9g", rownames(s)[i], s[i, 1], s[i, 2], (s[i, 1] / s[i, 2])^2)
# Cumulative logit of o (probabilities of the lower levels, as the tests'
# program fits them): VGAM's cumulative family, Fisher scoring.
d$of <- factor(d$o)
v <- vglm(of ~ intercept + x, cumulative(parallel = TRUE), data = d, control = vglm.control(epsilon = 1e-12))
b <- coef(v); se <- sqrt(diag(vcov(v)))
for (i in seq_along(b)) f("cumulative %-12s estimate %.9g  se %.9g  wald %.9g", names(b)[i], b[i], se[i], (b[i] / se[i])^2)
f("cumulative -2 log L %.9g", -2 * logLik(v))
# Unequal slopes for both effects.
u <- vglm(of ~ intercept + x, cumulative(parallel = FALSE), data = d, control = vglm.control(epsilon = 1e-12))
bu <- coef(u); su <- sqrt(diag(vcov(u)))
for (i in seq_along(bu)) f("unequal %-14s estimate %.9g  se %.9g", names(bu)[i], bu[i], su[i])
f("unequal -2 log L %.9g", -2 * logLik(u))

# Odds ratios of x in the cumulative model o = x z of cells_messages.csv:
# the Wald p-value (Fisher scoring's information) and the likelihood-ratio
# p-value that ORPVALUE puts beside the profile-likelihood limits.
e <- read.csv("tests/programs/data/cells_messages.csv"); e$of <- factor(e$o)
w <- vglm(of ~ x + z, cumulative(parallel = TRUE), data = e, control = vglm.control(epsilon = 1e-12))
f("odds ratio x wald p %.9g", pchisq((coef(w)["x"] / sqrt(diag(vcov(w)))["x"])^2, 1, lower.tail = FALSE))
p1 <- polr(of ~ x + z, e); p0 <- polr(of ~ z, e)
f("odds ratio x likelihood-ratio p %.9g", pchisq(deviance(p0) - deviance(p1), 1, lower.tail = FALSE))

# Odds ratios of the variable named "intercept" (the model's intercept2):
# per 2 units in the binary and the cumulative model, Wald limits; and of x
# at intercept = 1 with the interaction intercept:x (intercept2*x).
z <- qnorm(0.975)
or2 <- function(b, se) f("%.9g %.9g %.9g", exp(2 * b), exp(2 * (b - z * se)), exp(2 * (b + z * se)))
cat("odds ratio intercept units=2, binary: "); or2(s["intercept", 1], s["intercept", 2])
cat("odds ratio intercept units=2, cumulative: "); or2(b["intercept"], se["intercept"])
mi <- glm(y ~ intercept + x + intercept:x, binomial, d)
bi <- coef(mi); vi <- vcov(mi)
l <- c(0, 0, 1, 1)
est <- sum(l * bi); sel <- sqrt(drop(t(l) %*% vi %*% l))
f("interaction intercept:x estimate %.9g", bi["intercept:x"])
f("odds ratio x at intercept=1: %.9g %.9g %.9g", exp(est), exp(est - z * sel), exp(est + z * sel))
