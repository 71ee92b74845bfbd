# Reference probabilities of the stored models of tests/score/inmodel.vrel
# with the other links the stored format keeps apart: the complementary
# log-log binary model of the births (glm; limits on the linear-predictor
# scale through the inverse link), the cumulative probit model of housing
# satisfaction (polr) and its adjacent-category logit model (vglm acat with
# parallel slopes). Run from this folder:
#   Rscript score_links_reference.R > score_links_reference.out
suppressMessages({ library(MASS); library(VGAM) })
options(digits = 15)
z <- qnorm(0.975)
wcsv <- function(x, f) write.csv(x, file.path("../score/expected", f), row.names = FALSE, quote = FALSE)

bw <- read.csv("../../examples/birthwt.csv")
bw$race <- relevel(factor(bw$race), ref = "white")
fit <- glm(low ~ age + lwt + race + smoke, family = binomial(link = "cloglog"), data = bw,
           control = glm.control(epsilon = 1e-15, maxit = 100))
print(coef(fit))
nd <- read.csv("../score/data/bwnew.csv")[1:30, ]
nd$race <- factor(nd$race, levels = levels(bw$race))
pr <- predict(fit, nd, type = "link", se.fit = TRUE)
F <- function(x) -expm1(-exp(x))
p1 <- F(pr$fit); lo <- F(pr$fit - z * pr$se.fit); hi <- F(pr$fit + z * pr$se.fit)
wcsv(data.frame(P_0 = 1 - p1, P_1 = p1, LCL_0 = 1 - hi, UCL_0 = 1 - lo, LCL_1 = lo, UCL_1 = hi), "cloglog_scored.csv")

h <- read.csv("../../examples/housing.csv")
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
h$Sat <- ordered(h$Sat, levels = levels(h$Sat))
pf <- polr(Sat ~ Infl + Type + Cont, data = h, weights = Freq, method = "probit",
           control = list(reltol = 1e-15, maxit = 1000))
cat("probit logLik", logLik(pf), "\n")
P <- predict(pf, h, type = "probs")
wcsv(data.frame(P_Low = P[, 1], P_Medium = P[, 2], P_High = P[, 3]), "probit_scored.csv")
af <- vglm(Sat ~ Infl + Type + Cont, acat(parallel = TRUE), weights = Freq, data = h,
           control = vglm.control(epsilon = 1e-15, maxit = 200))
cat("acat logLik", logLik(af), "\n")
A <- predict(af, h, type = "response")
wcsv(data.frame(P_Low = A[, 1], P_Medium = A[, 2], P_High = A[, 3]), "alogit_scored.csv")
