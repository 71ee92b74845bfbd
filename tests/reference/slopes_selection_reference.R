# Proportional-odds fits of the end models of tests/programs/slopes_selection.vrel
# (INCLUDE=/START=EQUALSLOPES). MASS::polr models logit P(o <= j) = zeta_j - x b;
# this system writes alpha_j + x beta, so beta = -b. Run from the repository root.
library(MASS)
d1 <- read.csv("tests/programs/data/slopes_select_d1.csv")
bw3 <- read.csv("tests/programs/data/slopes_select_bw3.csv")
show <- function(tag, f) {
  cat("##", tag, "intercepts", format(f$zeta, digits = 10), "slopes", format(-coef(f), digits = 10), "\n")
}
show("d1 o ~ x + z", polr(factor(o) ~ x + z, d1, control = list(reltol = 1e-14)))
show("d1 o ~ z", polr(factor(o) ~ z, d1, control = list(reltol = 1e-14)))
show("bw3 o ~ lwt + smoke + ht", polr(factor(o) ~ lwt + smoke + ht, bw3, control = list(reltol = 1e-14)))
# tests/programs/slopes_odds_ratios.vrel: the proportional-odds fit of o on
# lwt and age (the equal-slopes copy of age alone); odds ratios exp(beta).
f <- polr(factor(o) ~ lwt + age, bw3, control = list(reltol = 1e-14))
cat("## bw3 o ~ lwt + age odds ratios", format(exp(-coef(f)), digits = 10),
    "Wald limits age", format(exp(-coef(f)["age"] + c(1, -1) * qnorm(0.975) * sqrt(vcov(f)["age", "age"])), digits = 10), "\n")
