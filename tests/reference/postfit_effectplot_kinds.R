# Reference values of the CONTOUR, BOX and MOSAIC plots of the EFFECTPLOT
# statement (tests/programs/test_postfit.cpp, "EffectPlotKinds"): predictions
# of glm, MASS::polr and nnet::multinom on the plots' grids and observations.
# Run from the source root: Rscript tests/reference/postfit_effectplot_kinds.R
suppressMessages({ library(MASS); library(nnet) })
b <- read.csv("examples/birthwt.csv")
b$race <- factor(b$race, levels = c("black", "other", "white"))
b$smoke <- factor(b$smoke)

# 1. CONTOUR(X=lwt Y=age) / AT(smoke='1') GRIDSIZE=5 on low = lwt age smoke:
#    five points per axis from the minimum to the maximum of each variable.
m1 <- glm(low ~ lwt + age + smoke, binomial, data = b, control = glm.control(epsilon = 1e-15, maxit = 100))
gx <- seq(min(b$lwt), max(b$lwt), length.out = 5)
gy <- seq(min(b$age), max(b$age), length.out = 5)
for (y in gy[c(1, 3, 5)]) for (x in gx[c(1, 2, 5)]) {
  p <- predict(m1, data.frame(lwt = x, age = y, smoke = factor("1", c("0", "1"))), type = "response")
  cat(sprintf("contour lwt=%.15g age=%.15g p=%.15g\n", x, y, p))
}

# 2. BOX(X=race) on low = lwt race smoke: each observation's predicted
#    probability of low=1 at its own values.
m2 <- glm(low ~ lwt + race + smoke, binomial, data = b, control = glm.control(epsilon = 1e-15, maxit = 100))
f <- fitted(m2)
for (i in c(1, 2, 50, 189)) cat(sprintf("box obs=%d race=%s p=%.15g\n", i, b$race[i], f[i]))
print(tapply(f, b$race, median), digits = 15)

# 3. BOX(X=smoke) on the cumulative model ptl = lwt smoke: the predicted
#    cumulative probabilities P(ptl <= 0) and P(ptl <= 1) of the observations.
m3 <- polr(factor(ptl) ~ lwt + smoke, data = b, Hess = TRUE, control = list(reltol = 1e-15, maxit = 5000))
cu <- t(apply(predict(m3, type = "probs"), 1, cumsum))
for (i in c(1, 7, 100)) cat(sprintf("cumbox obs=%d le0=%.15g le1=%.15g\n", i, cu[i, 1], cu[i, 2]))

# 4. MOSAIC(X=smoke) / AT(lwt=120) on the generalized-logit model race = lwt
#    smoke: the probability of each race at each smoke level; the columns'
#    widths are 2 x 0.95 x the share of the level among the observations.
b$race2 <- factor(b$race, levels = c("white", "black", "other"))
m4 <- multinom(race2 ~ lwt + smoke, data = b, trace = FALSE, reltol = 1e-15, maxit = 1000)
pr <- predict(m4, data.frame(lwt = 120, smoke = factor(c("0", "1"), c("0", "1"))), type = "probs")
for (s in 1:2) for (j in colnames(pr)) cat(sprintf("mosaic smoke=%d race=%s p=%.15g\n", s - 1, j, pr[s, j]))
tb <- table(b$smoke)
cat(sprintf("mosaic width smoke=%s w=%.15g\n", names(tb), 2 * 0.95 * tb / sum(tb)), sep = "")

# 5. MOSAIC(X=race) / AT(smoke='0') EQUAL on low = lwt race smoke: P(low=1)
#    and P(low=0) at each race, lwt at its mean; columns of width 0.95.
for (r in levels(b$race)) {
  p <- predict(m2, data.frame(lwt = mean(b$lwt), race = factor(r, levels(b$race)), smoke = factor("0", c("0", "1"))),
               type = "response")
  cat(sprintf("binmosaic race=%s p1=%.15g p0=%.15g\n", r, p, 1 - p))
}

# 6. SLICEFIT(X=lwt SLICEBY=smoke) / AT(age=MAX) NOCLM and / AT MIDRANGE NOCLM
#    on low = lwt age smoke: the curves at age 45 and at age (14 + 45) / 2,
#    on the default grid of 202 points over the range widened by 0.2.
grid <- function(x, n = 200, extend = 0.2) {
  h <- (max(x) - min(x)) / 2; c <- (max(x) + min(x)) / 2; e <- h * extend
  c - e - h + (0:(n + 1)) * 2 * (e + h) / (n + 1)
}
g <- grid(b$lwt)[c(1, 102, 202)]
for (a in c(max(b$age), (min(b$age) + max(b$age)) / 2)) for (s in c("0", "1")) {
  p <- predict(m1, data.frame(lwt = g, age = a, smoke = factor(s, c("0", "1"))), type = "response")
  cat(sprintf("at age=%.15g smoke=%s x=%.15g p=%.15g\n", a, s, g, p), sep = "")
}
