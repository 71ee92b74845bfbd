# Expected values of tests/programs/test_by_failures.cpp: the good BY group
# of each failing step, fitted on its own.
# Run from the source root: Rscript tests/reference/by_failures_reference.R
library(survival)
d <- "tests/programs/data/"
options(digits = 12)

# ## bwtxr smoke=0 strata ptl: conditional logit of low on lwt10.
b <- read.csv(paste0(d, "by_bwtxr.csv"), na.strings = c(".", "NA", ""))
g <- b[b$smoke == 0, ]
m <- clogit(low ~ lwt10 + strata(ptl), data = g, control = coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = 100))
cat("## bwtxr smoke=0 strata ptl lwt10", coef(m), "\n")

# ## bwtht ht=0: logit of P(low = 0) on lwt10 (glm models P(low = 1)).
h <- read.csv(paste0(d, "by_bwtht.csv"))
g <- h[h$ht == 0, ]
m <- glm(low ~ lwt10, family = binomial, data = g, control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## bwtht ht=0 Intercept lwt10", -coef(m), "\n")
m <- clogit(low ~ lwt10 + strata(ptl), data = g, control = coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = 100))
cat("## bwtht ht=0 strata ptl lwt10", coef(m), "\n")

# ## cs3b bg=1 strata st: conditional logit of y = 1 on the CLASS c
# (reference coding, last level r the reference).
s <- read.csv(paste0(d, "by_cs3b.csv"))
g <- s[s$bg == 1, ]
g$c <- relevel(factor(g$c), ref = "r")
m <- clogit(y ~ c + strata(st), data = g, control = coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = 100))
cat("## cs3b bg=1 strata st", names(coef(m)), coef(m), "\n")

# ## strata_constant g=1 strata st: conditional logit of y on x (in g=2, x
# is constant within every stratum).
k <- read.csv(paste0(d, "by_strata_constant.csv"))
g <- k[k$g == 1, ]
m <- clogit(y ~ x + strata(st), data = g, control = coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = 100))
cat("## strata_constant g=1 x", coef(m), "\n")

# ## cso g=1 strata st: conditional logit of y = 1 on x with the offset off
# (in g=2 one stratum has offsets of +1e308 and -1e308).
o <- read.csv(paste0(d, "by_cso.csv"))
g <- o[o$g == 1, ]
m <- clogit(y ~ x + offset(off) + strata(st), data = g, control = coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = 100))
cat("## cso g=1 x", coef(m), sqrt(diag(vcov(m))), "\n")

# ## cs2 g=1 strata st: conditional logit of y = 1 on x and z (g=2 starts
# from INEST= x = 1e300).
s2 <- read.csv(paste0(d, "by_cs2.csv"))
g <- s2[s2$g == 1, ]
m <- clogit(y ~ x + z + strata(st), data = g, control = coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = 100))
cat("## cs2 g=1 x z", coef(m), "\n")

# ## cs2 logit g=1, ## cs2 cloglog g=2: logit and complementary log-log of
# P(y = 1) on x and z without strata (the other group starts from INEST=
# x = 1e300).
m <- glm(y ~ x + z, family = binomial, data = g, control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## cs2 logit g=1 Intercept x z", coef(m), "\n")
m <- glm(y ~ x + z, family = binomial(link = "cloglog"), data = s2[s2$g == 2, ],
         control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## cs2 cloglog g=2 Intercept x z", coef(m), "\n")

# ## cs2x g=1: xb equals x in g=1; the generalized logit of y = 0 against
# y = 1 is the negated logit of P(y = 1).
x2 <- read.csv(paste0(d, "by_cs2x.csv"))
g <- x2[x2$g == 1, ]
m <- glm(y ~ xb + z, family = binomial, data = g, control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## cs2x g=1 Intercept xb z", -coef(m), "\n")
# ## cs2x cloglog, ## cs2x probit g=1: clm models P(r <= j) = F(theta_j - x'beta); the slopes
# of F(alpha_j + x'b) are b = -beta.
library(ordinal)
m <- clm(factor(r) ~ x + z, data = g, link = "cloglog", control = clm.control(gradTol = 1e-12))
cat("## cs2x cloglog g=1 x z", -coef(m)[c("x", "z")], "\n")
m <- clm(factor(r) ~ x + z, data = g, link = "probit", control = clm.control(gradTol = 1e-12))
cat("## cs2x probit g=1 x z", -coef(m)[c("x", "z")], "\n")

# ## cs2x binary g=1: the binary fits of y = 1 on xb and z whose information
# overflows in g=2 (xb about 1e160 there): logit (also the model FORWARD
# selection ends with), probit, and Firth's penalized logit and
# complementary log-log (Jeffreys-prior penalty: brglm2's MPL_Jeffreys,
# which for the logit is its AS_mean).
library(brglm2)
m <- glm(y ~ xb + z, family = binomial, data = g, control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## cs2x logit g=1 xb z", coef(m)[c("xb", "z")], "\n")
m <- glm(y ~ xb + z, family = binomial(link = "probit"), data = g, control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## cs2x probit binary g=1 xb z", coef(m)[c("xb", "z")], "\n")
m <- glm(y ~ xb + z, family = binomial, data = g, method = "brglmFit", type = "MPL_Jeffreys", epsilon = 1e-12)
cat("## cs2x firth logit g=1 xb z", coef(m)[c("xb", "z")], "\n")
m <- glm(y ~ xb + z, family = binomial(link = "cloglog"), data = g, method = "brglmFit", type = "MPL_Jeffreys",
         epsilon = 1e-12)
cat("## cs2x firth cloglog g=1 xb z", coef(m)[c("xb", "z")], "\n")
# ## cs2x cumulative logit g=1: r on xb and z with equal slopes.
m <- clm(factor(r) ~ xb + z, data = g, link = "logit", control = clm.control(gradTol = 1e-12))
cat("## cs2x cumulative logit g=1 xb z", -coef(m)[c("xb", "z")], "\n")
