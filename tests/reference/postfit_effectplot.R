# Reference values of the EFFECTPLOT statements (tests/programs/test_postfit.cpp,
# "EffectPlotStatement"): fitted values and limits on the plots' grids from
# predict() of glm, MASS::polr and nnet::multinom.
# Run from the source root: Rscript tests/reference/postfit_effectplot.R
suppressMessages({ library(MASS); library(nnet) })
b <- read.csv("examples/birthwt.csv")
z <- qnorm(0.975)
grid <- function(x, n = 200, extend = 0.2) {
  h <- (max(x) - min(x)) / 2; c <- (max(x) + min(x)) / 2; e <- h * extend
  c - e - h + (0:(n + 1)) * 2 * (e + h) / (n + 1)
}
g <- grid(b$lwt)[c(1, 51, 102, 202)]
b$race <- factor(b$race, levels = c("black", "other", "white"))
b$smoke <- factor(b$smoke)

# 1. SLICEFIT(X=lwt SLICEBY=race) / AT(smoke='1') CLM on the binary model
#    low = lwt race smoke: one curve per race at smoke 1, with the limits.
m1 <- glm(low ~ lwt + race + smoke, binomial, data = b, control = glm.control(epsilon = 1e-15, maxit = 100))
for (r in levels(b$race)) {
  p <- predict(m1, data.frame(lwt = g, race = factor(r, levels(b$race)), smoke = factor("1", c("0", "1"))),
               type = "link", se.fit = TRUE)
  for (i in seq_along(g))
    cat(sprintf("binary race=%s x=%.15g p=%.15g lo=%.15g hi=%.15g\n", r, g[i], plogis(p$fit[i]),
                plogis(p$fit[i] - z * p$se.fit[i]), plogis(p$fit[i] + z * p$se.fit[i])))
}

# 2. FIT(X=lwt) / AT(smoke='0') NOCLM on the cumulative model ptl = lwt smoke:
#    the cumulative probabilities P(ptl <= l) of the levels 0, 1, 2.
m2 <- polr(factor(ptl) ~ lwt + smoke, data = b, Hess = TRUE, control = list(reltol = 1e-15, maxit = 5000))
pr <- predict(m2, data.frame(lwt = g, smoke = factor("0", c("0", "1"))), type = "probs")
cu <- t(apply(pr, 1, cumsum))
for (i in seq_along(g)) for (l in 1:3)
  cat(sprintf("cumulative level=%d x=%.15g p=%.15g\n", l - 1, g[i], cu[i, l]))

# 3. INTERACTION(X=smoke) / AT(lwt=120) on the generalized-logit model
#    race = lwt smoke (reference white): the probability of each race.
b$race2 <- factor(b$race, levels = c("white", "black", "other"))
m3 <- multinom(race2 ~ lwt + smoke, data = b, trace = FALSE, reltol = 1e-15, maxit = 1000)
pr <- predict(m3, data.frame(lwt = 120, smoke = factor(c("0", "1"), c("0", "1"))), type = "probs")
for (s in 1:2) for (j in colnames(pr))
  cat(sprintf("glogit smoke=%d race=%s p=%.15g\n", s - 1, j, pr[s, j]))
