# Reference counts of the classification-table tests (tests/assessment):
# the one-step cross-validated event probabilities of the glm fit,
#   eta* = eta - v (y - p) w / (1 - v p q w),  v = x' vcov x,
# counted at each cutpoint (an observation is called an event when its
# probability is at least the cutpoint), with the percentages of the table.
# Run from this folder:
#   Rscript classification_reference.R > classification_reference.out
options(digits = 12)

table_rows <- function(prob, event, freq, cuts, prior = NULL) {
  for (k in seq_along(cuts)) {
    above <- prob >= cuts[k]
    E1 <- sum(freq[event & above]); E0 <- sum(freq[event & !above])
    N1 <- sum(freq[!event & above]); N0 <- sum(freq[!event & !above])
    s <- E1 / (E1 + E0); sp <- N0 / (N1 + N0)
    if (is.null(prior)) {
      correct <- (E1 + N0) / (E1 + E0 + N1 + N0)
      fp <- if (E1 + N1 > 0) N1 / (E1 + N1) else NA
      fn <- if (E0 + N0 > 0) E0 / (E0 + N0) else NA
    } else {
      q <- N1 / (N1 + N0); a <- prior * s + (1 - prior) * q
      correct <- prior * s + (1 - q) * (1 - prior)
      fp <- q * (1 - prior) / a; fn <- prior * (1 - s) / (1 - a)
    }
    cat(sprintf("cut %.12g counts %g %g %g %g correct %.12g sens %.12g spec %.12g fpos %.12g fneg %.12g\n",
                cuts[k], E1, N0, N1, E0, 100 * correct, 100 * s, 100 * sp, 100 * fp, 100 * fn))
  }
}

# ---- low birth weight: event low = 0 -----------------------------------------
bw <- read.csv("../../examples/birthwt.csv")
bw$race <- factor(bw$race, levels = c("white", "black", "other"))
contrasts(bw$race) <- contr.sum(3)
fit <- glm(low ~ age + lwt + race + smoke, family = binomial, data = bw,
           control = glm.control(epsilon = 1e-14, maxit = 100))
X <- model.matrix(fit)
v <- rowSums((X %*% vcov(fit)) * X)
p <- 1 - fitted(fit); y <- as.numeric(bw$low == 0)
eta <- qlogis(p)
pstar <- plogis(eta - v * (y - p) / (1 - v * p * (1 - p)))
# The grid: running sums of 0.02 from 0.02 * trunc(50 min).
i0 <- trunc(50 * min(pstar)); i1 <- trunc(50 * max(pstar))
if (i1 < 50 && max(pstar) - 0.02 * i1 > 1e-12) i1 <- i1 + 1
n <- i1 - i0 + 1; cuts <- numeric(n); f <- 0.02 * i0; k <- 1
while (k + 1 <= n) { cuts[k] <- f; cuts[k + 1] <- f + 0.02; f <- f + 0.04; k <- k + 2 }
if (n %% 2 == 1) cuts[n] <- f
if (1 - cuts[n] < 1e-12) cuts[n] <- 1.000000000001
cat(sprintf("## birthwt grid %d cutpoints\n", n))
table_rows(pstar, y == 1, rep(1, length(y)), cuts)
cat("## birthwt pprob pevent 0.5\n")
table_rows(pstar, y == 1, rep(1, length(y)), c(0.3, 0.5, 0.7), 0.5)
cat("## birthwt pprob pevent 0.2\n")
table_rows(pstar, y == 1, rep(1, length(y)), c(0.3, 0.5, 0.7), 0.2)

# ---- beetles: events and nonevents with their own probabilities ---------------
beetles <- read.csv("../../examples/beetles.csv")
fit <- glm(cbind(killed, n - killed) ~ dose, family = binomial, data = beetles,
           control = glm.control(epsilon = 1e-14, maxit = 100))
X <- model.matrix(fit)
v <- rowSums((X %*% vcov(fit)) * X)
p <- fitted(fit); q <- 1 - p; eta <- qlogis(p)
p1 <- plogis(eta - v * q / (1 - v * p * q))
p0 <- plogis(eta + v * p / (1 - v * p * q))
cat("## beetles pprob 0.5\n")
table_rows(c(p1, p0), c(rep(TRUE, 8), rep(FALSE, 8)), c(beetles$killed, beetles$n - beetles$killed), 0.5)
