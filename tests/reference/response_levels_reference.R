# Reference values of tests/programs/test_response_levels.cpp.
# Run from the source tree: Rscript tests/reference/response_levels_reference.R
suppressPackageStartupMessages({library(MASS); library(VGAM)})
options(digits = 12)
bw <- read.csv("examples/birthwt.csv")
h <- read.csv("examples/housing.csv", stringsAsFactors = TRUE)

cat("## binary: P(low=1), race reference white\n")
bw$race <- relevel(factor(bw$race), "white")
m <- glm(low ~ race + lwt, binomial, bw)
print(coef(m)); print(deviance(m))

cat("## glogit: reference Medium\n")
h$Infl <- relevel(h$Infl, "Medium"); h$Cont <- relevel(h$Cont, "Low")
h$SatM <- relevel(h$Sat, "Medium")
g <- vglm(SatM ~ Infl + Cont, multinomial(refLevel = "Medium"), weights = Freq, data = h)
print(coef(g)); print(deviance(g))
print(exp(coef(g)[c("InflHigh:1", "InflHigh:2")]))  # Infl High vs Medium; :1 is the function High, :2 Low

cat("## post-fitting: P(Sat | Infl), the saturated fit of Sat = Infl\n")
print(prop.table(xtabs(Freq ~ Infl + Sat, h), 1))
g1 <- vglm(relevel(Sat, "High") ~ relevel(Infl, "Medium"), multinomial(refLevel = "High"), weights = Freq, data = h)
b <- coef(g1); V <- vcov(g1)
# Infl High: intercept + InflHigh for the functions Low and Medium
for (f in 1:2) {
  L <- setNames(rep(0, length(b)), names(b)); L[f] <- 1; L[2 + f] <- 1
  cat(f, sum(L * b), sqrt(drop(t(L) %*% V %*% L)), "\n")
}

cat("## group 2 of gm: y = 2 against y = 3\n")
gm <- read.csv("tests/programs/data/glogit_missing_level.csv")
print(coef(glm(I(y == 2) ~ x, binomial, subset(gm, grp == 2))))

cat("## EVENT= ignored under generalized logits: y=0 against y=1\n")
print(coef(glm(I(low == 0) ~ lwt, binomial, bw)))

# ---- BY groups (tests/programs/response_levels_by.vrel) -------------------
# housb: housing without the rows Cont=High & Sat=Low
# (tests/programs/data/housing_by_levels.csv). The project's cumulative model
# is logit P(Y <= j) = a_j + x'b, polr's zeta_j - x'b: b = -coef(polr).
hb <- read.csv("tests/programs/data/housing_by_levels.csv", stringsAsFactors = TRUE)
h0 <- read.csv("examples/housing.csv", stringsAsFactors = TRUE)
wald <- function(b, V, k) b[k]^2 / V[k, k]
eff <- function(d) { d$Infl <- factor(d$Infl, c("High", "Low", "Medium")); contrasts(d$Infl) <- contr.sum(3); d }
ref <- function(d) { d$Infl <- relevel(factor(d$Infl, c("High", "Low", "Medium")), "Medium"); d }
cum <- function(d, lev) {
  d$Y <- factor(d$Sat, lev, ordered = TRUE)
  m <- polr(Y ~ Infl, d, weights = Freq, control = list(reltol = 1e-15, maxit = 10000))
  b <- c(m$zeta, -coef(m))
  # The project fits cumulative models by Fisher scoring: its covariance is
  # the inverse expected information, summed over the covariate patterns.
  k <- length(m$zeta); X <- model.matrix(~ Infl, d)[, -1, drop = FALSE]
  info <- matrix(0, length(b), length(b))
  for (i in seq_len(nrow(d))) {
    eta <- c(-Inf, b[1:k] + sum(X[i, ] * b[-(1:k)]), Inf)
    P <- diff(plogis(eta)); f <- dlogis(eta)
    for (j in 1:(k + 1)) {
      g <- numeric(length(b))
      if (j <= k) g[j] <- f[j + 1]
      if (j > 1) g[j - 1] <- -f[j]
      g[-(1:k)] <- X[i, ] * (f[j + 1] - f[j])
      info <- info + d$Freq[i] * g %o% g / P[j]
    }
  }
  V <- solve(info)
  list(b = b, V = V)
}
bin <- function(d, event) { m <- glm(I(Sat == event) ~ Infl, binomial, d, weights = Freq); list(b = coef(m), V = vcov(m)) }
show <- function(tag, f, k) { cat(tag, "\n"); print(f$b); cat("Wald of", k, wald(f$b, f$V, k), "\n") }
for (g in c("Low", "High")) {
  cat("## step 0, group", g, "\n")
  f <- cum(eff(subset(h0, Cont == g)), c("Low", "Medium", "High"))
  show("estimates", f, 3); cat("Wald InflLow", wald(f$b, f$V, 4), "\n")
}
cat("## step 1, group High: P(Sat = Medium), effect coding\n")
show("", bin(eff(subset(hb, Cont == "High" & Sat != "Low")), "Medium"), 3)
cat("## step 2, group Low: reference High, functions Low and Medium\n")
g2 <- vglm(relevel(Sat, "High") ~ Infl, multinomial(refLevel = "High"), weights = Freq, data = ref(subset(hb, Cont == "Low")))
print(coef(g2)); cat("Wald InflLow:2", wald(coef(g2), vcov(g2), "InflLow:2"), "\n")
cat("## step 2, group High: Medium against High\n")
show("", bin(ref(subset(hb, Cont == "High")), "Medium"), 3)
cat("## steps 2 and 3: P(Sat | Infl) in each group (Sat = Infl is saturated within a group)\n")
for (g in c("Low", "High")) print(prop.table(xtabs(Freq ~ Infl + Sat, subset(hb, Cont == g), drop.unused.levels = TRUE), 1))
cat("## step 3, group Low: reference Medium, functions Low and High\n")
g3 <- vglm(relevel(Sat, "Medium") ~ Infl, multinomial(refLevel = "Medium"), weights = Freq, data = ref(subset(hb, Cont == "Low")))
print(coef(g3)); cat("Wald InflLow:1 (High)", wald(coef(g3), vcov(g3), "InflLow:1"), "\n")
cat("## step 3, group High: High against Medium\n")
show("", bin(ref(subset(hb, Cont == "High")), "High"), 3)
cat("## step 4, group Low: DESCENDING order Medium, Low, High, reference coding\n")
show("", cum(ref(subset(hb, Cont == "Low")), c("Medium", "Low", "High")), 4)
cat("## step 4, group High: P(Sat = Medium)\n")
show("", bin(ref(subset(hb, Cont == "High")), "Medium"), 3)
