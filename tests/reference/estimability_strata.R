# Conditional (STRATA) fits with an empty interaction cell or a level
# without used rows: the estimable quantities that
# tests/programs/test_estimability_strata.cpp compares with, from
# survival::clogit. A model with an empty cell is fitted with one column
# per observed cell, so that every estimable quantity is a difference of
# cells. Run from tests/programs/data:
#   Rscript ../../reference/estimability_strata.R
library(survival)
wald <- function(fit, l) {
  b <- coef(fit); v <- vcov(fit)
  keep <- !is.na(b)  # an aliased coefficient is NA
  if (nrow(v) == length(b)) v <- v[keep, keep, drop = FALSE]
  b <- b[keep]
  l <- l[names(b)]; l[is.na(l)] <- 0
  est <- sum(l * b); se <- sqrt(drop(t(l) %*% v %*% l))
  c(estimate = est, se = se, or = exp(est), lower = exp(est - qnorm(0.975) * se), upper = exp(est + qnorm(0.975) * se))
}
joint <- function(fit, L) {
  b <- coef(fit); v <- vcov(fit)
  L <- L[, names(b), drop = FALSE]; d <- L %*% b
  drop(t(d) %*% solve(L %*% v %*% t(L)) %*% d)
}
cells <- function(fit, a, b) { l <- setNames(rep(0, length(coef(fit))), names(coef(fit)))
  if (!is.null(a)) l[a] <- 1; if (!is.null(b)) l[b] <- l[b] - 1; l }
show <- function(label, x) cat(sprintf("%-28s %s\n", label, paste(sprintf("%.10g", x), collapse = " ")))

# inf2.csv: infert, the cell spont=2 x induced=2 (s2, two) is empty.
d <- read.csv("inf2.csv")
d$cell <- factor(paste0(d$spc, d$indc), levels = c("s0none", "s0one", "s0two", "s1none", "s1one", "s1two", "s2none", "s2one"))
f <- clogit(case ~ cell + strata(stratum), data = d, method = "exact", control = coxph.control(eps = 1e-12, toler.chol = 1e-14))
nm <- function(x) if (x == "s0none") NULL else paste0("cell", x)
show("inf2 none vs one at s1", wald(f, cells(f, nm("s1none"), nm("s1one"))))
show("inf2 none vs two at s0", wald(f, cells(f, nm("s0none"), nm("s0two"))))
show("inf2 s0 none - s0 one", wald(f, cells(f, NULL, nm("s0one"))))
show("inf2 s0 none - s2 one", wald(f, cells(f, nm("s0none"), nm("s2one"))))
L <- rbind(cells(f, nm("s0none"), nm("s1none")), cells(f, nm("s1none"), nm("s2none")))
show("inf2 slice indc=none", joint(f, L))
# The slice indc=two holds the empty cell s2 two: its estimable part is s0 two = s1 two.
show("inf2 slice indc=two", joint(f, rbind(cells(f, nm("s0two"), nm("s1two")))))

# inf.csv: no empty cell; differences of the indc LS-means.
d <- read.csv("inf.csv")
d$indc <- factor(d$indc)
f <- clogit(case ~ spont + indc + strata(stratum), data = d, method = "exact", control = coxph.control(eps = 1e-12, toler.chol = 1e-14))
show("inf none - one", wald(f, c(indcone = -1)))
show("inf none - two", wald(f, c(indctwo = -1)))
show("inf one - two", wald(f, c(indcone = 1, indctwo = -1)))

# cs3s.csv: the cell c=r, s=1 is empty.
d <- read.csv("cs3s.csv")
d$cell <- factor(paste0(d$c, d$s), levels = c("p0", "p1", "q0", "q1", "r0"))
f <- clogit(y ~ cell + strata(st), data = d, method = "exact", control = coxph.control(eps = 1e-12, toler.chol = 1e-14))
nm <- function(x) if (x == "p0") NULL else paste0("cell", x)
show("cs3s c p vs r at s=0", wald(f, cells(f, nm("p0"), nm("r0"))))
show("cs3s c q vs r at s=0", wald(f, cells(f, nm("q0"), nm("r0"))))
show("cs3s s 0 vs 1 at c=q", wald(f, cells(f, nm("q0"), nm("q1"))))
show("cs3s p,0 - r,0", wald(f, cells(f, nm("p0"), nm("r0"))))
L <- rbind(cells(f, nm("p0"), nm("q0")), cells(f, nm("q0"), nm("r0")))
show("cs3s slice s=0", joint(f, L))
# The slice s=1 holds the empty cell r1: its estimable part is p1 = q1.
show("cs3s slice s=1", joint(f, rbind(cells(f, nm("p1"), nm("q1")))))

# cs3f.csv: every c=r row has frequency 0.
d <- read.csv("cs3f.csv")
d <- d[d$f > 0, ]
d$c <- factor(d$c)
f <- clogit(y ~ c + s + strata(st), data = d, method = "exact", control = coxph.control(eps = 1e-12, toler.chol = 1e-14))
show("cs3f c p vs q", wald(f, c(cq = -1)))

# inf.csv with g (stratum <= 40 or not), constant within every stratum: the
# conditional likelihood does not determine g's main effect, only how the
# indc differences change with g.
d <- read.csv("inf.csv")
d$indc <- factor(d$indc)
d$g2 <- as.numeric(d$g == 2)
f <- clogit(case ~ indc + indc:g2 + strata(stratum), data = d, method = "exact",
            control = coxph.control(eps = 1e-12, toler.chol = 1e-14))
print(coef(f))
show("inf g: none vs one at g=1", wald(f, c(indcone = -1)))
show("inf g: none vs two at g=1", wald(f, c(indctwo = -1)))

# inf2_by_g.csv (inf2.csv sorted by g) and inf2g1.csv (its rows with g = 1):
# in each group the cells s1two and s2one are separated (every informative
# stratum puts their subjects on one side), their estimates infinite; the
# other comparisons are finite. The Wald chi-square of the whole model is
# that of the interaction model, with the design's full rank (7 columns).
for (g in 1:2) {
  d <- read.csv("inf2_by_g.csv"); d <- d[d$g == g, ]
  d$cell <- factor(paste0(d$spc, d$indc), levels = c("s0none", "s0one", "s0two", "s1none", "s1one", "s1two", "s2none", "s2one"))
  f <- suppressWarnings(clogit(case ~ cell + strata(stratum), data = d, method = "exact"))
  show(paste0("inf2 g=", g, " s0 none vs one"), wald(f, cells(f, NULL, "cells0one")))
  show(paste0("inf2 g=", g, " s0 one vs none"), wald(f, cells(f, "cells0one", NULL)))
  d$spc <- factor(d$spc); d$indc <- factor(d$indc)
  f <- suppressWarnings(clogit(case ~ spc * indc + strata(stratum), data = d, method = "exact"))
  show(paste0("inf2 g=", g, " Wald, DF"), c(f$wald.test, sum(!is.na(coef(f)))))
}

# lby_g1.csv: the cell ecog=e2, sex=f has no response; every e2, m subject is
# an event (separated). Cells beside age.
d <- read.csv("lby_g1.csv", na.strings = "."); d <- d[!is.na(d$deade), ]
d$cell <- factor(paste0(d$ecog, d$sex), levels = c("e0f", "e0m", "e1f", "e1m", "e2m"))
f <- suppressWarnings(clogit(deade ~ cell + age + strata(inst), data = d, method = "exact"))
show("lby e0 f - e0 m", wald(f, cells(f, NULL, "celle0m")))
show("lby e0 f - e1 f", wald(f, cells(f, NULL, "celle1f")))
show("lby e1 f - e1 m", wald(f, cells(f, "celle1f", "celle1m")))
d$ecog <- factor(d$ecog); d$sex <- factor(d$sex)
f <- suppressWarnings(clogit(deade ~ ecog * sex + age + strata(inst), data = d, method = "exact"))
show("lby Wald, DF", c(f$wald.test, sum(!is.na(coef(f)))))

# inf.csv, g constant within every stratum, the final model of a forward
# selection that keeps g, indc, g*indc (included) and spont: g's main
# effect is not determined.
d <- read.csv("inf.csv")
d$indc <- factor(d$indc)
d$g2 <- as.numeric(d$g == 2)
f <- clogit(case ~ indc + indc:g2 + spont + strata(stratum), data = d, method = "exact",
            control = coxph.control(eps = 1e-12, toler.chol = 1e-14))
show("inf g spont: spont Wald", (coef(f)["spont"] / sqrt(vcov(f)["spont", "spont"]))^2)
show("inf g spont: none vs one at g=1", wald(f, c(indcone = -1)))
show("inf g spont: none vs one at g=2", wald(f, c(indcone = -1, "indcnone:g2" = 1, "indcone:g2" = -1)))
