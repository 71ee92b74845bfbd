# Reference values of ESTIMATE and LSMEANS naming a nested effect and a split
# polynomial (tests/programs/test_postfit.cpp, "PostfitEffectNames") on
# tests/programs/postfit/pfbw.csv.
#  - low = race smoke(race) lwt: smoke no - yes within black, and the LS-means
#    of smoke(race) (each cell's logit at the mean of lwt);
#  - low = poly(lwt age, degree 2) split into lwt, age, lwt^2, lwt*age,
#    age^2: the logit at lwt 130, age 25.
# Run from the source root: Rscript tests/reference/postfit_names.R
d <- read.csv("tests/programs/postfit/pfbw.csv")
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
n <- glm(low ~ race + race:smoke + lwt, binomial, data = d, control = ctl)
row <- function(fit, L) {
  est <- sum(L * coef(fit)); se <- sqrt(drop(t(L) %*% vcov(fit) %*% L))
  sprintf("est=%.12g se=%.12g", est, se)
}
X <- function(race, smoke, lwt) model.matrix(~ race + race:smoke + lwt,
  data.frame(race = factor(race, levels = c("black", "other", "white")), smoke = factor(smoke, levels = c("no", "yes")),
             lwt = lwt))[1, ]
cat("nested ne", row(n, X("black", "no", 0) - X("black", "yes", 0)), "\n")
for (s in c("no", "yes")) for (r in c("black", "other", "white"))
  cat("nested lsmean", s, r, row(n, X(r, s, mean(d$lwt))), "\n")
p <- glm(low ~ lwt + age + I(lwt^2) + I(lwt * age) + I(age^2), binomial, data = d, control = ctl)
cat("split e1", row(p, c(1, 130, 25, 130^2, 130 * 25, 25^2)), "\n")
