# Headline numbers of the programs in examples/, checked by
# tests/programs/test_examples.cpp.
#   Rscript tests/reference/examples_reference.R > tests/reference/examples_reference.out
suppressMessages({library(MASS); library(survival); library(VGAM); library(nnet)
                  library(pROC); library(brglm2); library(splines)})
options(digits = 10)
ex <- function(f) read.csv(file.path("examples", f))

cat("## first_program\n")
fp <- read.csv(file.path("examples", "birthwt.csv"), stringsAsFactors = TRUE)  # race: black, other, white
f1 <- glm(low ~ age + lwt + race + smoke, binomial, fp)
print(coef(f1)); print(sqrt(diag(vcov(f1)))); print(exp(coef(f1)[-1]))

cat("## beetles (odds ratio per 0.1 unit of dose, Wald limits)\n")
bt <- ex("beetles.csv")
mb <- glm(cbind(killed, n - killed) ~ dose, binomial, bt)
print(exp(0.1 * (coef(mb)["dose"] + c(0, -1, 1) * qnorm(0.975) * sqrt(vcov(mb)["dose", "dose"]))))

cat("## dose_response\n")
b <- ex("beetles.csv")
m <- glm(cbind(killed, n - killed) ~ dose, binomial, b, control = glm.control(epsilon = 1e-14))
print(coef(m)); print(confint(m))            # profile-likelihood limits
print(exp(0.1 * c(coef(m)["dose"], confint(m)["dose", ])))
print(c(deviance = deviance(m), pearson = sum(residuals(m, "pearson")^2)))

cat("## matched_case_control\n")
inf <- ex("infert.csv")
cm <- clogit(case ~ spontaneous + induced + strata(stratum), inf, method = "exact")
print(coef(cm)); print(sqrt(diag(vcov(cm)))); print(exp(coef(cm)))

cat("## selection_and_scoring (final model of the selection)\n")
bw <- ex("birthwt.csv"); bw$race <- relevel(factor(bw$race), "black")
fm <- glm(low ~ lwt + race + smoke + ptl + ht + ui, binomial, bw,
          control = glm.control(epsilon = 1e-14))
print(coef(fm)); print(sqrt(diag(vcov(fm))))
nw <- ex("birthwt_new.csv"); nw$race <- factor(nw$race, levels = levels(bw$race))
print(predict(fm, nw, type = "response"))

cat("## partial_proportional_odds\n")
h <- ex("housing.csv")
for (v in c("Sat", "Infl", "Cont")) h[[v]] <- factor(h[[v]], levels = c("Low", "Medium", "High")[c("Low", "Medium", "High") %in% h[[v]]])
h$Type <- factor(h$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
po <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = TRUE), h, weights = Freq)
pp <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = FALSE ~ Type), h, weights = Freq)
print(c(po = -2 * logLik(po), pp = -2 * logLik(pp)))
print(coef(pp))

cat("## nominal_response\n")
h$Sat <- factor(h$Sat, levels = c("Low", "Medium", "High"))
mn <- multinom(Sat ~ Infl + Type + Cont, h, weights = Freq, trace = FALSE, reltol = 1e-14)
print(coef(mn)); print(-2 * logLik(mn))
print(exp(coef(mn)[, "InflHigh"]))

cat("## spline_effects\n")
sm <- glm(low ~ bs(lwt, knots = c(110, 130, 150), degree = 3) + factor(smoke) + race, binomial, bw,
          control = glm.control(epsilon = 1e-14))
print(deviance(sm))

cat("## hypotheses\n")
hm <- glm(low ~ race + smoke + ht + lwt, binomial, bw, control = glm.control(epsilon = 1e-14))
bb <- coef(hm); V <- vcov(hm)
# race levels black (reference), other, white: columns raceother, racewhite
L1 <- c(0, 0, -1, 0, 0, 0)          # black - white
print(c(bw_chisq = (sum(L1 * bb))^2 / c(t(L1) %*% V %*% L1)))
L2 <- c(0, 1, -2, 0, 0, 0)          # black + other - 2 white
print(c(nw_est = sum(L2 * bb), nw_chisq = (sum(L2 * bb))^2 / c(t(L2) %*% V %*% L2)))
Lt <- rbind(c(0, 0, 0, 1, 0, 0), c(0, 0, 0, 0, 1, 0))
print(c(test_chisq = c(t(Lt %*% bb) %*% solve(Lt %*% V %*% t(Lt)) %*% (Lt %*% bb))))
x0 <- c(1, 0, 1, 1, 0, 130)
print(c(est = sum(x0 * bb), prob = plogis(sum(x0 * bb))))

cat("## diagnostics\n")
cl <- glm(cbind(killed, n - killed) ~ dose, binomial(link = "cloglog"), b,
          control = glm.control(epsilon = 1e-14))
print(hatvalues(cl)); print(residuals(cl, "pearson")); print(fitted(cl))

cat("## roc_comparison\n")
p <- ex("pima.csv")
pf <- glm(diabetic ~ glu + bmi + ped + age, binomial, p)
pg <- glm(diabetic ~ glu, binomial, p)
pb <- glm(diabetic ~ glu + bmi, binomial, p)
rf <- roc(p$diabetic, fitted(pf), quiet = TRUE); rg <- roc(p$diabetic, fitted(pg), quiet = TRUE)
rb <- roc(p$diabetic, fitted(pb), quiet = TRUE)
print(c(full = auc(rf), glu = auc(rg), glu_bmi = auc(rb)))
print(roc.test(rf, rg, method = "delong")$p.value)

cat("## firth\n")
e <- ex("endometrial.csv")
fe <- glm(HG ~ NV + PI + EH, binomial(), e, method = "brglmFit", type = "MPL_Jeffreys")
print(coef(fe)); print(sqrt(diag(vcov(fe))))

cat("## effect_plots\n")
ep <- glm(low ~ lwt + race + factor(smoke), binomial, bw, control = glm.control(epsilon = 1e-14))
print(coef(ep))
# the first point of the black curve (lwt = 63, where the plot starts), non-smoker
print(predict(ep, data.frame(lwt = 63, race = factor("black", levels(bw$race)), smoke = 0), type = "response"))
