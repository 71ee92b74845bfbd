# CONTRAST rows that repeat a term (tests/hypotheses/contrast_repeats.vrel):
# the row holds the last values given for the term; ESTIMATE sums them.
# Binary logit of low on tests/hypotheses/birthwt_by.csv, race coded against
# its last level (white). Run from the repository root.
options(digits = 12)
d <- read.csv("tests/hypotheses/birthwt_by.csv")
d$race <- relevel(factor(d$race), ref = "white")
row <- function(f, l) {
  b <- coef(f); V <- vcov(f); l <- l[names(b)]
  e <- sum(l * b); s <- sqrt(as.numeric(t(l) %*% V %*% l))
  c(estimate = e, stderr = s, chisq = (e / s)^2)
}
f <- glm(low ~ age + lwt + race + smoke, binomial, d, control = glm.control(epsilon = 1e-14, maxit = 100))
z <- setNames(rep(0, 6), names(coef(f)))
l <- function(...) { v <- z; a <- list(...); v[names(a)] <- unlist(a); v }
cat("## class: race 0 1 (other)\n"); print(row(f, l(raceother = 1)))
cat("## constructed: cl 0 1 (lwt)\n"); print(row(f, l(lwt = 1)))
cat("## mixed: race black + 2 smoke\n"); print(row(f, l(raceblack = 1, smoke = 2)))
cat("## estimate sum: race black + 3 smoke\n"); print(row(f, l(raceblack = 1, smoke = 3)))
b <- coef(f)[c("raceblack", "raceother")]; V <- vcov(f)[names(b), names(b)]
cat("## rows: race, 2 DF", as.numeric(t(b) %*% solve(V, b)), "\n")
for (g in 1:2) {
  h <- glm(low ~ age + race + smoke, binomial, d[d$grp == g, ], control = glm.control(epsilon = 1e-14, maxit = 100))
  cat("## by grp", g, ": race 0 1 (other)\n"); print(row(h, setNames(c(0, 0, 0, 1, 0), names(coef(h)))))
}
