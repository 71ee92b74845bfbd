# Reference values of the Hosmer-Lemeshow tests (tests/assessment), computed
# by the partition rule of the test: records sorted by key, keys within
# HLTEPS (1e-6) of the first key of their run pooled, groups of target size
# N = floor(T + 0.5) with T = floor(n + 0.5) / 10, a record starting a new
# group when the group holds N or more or when half the record would take
# it past N, and a last group of at most floor(T / 2) merged into the one
# before. Run from this folder:
#   Rscript hosmer_lemeshow_reference.R > hosmer_lemeshow_reference.out
suppressMessages(library(MASS))
options(digits = 12)

source("hosmer_lemeshow_partition.R")

report <- function(p, binary, u = 1) {
  tot <- rowSums(p$obs)
  if (binary) {
    pm <- p$psum / tot
    ee <- tot * pm
    chisq <- sum((p$obs[, 1] - ee)^2 / (ee * (1 - pm)))
    df <- nrow(p$obs) - 2
    for (i in seq_along(tot))
      cat(sprintf("group %d total %g events %g expected %.12g nonevents %g expected %.12g\n", i, tot[i],
                  p$obs[i, 1], ee[i], p$obs[i, 2], tot[i] - ee[i]))
  } else {
    chisq <- sum((p$obs - p$ex)^2 / p$ex)
    df <- u * (nrow(p$obs) - 2) + u - 1
    for (i in seq_along(tot))
      cat(sprintf("group %d total %g obs %s exp %s\n", i, tot[i], paste(p$obs[i, ], collapse = " "),
                  paste(sprintf("%.12g", p$ex[i, ]), collapse = " ")))
  }
  cat(sprintf("chisq %.12g df %d p %.12g groups %d\n", chisq, df, pchisq(chisq, df, lower.tail = FALSE), nrow(p$obs)))
}

# ---- binary: low birth weight (event low = 0) ----------------------------------
bw <- read.csv("../../examples/birthwt.csv")
bw$race <- factor(bw$race, levels = c("white", "black", "other"))
contrasts(bw$race) <- contr.sum(3)
fit <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw,
           control = glm.control(epsilon = 1e-14, maxit = 100))
pe <- 1 - fitted(fit)
cat("## birthwt\n")
report(partition(pe, cbind(bw$low == 0, bw$low == 1) + 0), TRUE)

# ---- events/trials: beetles ------------------------------------------------------
beetles <- read.csv("../../examples/beetles.csv")
fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = beetles,
           control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## beetles\n")
report(partition(fitted(fit), cbind(beetles$killed, beetles$n - beetles$killed)), TRUE)

# ---- ordinal: housing, key = sum of (level number) x probability ---------------
housing <- read.csv("../../examples/housing.csv")
for (v in c("Sat", "Infl", "Type", "Cont")) housing[[v]] <- factor(housing[[v]], levels = unique(housing[[v]]))
fit <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, control = list(reltol = 1e-15, maxit = 1000))
pr <- predict(fit, newdata = housing, type = "probs")
key <- as.vector(pr %*% 1:3)
obs <- outer(as.integer(housing$Sat), 1:3, "==") * housing$Freq
cat("## housing\n")
report(partition(key, obs, pr * housing$Freq), FALSE, u = 2)

# ---- models with a linear predictor per response function (housing) -------
# Probabilities from VGAM fits: the cumulative logit with slopes given by
# values (Infl's columns (1, 0.5) and (1, 2), Cont's (1, 2.5)), the
# adjacent-category logit, the continuation-ratio logit with the same values
# and the generalized logit (key 1 - P(High), High its reference level).
suppressMessages(library(VGAM))
X <- model.matrix(~ Infl + Type + Cont, housing)[, -1]
d <- data.frame(X); names(d) <- c("i1", "i2", "t1", "t2", "t3", "c1")
d$Sat <- housing$Sat; d$Freq <- housing$Freq
values <- cbind(c(1, 0.5), c(1, 2), c(1, 1), c(1, 1), c(1, 1), c(1, 2.5))
cons <- list("(Intercept)" = diag(2))
for (j in 1:6) cons[[names(d)[j]]] <- cbind(values[, j])
ctl <- vglm.control(epsilon = 1e-15, maxit = 200)
links <- list(
  "housing slope values" = vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, cumulative(parallel = FALSE), weights = Freq,
                                data = d, constraints = cons, control = ctl),
  "housing alogit" = vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, acat(reverse = TRUE, parallel = TRUE), weights = Freq,
                          data = d, control = ctl),
  "housing crlogit values" = vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, sratio(parallel = FALSE), weights = Freq,
                                  data = d, constraints = cons, control = ctl),
  "housing glogit" = vglm(Sat ~ i1 + i2 + t1 + t2 + t3 + c1, multinomial(refLevel = 3), weights = Freq,
                          data = d, control = ctl))
for (name in names(links)) {
  pr <- predict(links[[name]], newdata = d, type = "response")
  key <- if (name == "housing glogit") 1 - pr[, 3] else as.vector(pr %*% 1:3)
  cat("##", name, "\n")
  p <- partition(key, obs, pr * housing$Freq)
  if (name == "housing glogit") {
    # The generalized logit's response functions are not ordered: no u - 1.
    chisq <- sum((p$obs - p$ex)^2 / p$ex); df <- 2 * (nrow(p$obs) - 2)
    cat(sprintf("chisq %.12g df %d p %.12g groups %d\n", chisq, df, pchisq(chisq, df, lower.tail = FALSE), nrow(p$obs)))
  } else {
    report(p, FALSE, u = 2)
  }
}

# ---- GOF alone: the number of groups from the sample size ------------------------
# 2000 observations (written to ../assessment/hl_gof.csv): G = max(10, m),
# m = min(floor(events / 2), floor(nonevents / 2), floor(8 (n / 1000)^2 + 2)).
set.seed(20261215)
x <- round(rnorm(2000), 3)
y <- rbinom(2000, 1, plogis(0.1 + 0.9 * x))
write.csv(data.frame(y = y, x = x), "../assessment/hl_gof.csv", row.names = FALSE, quote = FALSE)
fit <- glm(y ~ x, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
n <- length(y)
G <- max(10, min(floor(sum(y) / 2), floor(sum(1 - y) / 2), floor(8 * (n / 1000)^2 + 2)))
cat("## gof alone\n")
cat(sprintf("events %d nonevents %d G %d\n", sum(y), sum(1 - y), G))
p <- partition(fitted(fit), cbind(y, 1 - y), G = G)
report(p, TRUE)
