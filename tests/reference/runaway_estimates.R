# Reference values of tests/programs/test_runaway_estimates.cpp. Run from
# tests/programs/data: Rscript ../../reference/runaway_estimates.R
suppressMessages({library(VGAM); library(MASS)})
D <- function(k) { m <- matrix(0, k - 1, k); for (i in 1:(k - 1)) { m[i, i] <- 1; m[i, i + 1] <- -1 }; m }
# Wald test of the rows of L, reduced to an orthonormal basis of their span
wald <- function(L, b, V) {
  r <- qr(L)$rank; L <- t(qr.Q(qr(t(L)))[, 1:r, drop = FALSE]); est <- L %*% b
  c(chisq = as.numeric(t(est) %*% solve(L %*% V %*% t(L), est)), df = r)
}

# chile_vote.csv: generalized logits of vote_r on the cell-means design of
# the used rows (SA x S has no response), last level Y the reference.
d <- read.csv("chile_vote.csv", na.strings = "", stringsAsFactors = FALSE)
du <- d[!is.na(d$vote_r), ]
A <- sort(unique(d$region)); B <- sort(unique(d$edu))
cells <- as.vector(outer(A, B, paste, sep = ":"))          # region varies fastest
obs <- cells %in% unique(paste(du$region, du$edu, sep = ":"))
du$cell <- factor(paste(du$region, du$edu, sep = ":"), levels = cells[obs])
f <- vglm(factor(vote_r) ~ cell + age, multinomial(), data = du, control = vglm.control(epsilon = 1e-13, maxit = 200))
b <- coef(f); V <- vcov(f)
nm <- function(j) paste0("cell", cells[obs][-1], ":", j)
all <- c(nm(1), nm(2), nm(3))
C <- kronecker(D(length(B)), D(length(A)))
L1 <- (t(Null(C[, !obs, drop = FALSE])) %*% C[, obs])[, -1]
print(c(interaction = wald(kronecker(diag(3), L1), b[all], V[all, all])), digits = 12)
# CONTRAST 'MvsC' region -1 1 0 0 under EFFECT coding: M minus C averaged over edu
l <- setNames(rep(0, sum(obs)), cells[obs]); for (e in B) { l[paste0("M:", e)] <- 1 / 3; l[paste0("C:", e)] <- -1 / 3 }
print(c(contrast = wald(kronecker(diag(3), matrix(l[-1], 1)), b[all], V[all, all])), digits = 12)
# SLICE region=C, function A: the edu differences within C
Ls <- rbind(c("C:P" = 1, "C:PS" = -1, "C:S" = 0), c(0, 1, -1)); Lf <- matrix(0, 2, sum(obs), dimnames = list(NULL, cells[obs]))
Lf[, c("C:P", "C:PS", "C:S")] <- Ls
print(c(slice = wald(Lf[, -1], b[nm(1)], V[nm(1), nm(1)])), digits = 12)
# odds ratio vote_r A: edu P vs PS at region=C (C:P is the base cell)
e <- -b[["cellC:PS:1"]]; s <- sqrt(V["cellC:PS:1", "cellC:PS:1"])
print(exp(c(OR = e, lower = e - qnorm(0.975) * s, upper = e + qnorm(0.975) * s)), digits = 10)
nd <- d[1, ]; nd$cell <- factor(paste(nd$region, nd$edu, sep = ":"), levels = levels(du$cell))
print(predict(f, newdata = nd, type = "response"), digits = 10)
# vote (no empty cell): the global Wald test of the 45 slopes
dv <- d; dv$region <- factor(dv$region); dv$edu <- factor(dv$edu)
g <- vglm(factor(vote) ~ region * edu + age, multinomial(), data = dv, control = vglm.control(epsilon = 1e-13, maxit = 200))
bg <- coef(g); Vg <- vcov(g); s <- !grepl("Intercept", names(bg))
print(c(global = as.numeric(t(bg[s]) %*% solve(Vg[s, s], bg[s], tol = 1e-30)), df = sum(s)), digits = 12)

# runaway_cell.csv: cumulative logits (parallel) on the cell-means design of
# the used rows (a1 x b3 has no response) plus x.
r <- read.csv("runaway_cell.csv", na.strings = "", stringsAsFactors = FALSE)
ru <- r[!is.na(r$y), ]
rc <- as.vector(outer(c("a1", "a2", "a3"), c("b1", "b2", "b3"), paste, sep = ":")); ro <- rc != "a1:b3"
ru$cell <- factor(paste(ru$a, ru$b, sep = ":"), levels = rc[ro])
h <- vglm(factor(y) ~ cell + x, cumulative(parallel = TRUE), data = ru, control = vglm.control(epsilon = 1e-14, maxit = 200))
hb <- c(0, coef(h)[paste0("cell", rc[ro][-1])]); hV <- matrix(0, 8, 8)
hV[-1, -1] <- vcov(h)[paste0("cell", rc[ro][-1]), paste0("cell", rc[ro][-1])]
Cr <- kronecker(D(3), D(3))
print(c(interaction = wald(t(Null(Cr[, !ro, drop = FALSE])) %*% Cr[, ro], hb, hV)), digits = 10)
nr <- r[1, ]; nr$cell <- factor("a1:b1", levels = levels(ru$cell))
print(predict(h, newdata = nr, type = "response"), digits = 10)
