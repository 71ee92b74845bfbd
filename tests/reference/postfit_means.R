# LS-means at the covariate mean that the post-fitting statements use: the
# frequency x weight weighted mean of x over the observations the fit uses
# (tests/programs/postfit/pfmeans.csv, pfmeans_et.csv); a row with a
# missing response is left out. The LS-mean of level l is the linear
# predictor of l at that mean, its standard error from vcov().
show <- function(fit, nd, label) {
  p <- predict(fit, newdata = nd, type = "link", se.fit = TRUE)
  for (i in seq_len(nrow(nd)))
    cat(sprintf("%s g=%s est=%.15g se=%.15g\n", label, nd$g[i], p$fit[i], p$se.fit[i]))
}
d <- read.csv("tests/programs/postfit/pfmeans.csv", na.strings = ".")
d$g <- factor(d$g)
ok <- !is.na(d$x) & d$w > 0 & d$f >= 1           # usable weight, frequency and x
used <- ok & !is.na(d$y)
mx <- sum((d$f * d$w * d$x)[used]) / sum((d$f * d$w)[used])
mf <- sum((d$f * d$x)[ok & !is.na(d$y)]) / sum(d$f[ok & !is.na(d$y)])
cat(sprintf("weighted mean=%.15g frequency mean=%.15g\n", mx, mf))
fd <- d[ok & !is.na(d$y), ]
fit <- glm(y ~ g + x, family = binomial, weights = w * f, data = fd,
           control = glm.control(epsilon = 1e-15, maxit = 100))
show(fit, data.frame(g = factor(levels(d$g), levels(d$g)), x = mx), "weighted")

# Events/trials: rows count once each, whatever their trials; a row with
# events missing or above its trials is not used, in the fit or the mean.
e <- read.csv("tests/programs/postfit/pfmeans_et.csv", na.strings = ".")
e$g <- factor(e$g)
fe <- e[!is.na(e$e) & e$e <= e$n, ]
mx <- mean(fe$x)
cat(sprintf("events/trials mean=%.15g\n", mx))
fit <- glm(cbind(e, n - e) ~ g + x, family = binomial, data = fe,
           control = glm.control(epsilon = 1e-15, maxit = 100))
show(fit, data.frame(g = factor(levels(e$g), levels(e$g)), x = mx), "events/trials")
