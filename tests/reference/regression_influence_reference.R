# Reference values of the regression influence statistics test
# (tests/graphics/test_regression_influence.cpp): a weighted least-squares
# line through eight points, with lm's leverage, standard errors of the mean
# and of a prediction with 95% limits, PRESS residuals, Cook's D,
# studentized and deleted residuals, DFFITS, COVRATIO and the p-value of
# the deleted residual; and the fit statistics of the inset. Run from this
# folder:
#   Rscript regression_influence_reference.R > regression_influence_reference.out
options(digits = 15)
x <- c(1, 2, 3, 4, 5, 6, 7, 8)
y <- c(1.2, 1.9, 3.4, 3.8, 5.5, 5.7, 7.9, 7.6)
w <- c(1, 2, 1, 1.5, 1, 2, 1, 0.5)
fit <- lm(y ~ x, weights = w)
X <- model.matrix(fit)
h0 <- rowSums((X %*% solve(t(X) %*% (w * X))) * X)
s2 <- summary(fit)$sigma^2
df <- fit$df.residual
pm <- predict(fit, se.fit = TRUE, interval = "confidence")
pp <- suppressWarnings(predict(fit, interval = "prediction", weights = w))
h <- hatvalues(fit)
r <- residuals(fit)
out <- cbind(h0 = h0, fitted = fitted(fit), residual = r, leverage = h, stdp = pm$se.fit,
             lclm = pm$fit[, "lwr"], uclm = pm$fit[, "upr"], stdi = sqrt(pm$se.fit^2 + s2 / w),
             lcl = pp[, "lwr"], ucl = pp[, "upr"], press = r / (1 - h), cooksd = cooks.distance(fit),
             stdr = sqrt(s2 * (1 - h) / w), student = rstandard(fit), rstudent = rstudent(fit),
             dffits = dffits(fit), covratio = covratio(fit),
             rstudent_p = 2 * pt(-abs(rstudent(fit)), df - 1))
cat(sprintf("s2 %.15g df %d t %.15g\n", s2, df, qt(0.975, df)))
write.table(format(out, digits = 15), quote = FALSE, row.names = FALSE)
# Inset: n, p, SSE and corrected SST of the weighted fit.
n <- length(y); p <- 2
sse <- sum(w * r^2); sst <- sum(w * (y - weighted.mean(y, w))^2)
cat(sprintf("sse %.15g sst %.15g\n", sse, sst))
cat(sprintf("rsquare %.15g adjrsq %.15g rmse %.15g aic %.15g sbc %.15g\n", summary(fit)$r.squared,
            summary(fit)$adj.r.squared, summary(fit)$sigma, extractAIC(fit)[2], extractAIC(fit, k = log(n))[2]))
