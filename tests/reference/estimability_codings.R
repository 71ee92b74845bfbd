# Reference values of the empty-cell estimability test (tests/programs/estimability_codings.vrel):
# cs3.csv, y ~ c*s with the cell (r, s=1) empty, so R's coefficient cr:s1 is NA.
# Every quantity below is a function of the five observed cells; the empty
# cell's quantities are not estimable.
d <- read.csv("tests/programs/data/cs3.csv")
d$c <- factor(d$c); d$s <- factor(d$s)
m <- glm(y ~ c * s, binomial, data = d, control = glm.control(epsilon = 1e-14, maxit = 50))
print(coef(m))
b <- coef(m)[!is.na(coef(m))]; V <- vcov(m)[names(b), names(b)]
# Cell logits by L over the estimated coefficients (Intercept, cq, cr, s1, cq:s1).
cell <- function(cl, sl) {
  L <- c(1, cl == "q", cl == "r", sl == "1", cl == "q" && sl == "1")
  L
}
est <- function(L) c(est = sum(L * b), se = sqrt(drop(t(L) %*% V %*% L)))
cells <- list(p0 = cell("p", "0"), p1 = cell("p", "1"), q0 = cell("q", "0"), q1 = cell("q", "1"), r0 = cell("r", "0"))
cat("LS-means c*s\n"); for (k in names(cells)) print(c(k, format(est(cells[[k]]), digits = 12)))
lp <- (cells$p0 + cells$p1) / 2; lq <- (cells$q0 + cells$q1) / 2
cat("LS-means c\n"); print(format(est(lp), digits = 12)); print(format(est(lq), digits = 12))
cat("diff p-q\n"); print(format(est(lp - lq), digits = 12))
cat("LSMESTIMATE q-p\n"); print(format(est(lq - lp), digits = 12))
wald <- function(Lm) { Lm <- rbind(Lm); e <- Lm %*% b; drop(t(e) %*% solve(Lm %*% V %*% t(Lm)) %*% e) }
x2 <- wald(rbind(cells$p0 - cells$q0, cells$q0 - cells$r0))
cat("slice s=0\n"); print(format(c(x2, pchisq(x2, 2, lower.tail = FALSE)), digits = 12))
# The slice s=1 holds the empty cell r1: its estimable part is p1 = q1.
x1 <- wald(cells$p1 - cells$q1)
cat("slice s=1\n"); print(format(c(x1, pchisq(x1, 1, lower.tail = FALSE)), digits = 12))
cat("simple diffs\n")
for (pr in list(c("p0", "q0"), c("p0", "r0"), c("q0", "r0"), c("p1", "q1")))
  print(c(pr, format(est(cells[[pr[1]]] - cells[[pr[2]]]), digits = 12)))
ci <- function(L) { e <- est(L); exp(c(e[1], e[1] - qnorm(0.975) * e[2], e[1] + qnorm(0.975) * e[2])) }
cat("OR s 0 vs 1 at c=p, q\n")
print(format(ci(cells$p0 - cells$p1), digits = 12)); print(format(ci(cells$q0 - cells$q1), digits = 12))
cat("OR c p vs r, q vs r at s=0\n")
print(format(ci(cells$p0 - cells$r0), digits = 12)); print(format(ci(cells$q0 - cells$r0), digits = 12))
cat("effect plot: cell probabilities with Wald limits on the logit scale\n")
for (k in names(cells)) { e <- est(cells[[k]]); print(c(k, format(plogis(c(e[1], e[1] - qnorm(0.975) * e[2], e[1] + qnorm(0.975) * e[2])), digits = 12))) }
cat("ESTIMATE q0\n"); print(format(est(cells$q0), digits = 12))
cat("CONTRAST p0-q0\n"); x <- wald(cells$p0 - cells$q0); print(format(c(x, pchisq(x, 1, lower.tail = FALSE)), digits = 12))
