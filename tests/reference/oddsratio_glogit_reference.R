# Odds ratios of a generalized logit (housing data, reference coding with the
# first level as reference, the last response level as reference): Wald and
# profile-likelihood limits of exp(b) per response function, and the
# ODDSRATIO comparison Infl Medium vs High (b_Medium - b_High).
# Run from the repository root: Rscript tests/reference/oddsratio_glogit_reference.R
suppressMessages(library(VGAM))
d <- read.csv("examples/housing.csv", stringsAsFactors = FALSE)
d$Sat <- factor(d$Sat, levels = c("Low", "Medium", "High"))
d$Infl <- factor(d$Infl, levels = c("Low", "Medium", "High"))
d$Type <- factor(d$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
d$Cont <- factor(d$Cont, levels = c("Low", "High"))
f <- vglm(Sat ~ Infl + Type + Cont, multinomial(refLevel = 3), weights = Freq, data = d,
          control = vglm.control(epsilon = 1e-13, maxit = 100))
b <- coef(f); V <- vcov(f); z <- qnorm(0.975)
for (n in c("InflHigh:2", "TypeTerrace:1", "ContHigh:2")) {
  se <- sqrt(V[n, n])
  cat(sprintf("wald %s %.10g %.10g %.10g\n", n, exp(b[n]), exp(b[n] - z * se), exp(b[n] + z * se)))
}
# Exact profile-likelihood roots: the coefficient of one dummy column in
# one linear predictor is fixed at t through an offset (the column is
# constrained to the other predictor), the rest refitted, and
# 2 (l_max - l(t)) = qchisq(0.95, 1) solved with uniroot.
dum <- data.frame(InflMedium = as.numeric(d$Infl == "Medium"), InflHigh = as.numeric(d$Infl == "High"),
                  TypeApartment = as.numeric(d$Type == "Apartment"), TypeAtrium = as.numeric(d$Type == "Atrium"),
                  TypeTerrace = as.numeric(d$Type == "Terrace"), ContHigh = as.numeric(d$Cont == "High"),
                  Sat = d$Sat, Freq = d$Freq)
form <- Sat ~ InflMedium + InflHigh + TypeApartment + TypeAtrium + TypeTerrace + ContHigh
lmax <- logLik(vglm(form, multinomial(refLevel = 3), weights = Freq, data = dum,
                    control = vglm.control(epsilon = 1e-13, maxit = 100)))
crit <- qchisq(0.95, 1)
off <- NULL
profile_limit <- function(column, fn, start, end) {
  other <- 3 - fn
  cons <- list(diag(2)); names(cons) <- "(Intercept)"
  for (v in c("InflMedium", "InflHigh", "TypeApartment", "TypeAtrium", "TypeTerrace", "ContHigh"))
    cons[[v]] <- if (v == column) matrix(as.numeric(1:2 == other), 2, 1) else diag(2)
  g <- function(t) {
    off <<- matrix(0, nrow(dum), 2); off[, fn] <<- t * dum[[column]]
    fit <- vglm(form, multinomial(refLevel = 3), weights = Freq, data = dum, constraints = cons,
                offset = off, control = vglm.control(epsilon = 1e-13, maxit = 200))
    2 * (lmax - logLik(fit)) - crit
  }
  uniroot(g, c(start, end), tol = 1e-12)$root
}
for (case in list(list("InflHigh", 2, "InflHigh:2"), list("TypeTerrace", 1, "TypeTerrace:1"), list("ContHigh", 2, "ContHigh:2"))) {
  b0 <- b[case[[3]]]; se <- sqrt(V[case[[3]], case[[3]]])
  lo <- profile_limit(case[[1]], case[[2]], b0 - 3 * se, b0)
  hi <- profile_limit(case[[1]], case[[2]], b0, b0 + 3 * se)
  cat(sprintf("profile %s %.10g %.10g\n", case[[3]], exp(lo), exp(hi)))
}
L <- setNames(rep(0, length(b)), names(b)); L["InflMedium:1"] <- 1; L["InflHigh:1"] <- -1
e <- sum(L * b); se <- sqrt(as.numeric(t(L) %*% V %*% L))
cat(sprintf("medium_vs_high_low %.10g %.10g %.10g\n", exp(e), exp(e - z * se), exp(e + z * se)))
