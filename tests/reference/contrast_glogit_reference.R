# CONTRAST rows of a generalized logit (housing data, reference coding with
# Run from the repository root: Rscript tests/reference/contrast_glogit_reference.R
# the first level as reference, the last response level as reference).
suppressMessages(library(VGAM))
d <- read.csv("examples/housing.csv", stringsAsFactors = FALSE)
d$Sat <- factor(d$Sat, levels = c("Low", "Medium", "High"))
d$Infl <- factor(d$Infl, levels = c("Low", "Medium", "High"))
d$Type <- factor(d$Type, levels = c("Tower", "Apartment", "Atrium", "Terrace"))
d$Cont <- factor(d$Cont, levels = c("Low", "High"))
f <- vglm(Sat ~ Infl + Type + Cont, multinomial(refLevel = 3), weights = Freq, data = d,
          control = vglm.control(epsilon = 1e-12, maxit = 100))
b <- coef(f); V <- vcov(f)
p <- length(b)
wald <- function(L) { e <- L %*% b; as.numeric(t(e) %*% solve(L %*% V %*% t(L)) %*% e) }
# Statement 'infl': Infl 1 0, Infl 0 1 over both functions (4 rows).
L1 <- matrix(0, 4, p); colnames(L1) <- names(b)
L1[1, "InflMedium:1"] <- 1; L1[2, "InflMedium:2"] <- 1; L1[3, "InflHigh:1"] <- 1; L1[4, "InflHigh:2"] <- 1
# Statement 'row': intercept 1, InflMedium 1, ContHigh 1 over both functions.
L2 <- matrix(0, 2, p); colnames(L2) <- names(b)
for (j in 1:2) { L2[j, paste0("(Intercept):", j)] <- 1; L2[j, paste0("InflMedium:", j)] <- 1; L2[j, paste0("ContHigh:", j)] <- 1 }
cat(sprintf("infl wald %.12g\n", wald(L1)))
cat(sprintf("row wald %.12g\n", wald(L2)))
e2 <- L2 %*% b; s2 <- sqrt(diag(L2 %*% V %*% t(L2)))
cat(sprintf("row parm %d %.12g %.12g\n", 1:2, e2, s2))
# Probabilities at the design row (intercept 1, InflMedium, ContHigh) with
# delta-method standard errors.
eta <- as.numeric(e2); den <- 1 + sum(exp(eta)); pr <- exp(eta) / den
G <- matrix(0, 2, p)
for (j in 1:2) for (k in 1:2) G[j, ] <- G[j, ] + pr[j] * ((j == k) - pr[k]) * L2[k, ]
se <- sqrt(diag(G %*% V %*% t(G)))
cat(sprintf("row prob %d %.12g %.12g\n", 1:2, pr, se))
