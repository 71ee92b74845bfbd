# Expected values of the post-fitting statements on a logistic fit with
# CLASS effects and a covariate (tests/programs/postfit/pfdata.csv): every
# quantity is a linear combination of coef() with its variance from vcov(),
# built in R's own parameterization (treatment contrasts), so the values do
# not depend on the coding the procedure uses. LS-means average the linear
# predictor over the levels of the other CLASS effect with x at its mean.
# The data were made once with:
#   set.seed(31); n <- 120; a <- sample(c("lo","mid","hi"), n, TRUE)
#   b <- sample(c("p","q"), n, TRUE); x <- round(rnorm(n, 2, 1), 2)
#   eta <- -0.5 + 0.8*(a=="mid") - 0.6*(a=="hi") + 0.7*(b=="q") + 0.4*x - 0.5*(a=="mid")*(b=="q")
#   y <- rbinom(n, 1, plogis(eta))
d <- read.csv("tests/programs/postfit/pfdata.csv")
d$a <- factor(d$a); d$b <- factor(d$b)
fit <- glm(y ~ a + b + x, family = binomial, data = d, control = glm.control(epsilon = 1e-15, maxit = 100))
b <- coef(fit); V <- vcov(fit)
row <- function(a, bb, x) {
  nd <- data.frame(a = factor(a, levels(d$a)), b = factor(bb, levels(d$b)), x = x, y = 0)
  drop(model.matrix(terms(fit), nd))
}
show <- function(name, L, alpha = 0.05) {
  est <- sum(L * b); se <- sqrt(drop(t(L) %*% V %*% L)); z <- est / se
  q <- qnorm(1 - alpha / 2)
  cat(sprintf("%-14s est=%.15g se=%.15g z=%.15g p=%.15g lo=%.15g up=%.15g mu=%.15g semu=%.15g\n", name, est, se, z,
              2 * pnorm(-abs(z)), est - q * se, est + q * se, plogis(est), dlogis(est) * se))
}
mx <- mean(d$x)
ls_a <- lapply(levels(d$a), function(l) (row(l, "p", mx) + row(l, "q", mx)) / 2)
ls_b <- lapply(levels(d$b), function(l) Reduce(`+`, lapply(levels(d$a), function(k) row(k, l, mx))) / 3)
names(ls_a) <- levels(d$a); names(ls_b) <- levels(d$b)
for (l in levels(d$a)) show(paste0("lsm a=", l), ls_a[[l]])
for (l in levels(d$b)) show(paste0("lsm b=", l), ls_b[[l]])
show("diff hi-lo", ls_a$hi - ls_a$lo); show("diff hi-mid", ls_a$hi - ls_a$mid); show("diff lo-mid", ls_a$lo - ls_a$mid)
show("diff p-q", ls_b$p - ls_b$q)
# ESTIMATE rows: hi - lo; the linear predictor at a=mid, b=p, x=2; p - q.
show("est hi-lo", row("hi", "p", 0) - row("lo", "p", 0))
show("est at x=2", row("mid", "p", 2))
show("est p-q", row("hi", "p", 0) - row("hi", "q", 0))
# Bonferroni over the two rows of the second ESTIMATE statement.
L1 <- row("mid", "p", 2); L2 <- row("hi", "p", 0) - row("hi", "q", 0)
for (L in list(L1, L2)) {
  est <- sum(L * b); se <- sqrt(drop(t(L) %*% V %*% L)); q <- qnorm(1 - 0.05 / 4)
  cat(sprintf("adj p=%.15g adjlo=%.15g adjup=%.15g\n", min(1, 2 * 2 * pnorm(-abs(est / se))), est - q * se, est + q * se))
}
cat(sprintf("exp(hi-lo)=%.15g\n", exp(sum((row("hi", "p", 0) - row("lo", "p", 0)) * b))))
# LSMEANS a / AT x=1.5.
for (l in levels(d$a)) show(paste0("lsm a=", l, " x=1.5"), (row(l, "p", 1.5) + row(l, "q", 1.5)) / 2)
# LSMESTIMATE a 'hi+lo vs mid' 1 1 -2 / DIVISOR=2.
show("lsme hi+lo-mid", (ls_a$hi + ls_a$lo - 2 * ls_a$mid) / 2)

# The interaction model: LS-means of a*b (x at its mean) and the slices by b:
# the Wald chi-square that the three LS-means of a are equal within a level of b.
fi <- glm(y ~ a * b + x, family = binomial, data = d, control = glm.control(epsilon = 1e-15, maxit = 100))
bi <- coef(fi); Vi <- vcov(fi)
rowi <- function(a, bb, x) {
  nd <- data.frame(a = factor(a, levels(d$a)), b = factor(bb, levels(d$b)), x = x, y = 0)
  drop(model.matrix(terms(fi), nd))
}
for (bb in levels(d$b)) for (l in levels(d$a)) {
  L <- rowi(l, bb, mx)
  cat(sprintf("lsm a*b %s %s est=%.15g se=%.15g\n", l, bb, sum(L * bi), sqrt(drop(t(L) %*% Vi %*% L))))
}
for (bb in levels(d$b)) {
  L <- rbind(rowi("hi", bb, mx) - rowi("lo", bb, mx), rowi("lo", bb, mx) - rowi("mid", bb, mx))
  est <- L %*% bi
  chi <- drop(t(est) %*% solve(L %*% Vi %*% t(L)) %*% est)
  cat(sprintf("slice b=%s chisq=%.15g df=2 p=%.15g\n", bb, chi, pchisq(chi, 2, lower.tail = FALSE)))
}
