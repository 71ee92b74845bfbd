# Reference values of the goodness-of-fit tests (tests/assessment): deviance
# and Pearson chi-square of the aggregated fit and the standard errors under
# SCALE=. Run from this folder:
#   Rscript gof_reference.R > gof_reference.out
suppressMessages(library(MASS))
options(digits = 12)

# ---- beetles: events/trials, every observation a profile, SCALE=DEVIANCE ----
beetles <- read.csv("../../examples/beetles.csv")
fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = beetles,
           control = glm.control(epsilon = 1e-14, maxit = 100))
dev <- deviance(fit); pear <- sum(residuals(fit, type = "pearson")^2); df <- df.residual(fit)
cat("## beetles\n")
cat(sprintf("deviance %.12g pearson %.12g df %d pdev %.12g ppear %.12g\n", dev, pear, df,
            pchisq(dev, df, lower.tail = FALSE), pchisq(pear, df, lower.tail = FALSE)))
se <- sqrt(diag(vcov(fit)) * dev / df)
cat(sprintf("scaled by deviance/df: se %.12g %.12g\n", se[1], se[2]))
# The likelihood-ratio statistic divided by the scale.
cat(sprintf("LR/scale %.12g\n", (fit$null.deviance - dev) / (dev / df)))

# ---- birthwt: single trial aggregated into covariate profiles, SCALE=PEARSON --
bw <- read.csv("../../examples/birthwt.csv")
bw$race <- factor(bw$race, levels = c("white", "black", "other"))
contrasts(bw$race) <- contr.sum(3)
agg <- aggregate(cbind(events = 1 - low, n = 1) ~ race + smoke + ht, data = bw, FUN = sum)
fit <- glm(cbind(events, n - events) ~ race + smoke + ht, family = binomial, data = agg,
           control = glm.control(epsilon = 1e-14, maxit = 100))
dev <- deviance(fit); pear <- sum(residuals(fit, type = "pearson")^2); df <- df.residual(fit)
cat("## birthwt aggregated\n")
cat(sprintf("profiles %d deviance %.12g pearson %.12g df %d pdev %.12g ppear %.12g\n", nrow(agg), dev, pear, df,
            pchisq(dev, df, lower.tail = FALSE), pchisq(pear, df, lower.tail = FALSE)))
se <- sqrt(diag(vcov(fit)) * pear / df)
cat(sprintf("scaled by pearson/df: se %s\n", paste(sprintf("%.12g", se), collapse = " ")))

# ---- housing: cumulative logit aggregated over 24 profiles, SCALE=2 ----------
housing <- read.csv("../../examples/housing.csv")
for (v in c("Sat", "Infl", "Type", "Cont")) housing[[v]] <- factor(housing[[v]], levels = unique(housing[[v]]))
fit <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, Hess = TRUE,
            control = list(reltol = 1e-15, maxit = 1000))
prof <- interaction(housing$Infl, housing$Type, housing$Cont, drop = TRUE)
tab <- tapply(housing$Freq, list(prof, housing$Sat), sum); tab[is.na(tab)] <- 0
first <- !duplicated(prof)
pr <- predict(fit, newdata = housing[first, ], type = "probs")
rownames(pr) <- as.character(prof[first]); pr <- pr[rownames(tab), ]
e <- rowSums(tab) * pr
dev <- 2 * sum(ifelse(tab > 0, tab * log(tab / e), 0)); pear <- sum((tab - e)^2 / e)
df <- 2 * nrow(tab) - 6 - 2
cat("## housing aggregated\n")
cat(sprintf("profiles %d deviance %.12g pearson %.12g df %d pdev %.12g ppear %.12g\n", nrow(tab), dev, pear, df,
            pchisq(dev, df, lower.tail = FALSE), pchisq(pear, df, lower.tail = FALSE)))
cat(sprintf("se x 2: %s\n", paste(sprintf("%.12g", 2 * sqrt(diag(solve(fit$Hessian)))), collapse = " ")))
