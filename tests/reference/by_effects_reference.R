# Constructed effects fitted per BY group: a collection effect (x and the
# reference-coded a) and a multimember effect, each group fitted apart.
# Run: Rscript tests/reference/by_effects_reference.R > tests/reference/by_effects_reference.out
library(MASS)
options(digits = 15)
d <- read.csv("tests/programs/data/by_collection.csv")
g1 <- d[d$grp == 1, ]
g1$ap <- as.numeric(g1$a == "p"); g1$aq <- as.numeric(g1$a == "q")
f1 <- polr(factor(y) ~ x + ap + aq, data = g1, method = "logistic", control = list(reltol = 1e-15, maxit = 10000))
cat("collection group 1 intercepts", f1$zeta, "\n")
cat("collection group 1 slopes (y <= k is modelled: sign reversed)", -coef(f1), "\n")
g2 <- d[d$grp == 2, ]
g2$ap <- as.numeric(g2$a == "p")
f2 <- glm(I(y == 2) ~ x + ap, family = binomial, data = g2)
cat("collection group 2", coef(f2), "\n")
m <- read.csv("tests/programs/data/by_multimember.csv")
mm <- function(v) as.numeric(m$m1 == v) + as.numeric(m$m2 == v)
m$A <- mm("a"); m$B <- mm("b"); m$C <- mm("c")
h1 <- glm(I(y == 1) ~ A + B + C + x, family = binomial, data = m[m$grp == 1, ])
cat("multimember group 1", coef(h1), "\n")
h2 <- glm(I(y == 1) ~ A + B + x, family = binomial, data = m[m$grp == 2, ])
cat("multimember group 2", coef(h2), "\n")
# A lag effect per BY group: ids 1-8 repeat in both groups. The column of a
# level is 1 when the id's state one period earlier is that level (0 in
# period 1); reference coding against the group's last level.
p <- read.csv("tests/programs/data/by_panel.csv")
for (g in 1:2) {
  q <- p[p$grp == g, ]
  prev <- sapply(seq_len(nrow(q)), function(i) {
    k <- which(q$id == q$id[i] & q$time == q$time[i] - 1)
    if (length(k) == 1) q$state[k] else NA
  })
  lv <- sort(unique(q$state))
  X <- sapply(lv[-length(lv)], function(l) ifelse(is.na(prev), 0, as.numeric(prev == l)))
  f <- glm(q$y ~ X, family = binomial, control = glm.control(epsilon = 1e-14))
  cat("lag group", g, coef(f), "\n")
}
