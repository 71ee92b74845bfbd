# Effect selection on models with an empty interaction cell: the Wald tests
# of the part of each hypothesis the fit determines, for the models the
# selection passes through. tests/programs/test_selection_estimable.cpp
# compares with these values. Run from tests/programs/data (which holds
# cars_cell.csv and lung_cell.csv, written by joint_tests_estimable.R):
#   Rscript ../../reference/selection_estimable_part.R
library(survival)
d <- read.csv("cars_cell.csv", na.strings = "."); d <- d[!is.na(d$mane), ]
l <- read.csv("lung_cell.csv", na.strings = ".")
show <- function(label, x) cat(sprintf("%-44s %s\n", label, paste(sprintf("%.10g", x), collapse = " ")))
wald <- function(b, V, L) {  # the Wald test of L b = 0 on the rank of L V L'
  M <- L %*% V %*% t(L); e <- eigen(M, symmetric = TRUE); k <- e$values > 1e-9 * max(e$values)
  Mi <- e$vectors[, k, drop = FALSE] %*% diag(1 / e$values[k], sum(k)) %*% t(e$vectors[, k, drop = FALSE])
  est <- L %*% b; x <- as.numeric(t(est) %*% Mi %*% est)
  c(x, sum(k), pchisq(x, sum(k), lower.tail = FALSE))  # chi-square, DF, p-value
}
pick <- function(fit, names) { L <- matrix(0, length(names), length(coef(fit)))
  for (i in seq_along(names)) L[i, which(names(coef(fit)) == names[i])] <- 1; L }
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
# The full model, one column per observed cell: the interaction's estimable
# part (1 DF) and REF's drv at orig=usa (2 DF).
d$cell <- factor(paste(d$drv, d$orig))
m <- glm(mane ~ 0 + cell + hp, family = binomial, data = d, control = ctl)
ix <- function(s) which(names(coef(m)) == paste0("cell", s))
L <- matrix(0, 1, length(coef(m))); L[ix("4wd non")] <- 1; L[ix("front non")] <- -1; L[ix("4wd usa")] <- -1; L[ix("front usa")] <- 1
show("full: drv*orig", wald(coef(m), vcov(m), L))
L <- matrix(0, 2, length(coef(m))); L[1, ix("4wd usa")] <- 1; L[1, ix("rear usa")] <- -1; L[2, ix("front usa")] <- 1; L[2, ix("rear usa")] <- -1
show("full REF: drv (at usa)", wald(coef(m), vcov(m), L))
show("full: hp", wald(coef(m), vcov(m), pick(m, "hp")))
# HIERARCHY=MULTIPLE: drv*orig with the effects it contains, all five cells equal.
L <- matrix(0, 4, length(coef(m))); for (i in 1:4) { L[i, i] <- 1; L[i, 5] <- -1 }
show("full: drv*orig <= drv orig", wald(coef(m), vcov(m), L))
# EFFECT's drv: 4wd - front averaged over orig (rear x non is empty).
L <- matrix(0, 1, length(coef(m))); L[ix("4wd non")] <- .5; L[ix("4wd usa")] <- .5; L[ix("front non")] <- -.5; L[ix("front usa")] <- -.5
show("full EFFECT: drv", wald(coef(m), vcov(m), L))
# HIERARCHY=SINGLE, SLSTAY=0.05: after drv*orig, drv goes; {orig, hp} is left.
m2 <- glm(mane ~ drv + orig + hp, family = binomial, data = d, control = ctl)
show("drv orig hp: drv", wald(coef(m2), vcov(m2), pick(m2, c("drvfront", "drvrear"))))
m3 <- glm(mane ~ orig + hp, family = binomial, data = d, control = ctl)
show("orig hp: orig", wald(coef(m3), vcov(m3), pick(m3, "origusa")))
show("orig hp: hp", wald(coef(m3), vcov(m3), pick(m3, "hp")))
# HIERARCHY=NONE under REF: orig (0 DF) goes, then drv; {hp, drv*orig} with
# REF's interaction columns (4wd x non, front x non) is left.
d$i4n <- as.numeric(d$drv == "4wd" & d$orig == "non"); d$ifn <- as.numeric(d$drv == "front" & d$orig == "non")
m4 <- glm(mane ~ hp + i4n + ifn + drv, family = binomial, data = d, control = ctl)
show("hp drv*orig drv (REF): drv", wald(coef(m4), vcov(m4), pick(m4, c("drvfront", "drvrear"))))
m5 <- glm(mane ~ hp + i4n + ifn, family = binomial, data = d, control = ctl)
show("hp drv*orig (REF): drv*orig", wald(coef(m5), vcov(m5), pick(m5, c("i4n", "ifn"))))
show("hp drv*orig (REF): hp", wald(coef(m5), vcov(m5), pick(m5, "hp")))
# STRATA inst, age removed: ecog*sex's estimable part, from clogit on the cells.
l <- l[!is.na(l$deade), ]; l$cell <- factor(paste(l$ecog, l$sex))
k <- clogit(deade ~ cell + strata(inst), data = l, method = "exact")
b <- coef(k); L <- setNames(rep(0, length(b)), names(b))
L["celle0 m"] <- -1; L["celle1 f"] <- -1; L["celle1 m"] <- 1  # (e0 f - e0 m) - (e1 f - e1 m); e0 f is the reference
show("STRATA ecog sex ecog*sex: ecog*sex", wald(b, vcov(k), matrix(L, 1)))
# An exactly collinear set (infert_dup.csv: twice = 2 spontaneous + induced):
# the effect written last leaves for 0 DF; the refit is the model without it.
f <- read.csv("infert_dup.csv")
a <- glm(case ~ spontaneous + induced, family = binomial, data = f, control = ctl)
show("spontaneous induced: induced", wald(coef(a), vcov(a), pick(a, "induced")))
show("spontaneous induced: -2 log L", deviance(a))
b <- glm(case ~ twice + spontaneous, family = binomial, data = f, control = ctl)
show("twice spontaneous: spontaneous", wald(coef(b), vcov(b), pick(b, "spontaneous")))
show("twice spontaneous: -2 log L", deviance(b))
# With DETAILS and SLSTAY=0.99 nothing leaves after twice: the tables
# printed last are the estimates of the refit without it, ordinary and
# conditional on the strata (selection_collinear_details.vrel).
show("spontaneous induced: estimates", coef(a))
k <- clogit(case ~ spontaneous + induced + strata(stratum), data = f, method = "exact")
show("STRATA spontaneous induced: estimates", coef(k))
