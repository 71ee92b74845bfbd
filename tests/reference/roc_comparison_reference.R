# Reference values of the ROC statement tests (tests/assessment/roc.vrel):
# the areas of four curves of the low-birth-weight data (the full model, the
# sub-model age + lwt, smoke alone under a probit link, and the variable lwt
# itself as a predictor), each with the event low = 0, their DeLong standard
# errors and covariances from pROC, and the contrast test of every curve
# against the age + lwt curve (chi-square L a' (L V L')^-1 L a), with the
# single-row differences checked against pROC's roc.test. Run from this
# folder:
#   Rscript roc_comparison_reference.R > roc_comparison_reference.out
suppressMessages({library(pROC)})
options(digits = 12)

bw <- read.csv("../../examples/birthwt.csv")
bw$race <- factor(bw$race, levels = c("white", "black", "other"))
contrasts(bw$race) <- contr.sum(3)
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
full <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw, control = ctl)
sub <- glm(low ~ age + lwt, family = binomial, data = bw, control = ctl)
smk <- glm(low ~ smoke, family = binomial(link = "probit"), data = bw, control = ctl)
curve <- function(p) roc(bw$low, p, levels = c(1, 0), direction = "<", quiet = TRUE)
curves <- list(model = curve(1 - fitted(full)), agelwt = curve(1 - fitted(sub)),
               smoke = curve(1 - fitted(smk)), pred = curve(bw$lwt))
n <- length(curves)
V <- matrix(0, n, n)
for (i in 1:n) for (j in 1:n)
  V[i, j] <- if (i == j) var(curves[[i]], method = "delong") else cov(curves[[i]], curves[[j]], method = "delong")
a <- sapply(curves, function(r) as.numeric(auc(r)))
cat("## areas\n")
for (i in 1:n) cat(sprintf("%s area %.12g se %.12g\n", names(curves)[i], a[i], sqrt(V[i, i])))
cat("## covariance\n")
for (i in 1:n) cat(sprintf("%.12g ", V[i, 1:i]), "\n")
cat("## sub-model estimates\n")
cat(sprintf("%.12g ", -coef(sub)), "\n")
cat(sprintf("%.12g ", -coef(smk)), "\n")
# Contrasts: each curve minus the reference (agelwt, curve 2), in curve order.
L <- rbind(c(1, -1, 0, 0), c(0, -1, 1, 0), c(0, -1, 0, 1))
La <- L %*% a
LVL <- L %*% V %*% t(L)
chisq <- as.numeric(t(La) %*% solve(LVL) %*% La)
cat("## contrast\n")
cat(sprintf("chisq %.12g df 3 p %.12g\n", chisq, pchisq(chisq, 3, lower.tail = FALSE)))
cat("## estimates\n")
for (k in 1:3) {
  est <- La[k]; se <- sqrt(LVL[k, k])
  cat(sprintf("row %d estimate %.12g se %.12g chisq %.12g p %.12g\n", k, est, se, (est / se)^2,
              pchisq((est / se)^2, 1, lower.tail = FALSE)))
}
t1 <- roc.test(curves$model, curves$agelwt, method = "delong")
cat(sprintf("roc.test model-agelwt z %.12g p %.12g\n", t1$statistic, t1$p.value))

# ---- tests/assessment/roc_rules.vrel ----
# ROCCI alone: the area of low ~ age + lwt + smoke with its DeLong error, and
# the rank statistics from the pair counts (tau-a over N (N - 1) / 2 pairs).
pairs <- function(p) {
  ev <- p[bw$low == 0]; ne <- p[bw$low == 1]
  d <- outer(ev, ne, "-")
  c(concordant = sum(d > 0), discordant = sum(d < 0))
}
f3 <- glm(low ~ age + lwt + smoke, family = binomial, data = bw, control = ctl)
r3 <- curve(1 - fitted(f3))
k <- pairs(1 - fitted(f3)); N <- nrow(bw)
cat("## rocci\n")
cat(sprintf("area %.12g se %.12g gamma %.12g taua %.12g\n", as.numeric(auc(r3)), sqrt(var(r3, method = "delong")),
            (k[1] - k[2]) / (k[1] + k[2]), (k[1] - k[2]) / (N * (N - 1) / 2)))
# NOFIT with the curves age, lwt + smoke and smoke: adjacent pairs (two rows)
# and every pair's difference, limits at alpha = 0.1.
cv <- list(curve(1 - fitted(glm(low ~ age, family = binomial, data = bw, control = ctl))),
           curve(1 - fitted(glm(low ~ lwt + smoke, family = binomial, data = bw, control = ctl))),
           curve(1 - fitted(glm(low ~ smoke, family = binomial, data = bw, control = ctl))))
V3 <- matrix(0, 3, 3)
for (i in 1:3) for (j in 1:3) V3[i, j] <- if (i == j) var(cv[[i]], method = "delong") else cov(cv[[i]], cv[[j]], method = "delong")
a3 <- sapply(cv, function(r) as.numeric(auc(r)))
L3 <- rbind(c(1, -1, 0), c(0, 1, -1))
x2 <- as.numeric(t(L3 %*% a3) %*% solve(L3 %*% V3 %*% t(L3)) %*% (L3 %*% a3))
cat("## adjacent\n")
cat(sprintf("area %.12g se %.12g\n", a3, sqrt(diag(V3))))
cat(sprintf("chisq %.12g df 2 p %.12g\n", x2, pchisq(x2, 2, lower.tail = FALSE)))
for (pr in list(c(1, 2), c(1, 3), c(2, 3))) {
  i <- pr[1]; j <- pr[2]
  est <- a3[i] - a3[j]; se <- sqrt(V3[i, i] + V3[j, j] - 2 * V3[i, j])
  cat(sprintf("pair %d-%d estimate %.12g se %.12g lower %.12g upper %.12g p %.12g\n", i, j, est, se,
              est - qnorm(0.95) * se, est + qnorm(0.95) * se, pchisq((est / se)^2, 1, lower.tail = FALSE)))
}

# ---- tests/assessment/outroc_curves.vrel ----
# OUTROC= with ROC statements: the points of each curve, from the highest
# probability down without the (0, 0) corner: the model low ~ age + lwt +
# smoke, the sub-model age, and the variable lwt.
pts <- function(r) {
  co <- coords(r, "all", ret = c("threshold", "sensitivity", "specificity"), transpose = FALSE)
  co <- co[co$threshold != Inf, ]
  cat(sprintf("points %d sum_sens %.12g sum_1mspec %.12g\n", nrow(co), sum(co$sensitivity), sum(1 - co$specificity)))
}
cat("## outroc curves\n")
pts(r3)
pts(curve(1 - fitted(glm(low ~ age, family = binomial, data = bw, control = ctl))))
pts(curves$pred)

# ---- tests/assessment/roc_weighted.vrel ----
# ROCOPTIONS(WEIGHTED): every observation counts by its weight (age) in the
# pairs: area = sum over event/nonevent pairs of w_i w_j (1 when the event's
# probability is higher, 1/2 when tied) / (X W), X and W the weight totals;
# its variance the DeLong sum with the weights as frequencies,
# sum_i w_i (P_i - A)^2 / (X (X - 1)) over events plus the same over
# nonevents, P the weighted placement value. The model is the weighted glm.
wauc <- function(p, w, event) {
  pe <- p[event]; pn <- p[!event]; we <- w[event]; wn <- w[!event]
  X <- sum(we); W <- sum(wn)
  Pe <- sapply(seq_along(pe), function(i) sum(wn * ((pe[i] > pn) + 0.5 * (pe[i] == pn))) / W)
  Pn <- sapply(seq_along(pn), function(j) sum(we * ((pe > pn[j]) + 0.5 * (pe == pn[j]))) / X)
  A <- sum(we * Pe) / X
  c(A, sqrt(sum(we * (Pe - A)^2) / (X * (X - 1)) + sum(wn * (Pn - A)^2) / (W * (W - 1))))
}
bw$y <- 1 - bw$low
fw <- suppressWarnings(glm(y ~ lwt + smoke, family = binomial, data = bw, weights = age, control = ctl))
cat("## weighted\n")
cat(sprintf("model area %.12g se %.12g\n", wauc(fitted(fw), bw$age, bw$y == 1)[1], wauc(fitted(fw), bw$age, bw$y == 1)[2]))
cat(sprintf("lwt area %.12g se %.12g\n", wauc(bw$lwt, bw$age, bw$y == 1)[1], wauc(bw$lwt, bw$age, bw$y == 1)[2]))
