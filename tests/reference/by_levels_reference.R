# Expected values of tests/programs/test_by_levels.cpp: BY groups whose
# response levels differ, each group fitted on its own.
# Run from the source root: Rscript tests/reference/by_levels_reference.R
library(MASS)
library(nnet)
d <- "tests/programs/data/"
options(digits = 12)

# ## wines: cumulative logit per temp (cold lacks rating 5, warm lacks 1).
# The project's model is logit P(Y <= j) = a_j + b * [contact = no]; polr's
# is zeta_j - beta * no, so a_j = zeta_j and b = -beta.
w <- read.csv(paste0(d, "by_wines.csv"))
for (t in c("cold", "warm")) {
  g <- w[w$temp == t, ]
  g$no <- as.numeric(g$contact == "no")
  m <- polr(factor(rating) ~ no, data = g, method = "logistic", control = list(reltol = 1e-14))
  cat("## wines", t, "intercepts", m$zeta, "slope", -coef(m), "\n")
  p <- predict(m, data.frame(no = c(1, 0)), type = "probs")
  cat("## wines", t, "P(level | no)", p[1, ], "\n")
  cat("## wines", t, "P(level | yes)", p[2, ], "\n")
  cat("## wines", t, "levels", colnames(p), "\n")
}

# ## housb: generalized logits of Sat on x per Cont (Low lacks High).
# Reference level: the last of the group (Medium). Probabilities of the
# first two rows of each group.
h <- read.csv(paste0(d, "by_housb.csv"))
for (cn in c("High", "Low")) {
  g <- h[h$Cont == cn, ]
  g$Sat <- relevel(factor(g$Sat), ref = "Medium")
  m <- multinom(Sat ~ x, data = g, weights = Freq, trace = FALSE, reltol = 1e-15, maxit = 1000)
  cat("## housb", cn, "coefficients\n"); print(coef(m))
  cat("## housb", cn, "rows 1-2\n"); print(predict(m, g[1:2, ], type = "probs"))
}

# ## bwtxr: binary logit of low on lwt10 for smoke = 0 (every low of
# smoke = 1 is missing). Event: low = 0 (the first ordered level).
b <- read.csv(paste0(d, "by_bwtxr.csv"), na.strings = ".")
b0 <- b[b$smoke == 0, ]
m <- glm(I(low == 0) ~ lwt10, family = binomial, data = b0, control = list(epsilon = 1e-14))
cat("## bwtxr smoke=0 coefficients", coef(m), "\n")
cat("## bwtxr smoke=0 P(low=0) rows 1-2", predict(m, b0[1:2, ], type = "response"), "\n")

# ## bwm: generalized logits of bwtc on lwt per grp (A lacks bwtc = 2).
# Reference level: the last (3).
bm <- read.csv(paste0(d, "by_bwm.csv"))
for (gr in c("A", "B")) {
  g <- bm[bm$grp == gr, ]
  g$bwtc <- relevel(factor(g$bwtc), ref = "3")
  m <- multinom(bwtc ~ lwt, data = g, trace = FALSE, reltol = 1e-15, maxit = 1000)
  cat("## bwm", gr, "coefficients\n"); print(coef(m))
  cat("## bwm", gr, "rows 1-2\n"); print(predict(m, g[1:2, ], type = "probs"))
}

# ## housb event: cumulative logit of Sat on x for Cont = High (the EVENT=
# level High is absent from Cont = Low, which is refused). Levels in sorted
# order High, Low, Medium; the project's intercepts are polr's zeta and its
# slope is -beta. Probabilities of the group's first row.
g <- h[h$Cont == "High", ]
m <- polr(factor(Sat, levels = c("High", "Low", "Medium")) ~ x, data = g, weights = Freq, method = "logistic",
          control = list(reltol = 1e-15))
cat("## housb event High intercepts", m$zeta, "slope", -coef(m), "\n")
cat("## housb event High row 1", predict(m, g[1, ], type = "probs"), "\n")

# ## housb order=data: cumulative logit of Sat on x under ORDER=DATA (Low,
# Medium, High); Cont = Low has Low and Medium only (a binary logit of
# P(Low)). Probabilities of the first two rows of each group.
g <- h[h$Cont == "High", ]
m <- polr(factor(Sat, levels = c("Low", "Medium", "High")) ~ x, data = g, weights = Freq, method = "logistic",
          control = list(reltol = 1e-15))
cat("## housb order=data High intercepts", m$zeta, "slope", -coef(m), "\n")
cat("## housb order=data High rows 1-2\n"); print(predict(m, g[1:2, ], type = "probs"))
g <- h[h$Cont == "Low", ]
m <- glm(I(Sat == "Low") ~ x, family = binomial, data = g, weights = Freq, control = list(epsilon = 1e-14))
cat("## housb order=data Low coefficients", coef(m), "\n")
cat("## housb order=data Low P(Low) rows 1-2", predict(m, g[1:2, ], type = "response"), "\n")

# ## bwtht order=freq: binary logit of low on lwt10 per ht. The whole data
# rank 0 (130) before 1 (59), so every group models P(low = 0), also ht = 1
# where 1 is the more frequent level. Probabilities of the first row of each
# group.
b <- read.csv(paste0(d, "by_bwtht.csv"))
for (v in c(0, 1)) {
  g <- b[b$ht == v, ]
  m <- glm(I(low == 0) ~ lwt10, family = binomial, data = g, control = list(epsilon = 1e-14))
  cat("## bwtht order=freq ht", v, "coefficients", coef(m), "P(low=0) row 1", predict(m, g[1, ], type = "response"), "\n")
}

# ## hous type order=freq: cumulative logit of Sat (High, Low, Medium) on the
# CLASS variable Type under ORDER=FREQ, PARAM=REF. The whole data rank
# Apartment, Tower, Terrace, Atrium (Cont = High ranks Terrace before Tower);
# both groups use that order, the reference being Atrium. The project's
# slopes are -beta.
hh <- read.csv(paste0(d, "by_hous.csv"))
for (cn in c("Low", "High")) {
  g <- hh[hh$Cont == cn, ]
  g$Type <- relevel(factor(g$Type), ref = "Atrium")
  m <- polr(factor(Sat, levels = c("High", "Low", "Medium")) ~ Type, data = g, weights = Freq,
            method = "logistic", control = list(reltol = 1e-15))
  cat("## hous type order=freq", cn, "intercepts", m$zeta, "\n"); print(-coef(m))
  p <- predict(m, data.frame(Type = c("Apartment", "Atrium")), type = "probs")
  cat("## hous type order=freq", cn, "P | Apartment", p[1, ], "P | Atrium", p[2, ], "\n")
}
