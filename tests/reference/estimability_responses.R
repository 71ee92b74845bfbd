# Reference values of tests/programs/test_estimability_responses.cpp: fits on
# the rows each model uses, with the columns of empty cells and levels left
# out (they are zero or aliased on those rows). Run from tests/programs/data.
library(nnet); library(VGAM)
options(digits = 12)

# tiny_emptycell.csv: cell a=1, b=1 has no row with a response.
t <- read.csv("tiny_emptycell.csv", na.strings = c("", ".")); names(t) <- tolower(names(t)); t <- t[!is.na(t$y), ]
t$a <- factor(t$a); t$b <- factor(t$b)
X <- model.matrix(~ a * b + x, t)[, -1]; X <- X[, colSums(abs(X)) > 0]
ux <- X[, "x"]; Xo <- X[, colnames(X) != "x"]
us <- vglm(ordered(y) ~ Xo + ux, cumulative(parallel = FALSE ~ ux, reverse = FALSE), data = t,
           control = vglm.control(epsilon = 1e-14, maxit = 100))
pc <- vglm(ordered(y) ~ X, cumulative(parallel = TRUE, reverse = FALSE), data = t,
           control = vglm.control(epsilon = 1e-14, maxit = 100))
cat("tiny cumulative P(y=1) at row 1 (a=0,b=0,x=1):", fitted(pc)[1, 1], "\n")
cat("tiny unequal slopes (x) P(y=1) at row 1:", fitted(us)[1, 1], "\n")
gm <- multinom(factor(y) ~ X, data = t, trace = FALSE, reltol = 1e-14, maxit = 1000)
cat("tiny glogit P(y=1) at row 1:", predict(gm, type = "probs")[1, 1], "\n")

# bwg.csv: every black row has FREQ 0.
g <- read.csv("bwg.csv", na.strings = c("", ".")); g <- g[g$fq > 0, ]; g$race <- factor(g$race)
m <- glm(low ~ race + lwt, binomial, g)
nd <- data.frame(race = c("other", "white"), lwt = mean(g$lwt))
cat("bwg LS-means other, white:", predict(m, nd), "\n")
b <- coef(m); V <- vcov(m) # levels other (reference), white
d <- -b["racewhite"]; se <- sqrt(V["racewhite", "racewhite"])
cat("bwg other - white:", d, se, "\n")
library(brglm2) # FIRTH: the bias-reducing (Jeffreys-penalized) fit
mf <- glm(low ~ race + lwt, binomial, g, method = "brglmFit", type = "AS_mean", epsilon = 1e-12)
cat("bwg FIRTH LS-means other, white:", predict(mf, nd), "\n")

# bwe.csv: no smokers among race 'other'; bwnew.csv row 1 (white, 0, lwt 158).
e <- read.csv("bwe.csv", na.strings = c("", ".")); e$race <- factor(e$race); e$smoke <- factor(e$smoke)
Xe <- model.matrix(~ race * smoke + lwt, e)[, -1]; Xe <- Xe[, colSums(abs(Xe)) > 0]
ge <- multinom(factor(bwtc) ~ Xe, data = e, trace = FALSE, reltol = 1e-14, maxit = 1000)
n <- read.csv("bwnew.csv", na.strings = c("", ".")); n$race <- factor(n$race, levels(e$race)); n$smoke <- factor(n$smoke, levels(e$smoke))
Xn <- model.matrix(~ race * smoke + lwt, n)[, colnames(model.matrix(~ race * smoke + lwt, e))][, -1]
Xn <- Xn[, colnames(Xe), drop = FALSE]
eta <- cbind(0, cbind(1, Xn) %*% t(coef(ge)))
pr <- exp(eta) / rowSums(exp(eta))
cat("bwe glogit P_1 P_2 P_3 at bwnew row 1:", pr[1, ], "\n")

# bwmm.csv: every row has two members of mm(race r2).
w <- read.csv("bwmm.csv", na.strings = c("", "."))
lv <- sort(unique(c(w$race, w$r2)))
M <- sapply(lv, function(l) (w$race == l) + (w$r2 == l))
mm <- glm(w$low ~ M + w$lwt, binomial)
cat("bwmm aliased:", names(which(is.na(coef(mm)))), " lwt odds ratio:", exp(coef(mm)["w$lwt"]), "\n")
