# Reference values for the response models and estimation methods of the
# end-to-end tests in tests/programs/test_models.cpp. Run from this folder:
#   Rscript models_reference.R > models_reference.out
# It also writes the small data sets of those tests to tests/programs/data.
suppressMessages({ library(VGAM); library(nnet); library(brglm2); library(MASS) })
options(digits = 15)
out <- function(...) cat(sprintf(...), "\n", sep = "")
data_dir <- "../programs/data"

# ---- Generalized logit: housing satisfaction, reference level High ---------
h <- read.csv("../../examples/housing.csv")
h$Sat <- factor(h$Sat, levels = c("Low", "Medium", "High"))
h$Infl <- factor(h$Infl, levels = c("Low", "Medium", "High"))
h$Type <- factor(h$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
h$Cont <- factor(h$Cont, levels = c("Low", "High"))
fit <- vglm(Sat ~ Infl + Type + Cont, multinomial(refLevel = "High"), weights = Freq, data = h,
            control = vglm.control(epsilon = 1e-14, maxit = 100))
null <- vglm(Sat ~ 1, multinomial(refLevel = "High"), weights = Freq, data = h,
             control = vglm.control(epsilon = 1e-14, maxit = 100))
out("## glogit housing (parameter, response function 1 = Low, 2 = Medium)")
co <- coef(summary(fit))
for (i in seq_len(nrow(co))) out("%-18s est %.15g se %.15g", rownames(co)[i], co[i, 1], co[i, 2])
out("-2logL %.15g intercept-only %.15g", -2 * logLik(fit), -2 * logLik(null))
# nnet::multinom gives the same fit (its optimiser stops near 1e-8).
h2 <- h; h2$Sat <- relevel(h2$Sat, ref = "High")
m <- multinom(Sat ~ Infl + Type + Cont, weights = Freq, data = h2, reltol = 1e-14, maxit = 1000, trace = FALSE)
out("multinom -2logL %.15g", -2 * as.numeric(logLik(m)))
out("## covb glogit housing: vcov and cov2cor, the rows and columns in the order above")
v <- vcov(fit); r <- cov2cor(v)
for (i in seq_len(nrow(v))) out("covb %d %s", i, paste(sprintf("%.15g", v[i, ]), collapse = " "))
for (i in seq_len(nrow(r))) out("corrb %d %s", i, paste(sprintf("%.15g", r[i, ]), collapse = " "))

# ---- Firth's penalized likelihood -----------------------------------------
# brglm2's AS_mean for the logit link is Firth's estimator; its standard
# errors come from the (unpenalized) information at the estimates. The
# procedure models Pr(low = 0), so every estimate changes sign.
bw <- birthwt
bw$race <- factor(bw$race, labels = c("white", "black", "other"))
contrasts(bw$race) <- contr.sum(3)
ff <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw, method = "brglmFit",
          type = "AS_mean", epsilon = 1e-14, maxit = 500)
out("## firth birthwt logit (modelling Pr(low=1))")
co <- coef(summary(ff))
for (i in seq_len(nrow(co))) out("%-12s est %.15g se %.15g", rownames(co)[i], co[i, 1], co[i, 2])
X <- model.matrix(ff); p <- fitted(ff)
I <- t(X) %*% (X * p * (1 - p))
ll <- sum(bw$low * log(p) + (1 - bw$low) * log(1 - p))
out("penalized -2logL %.15g (unpenalized %.15g)", -2 * (ll + 0.5 * determinant(I)$modulus), -2 * ll)

# Completely separated data: y = 1 exactly when x > 4.5.
sep <- data.frame(x = c(1, 2, 3, 4, 5, 6, 7, 8), y = c(0, 0, 0, 0, 1, 1, 1, 1))
write.csv(sep, file.path(data_dir, "separated.csv"), row.names = FALSE, quote = FALSE)
fs <- glm(y ~ x, family = binomial, data = sep, method = "brglmFit", type = "AS_mean", epsilon = 1e-14, maxit = 500)
out("## firth separated logit (modelling Pr(y=1))")
co <- coef(summary(fs))
for (i in seq_len(nrow(co))) out("%-12s est %.15g se %.15g", rownames(co)[i], co[i, 1], co[i, 2])

# Beetle mortality under the probit link: maximum penalized likelihood with
# the Jeffreys prior |I|^(1/2), I the expected information.
beetles <- read.csv("../../examples/beetles.csv")
fp <- glm(cbind(killed, n - killed) ~ dose, family = binomial("probit"), data = beetles, method = "brglmFit",
          type = "MPL_Jeffreys", epsilon = 1e-14, maxit = 500)
out("## firth beetles probit (Jeffreys penalty)")
co <- coef(summary(fp))
for (i in seq_len(nrow(co))) out("%-12s est %.15g se %.15g", rownames(co)[i], co[i, 1], co[i, 2])

fl <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = beetles, method = "brglmFit",
          type = "AS_mean", epsilon = 1e-14, maxit = 500)
out("## firth beetles logit (events/trials)")
co <- coef(summary(fl))
for (i in seq_len(nrow(co))) out("%-12s est %.15g se %.15g", rownames(co)[i], co[i, 1], co[i, 2])

# ---- Observed information (Newton-Raphson) --------------------------------
# Standard errors from the inverse of the analytic Hessian of -log L at the
# maximum likelihood estimates: second derivatives of -log F(eta) and
# -log(1 - F(eta)) by R's symbolic differentiation.
out("## newton beetles: observed-information standard errors")
second <- function(e) D(D(e, "eta"), "eta")
links <- list(probit = list(ev = quote(-log(pnorm(eta))), ne = quote(-log(1 - pnorm(eta)))),
              cloglog = list(ev = quote(-log(1 - exp(-exp(eta)))), ne = quote(exp(eta))))
for (link in names(links)) {
  g <- glm(cbind(killed, n - killed) ~ dose, family = binomial(link), data = beetles,
           control = glm.control(epsilon = 1e-14, maxit = 100))
  eta <- as.vector(model.matrix(g) %*% coef(g))
  wev <- eval(second(links[[link]]$ev)); wne <- eval(second(links[[link]]$ne))
  if (length(wne) == 1) wne <- rep(wne, length(eta))
  X <- model.matrix(g)
  H <- t(X) %*% (X * (beetles$killed * wev + (beetles$n - beetles$killed) * wne))
  se <- sqrt(diag(solve(H)))
  out("%s est %.15g %.15g observed-se %.15g %.15g expected-se %.15g %.15g", link, coef(g)[1], coef(g)[2],
      se[1], se[2], sqrt(diag(vcov(g)))[1], sqrt(diag(vcov(g)))[2])
}

# ---- Williams' overdispersion ---------------------------------------------
# Germination of seeds (Crowder 1978): r of n seeds germinated, seed type x1,
# root extract x2. phi by hand: Williams' iteration, one weighted least-
# squares step of the logit model per update of phi, which equates the
# weighted Pearson chi-square with its expectation sum u_i (1 + phi (n_i - 1)),
# u_i = (1 - h_i) times the ratio of the current to the previous working
# weight; started from the empirical logits of (r + 0.5) / (n + 1) and
# stopped when the chi-square changes by less than 1e-4. Then the model is
# refitted by maximum likelihood with the weights 1 / (1 + phi (n - 1)).
seeds <- data.frame(
  r = c(10, 23, 23, 26, 17, 5, 53, 55, 32, 46, 10, 8, 10, 8, 23, 0, 3, 22, 15, 32, 3),
  n = c(39, 62, 81, 51, 39, 6, 74, 72, 51, 79, 13, 16, 30, 28, 45, 4, 12, 41, 30, 51, 7),
  x1 = c(rep(0, 11), rep(1, 10)),
  x2 = c(0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1))
seeds$x12 <- seeds$x1 * seeds$x2
write.csv(seeds, file.path(data_dir, "seeds.csv"), row.names = FALSE, quote = FALSE)
X <- cbind(1, seeds$x1, seeds$x2, seeds$x12); n <- seeds$n; y <- seeds$r / n
pt <- (seeds$r + 0.5) / (n + 1)
z <- qlogis(pt); H <- n * pt * (1 - pt)
bound <- -1 / (max(n) - 1); phi <- 0; previous <- -0.0002
for (step in 1:26) {
  A <- t(X) %*% (X * H); beta <- solve(A, t(X) %*% (H * z))
  eta <- as.vector(X %*% beta); mu <- plogis(eta); V <- mu * (1 - mu)
  chisq <- sum((y - mu)^2 / ((1 + (n - 1) * phi) * V / n))
  h <- rowSums((X %*% solve(A)) * X)
  W <- n * V
  u <- (H / W) * (1 - h * H)
  z <- eta + (y - mu) / V
  if (abs(chisq - previous) < 1e-4) break
  previous <- chisq
  phi <- (chisq - sum(u)) / sum(u * (n - 1)); if (phi <= bound) phi <- 0.999 * bound
  H <- W / (1 + (n - 1) * phi)
}
out("## williams seeds (logit, r/n = x1 x2 x12)")
out("phi %.15g after %d steps, Pearson chi-square %.15g on %d df", phi, step, previous, nrow(X) - ncol(X))
wfit <- glm(cbind(r, n - r) ~ x1 + x2 + x12, family = binomial, data = seeds, weights = 1 / (1 + phi * (n - 1)),
            control = glm.control(epsilon = 1e-14, maxit = 100))
co <- coef(summary(wfit))
for (i in seq_len(nrow(co))) out("%-12s est %.15g se %.15g", rownames(co)[i], co[i, 1], co[i, 2])
v <- vcov(wfit)
for (i in seq_len(nrow(v))) out("covb %d %s", i, paste(sprintf("%.15g", v[i, ]), collapse = " "))
