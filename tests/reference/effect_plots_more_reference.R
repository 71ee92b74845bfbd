# Reference values of the effect plots of tests/graphics/test_effect_plots.cpp
# beyond effect_plots_reference.R: the curve through the observations when
# the offset varies, the observed proportions of the CLASS X plots of models
# with several intercepts, and the stacked level probabilities of POLYBAR.
# Run: Rscript effect_plots_more_reference.R
suppressMessages({ library(ordinal); library(nnet) })
options(digits = 15)
b <- read.csv("examples/birthwt.csv")
z <- qnorm(0.975)

# 1. Offset ftv (it varies): each observation's prediction with its own
#    offset, predict(type = "link", se.fit = TRUE) and the inverse link.
m1 <- glm(low ~ lwt + offset(ftv), binomial, data = b, control = glm.control(epsilon = 1e-14, maxit = 100))
p <- predict(m1, type = "link", se.fit = TRUE)
for (i in c(1, 2, 100, 189))
  cat(sprintf("offset obs=%d p=%.15g lo=%.15g hi=%.15g\n", i, plogis(p$fit[i]), plogis(p$fit[i] - z * p$se.fit[i]),
              plogis(p$fit[i] + z * p$se.fit[i])))

# 2. Observed proportions per race of a cumulative model of ptl: the
#    cumulative proportions of the levels, stopping at the first that is 1.
tab <- table(b$race, b$ptl)
for (r in rownames(tab)) {
  cp <- cumsum(tab[r, ]) / sum(tab[r, ])
  for (l in seq_along(cp)) {
    if (tab[r, l] == 0) next
    cat(sprintf("cumulative race=%s ptl<=%s prop=%.15g\n", r, colnames(tab)[l], cp[l]))
    if (cp[l] >= 1) break
  }
}

# 3. Observed proportions of race per smoke (generalized logits).
tab <- table(b$smoke, b$race)
for (s in rownames(tab)) for (r in colnames(tab))
  cat(sprintf("glogit smoke=%s race=%s prop=%.15g\n", s, r, tab[s, r] / sum(tab[s, ])))

# 4. POLYBAR: the probabilities of the ptl levels at each race (stacked).
b$ptlf <- factor(b$ptl)
m4 <- clm(ptlf ~ race, data = b, control = clm.control(gradTol = 1e-12))
nd <- data.frame(race = c("black", "other", "white"))
pr <- predict(m4, nd, type = "prob")$fit
for (i in 1:3) for (l in 1:4) cat(sprintf("stacked race=%s ptl=%d p=%.15g\n", nd$race[i], l - 1, pr[i, l]))
