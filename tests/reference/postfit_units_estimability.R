# Reference values of the post-fitting units test (tests/programs/postfit_units.vrel),
# and the generator of its data, tests/programs/data/postfit_units.csv.
# Run from the source tree: Rscript tests/reference/postfit_units_estimability.R
#
# 300 rows: g (a, b, c) and h (u, v) balanced, a covariate x (grams), a
# binary y. Each BY group (alias, k) holds the same rows with x and db in
# units of 10^k: x_k = x * 10^k, and db = 10^k [g = b] (alias = 1, db aliased
# with a CLASS dummy) or 10^k u with u an unrelated covariate (alias = 0).
# A quantity is estimable exactly when two solutions of the normal equations
# agree: (A) db set to 0, (B) the [g = b] dummy set to 0 (db kept).
set.seed(132)
n <- 300
i <- 0:(n - 1)
g <- c("a", "b", "c")[i %% 3 + 1]
h <- c("u", "v")[(i %/% 3) %% 2 + 1]
x <- round(4000 + 500 * rnorm(n))
u <- round(rnorm(n), 3)
eta <- 0.3 * (x - 4000) / 500 + 0.6 * (g == "b") + 0.4 * (h == "v") + 0.5 * (g == "c" & h == "v") + 0.2 * u
y <- as.integer(runif(n) < plogis(eta))
ks <- seq(-12, 12, by = 3)
rows <- list()
for (alias in 0:1) for (k in ks) {
  s <- 10^k
  db <- if (alias == 1) s * (g == "b") else s * u
  rows[[length(rows) + 1]] <- data.frame(alias = alias, k = k, y = y, g = g, h = h,
                                         x = sprintf("%.17g", x * s), db = sprintf("%.17g", db))
}
write.csv(do.call(rbind, rows), "tests/programs/data/postfit_units.csv", row.names = FALSE, quote = FALSE)

d <- data.frame(y = y, g = factor(g), h = factor(h), x = x)
ctl <- glm.control(epsilon = 1e-14, maxit = 50)
# The LS-mean grid: every (g, h) cell with x and db at their means. The
# design matrix of y ~ g * h + x + db loses, in (A), the column db and, in
# (B), the column gb when db is aliased with it; R's glm would judge the
# aliasing at its own tolerance (epsilon / 1000), so the columns are chosen
# here.
fits <- function(db, aliased) {
  d$db <- db
  grid <- expand.grid(g = levels(d$g), h = levels(d$h))
  grid$x <- mean(d$x); grid$db <- mean(db); grid$y <- 0
  f <- y ~ g * h + x + db
  X <- model.matrix(f, d); G <- model.matrix(f, grid)
  drops <- if (aliased) list(A = "db", B = "gb") else list(A = character(), B = character())
  lapply(drops, function(drop) {
    keep <- !(colnames(X) %in% drop)
    m <- glm.fit(X[, keep], d$y, family = binomial(), control = ctl)
    V <- summary.glm(structure(m, class = c("glm", "lm")))$cov.unscaled
    cells <- lapply(seq_len(nrow(grid)), function(r) G[r, keep])
    names(cells) <- paste0(grid$g, grid$h)
    column <- function(name) { v <- setNames(rep(0, sum(keep)), colnames(X)[keep]); if (name %in% names(v)) v[name] <- 1; v }
    list(b = coef(m), V = V, cells = cells, column = column)
  })
}
est <- function(m, L) c(sum(L * m$b), sqrt(drop(t(L) %*% m$V %*% L)))
wald <- function(m, L) { L <- rbind(L); e <- L %*% m$b; drop(t(e) %*% solve(L %*% m$V %*% t(L)) %*% e) }
for (alias in 0:1) {
  cat("== alias", alias, "(k = 0)\n")
  ms <- fits(if (alias == 1) 1 * (g == "b") else u, alias == 1)
  show <- function(label, f) {
    a <- f(ms$A); b <- f(ms$B)
    same <- abs(a[1] - b[1]) <= 1e-7 * max(1, abs(a[1]))
    cat(sprintf("%-10s %s %.12g %.12g   (B: %.12g)\n", label, if (same) "estimable" else "NOT", a[1], a[2], b[1]))
  }
  mean_g <- function(m, l) (m$cells[[paste0(l, "u")]] + m$cells[[paste0(l, "v")]]) / 2
  mean_h <- function(m, l) (m$cells[[paste0("a", l)]] + m$cells[[paste0("b", l)]] + m$cells[[paste0("c", l)]]) / 3
  for (l in c("a", "b", "c")) show(paste("lsmean", l), function(m) est(m, mean_g(m, l)))
  for (l in c("u", "v")) show(paste("lsmean", l), function(m) est(m, mean_h(m, l)))
  for (p in list(c("a", "b"), c("a", "c"), c("b", "c")))
    show(paste0("diff ", p[1], "-", p[2]), function(m) est(m, mean_g(m, p[1]) - mean_g(m, p[2])))
  # Tukey's adjusted p of each estimable difference, over the LS-means that
  # the estimable differences compare (a and c alone when db is aliased).
  compared <- if (alias == 1) 2 else 3
  for (p in list(c("a", "b"), c("a", "c"), c("b", "c"))) {
    if (alias == 1 && !identical(p, c("a", "c"))) next
    z <- est(ms$A, mean_g(ms$A, p[1]) - mean_g(ms$A, p[2]))
    cat(sprintf("tukey %s-%s  %.12g\n", p[1], p[2], ptukey(abs(z[1] / z[2]) * sqrt(2), compared, Inf, lower.tail = FALSE)))
  }
  # ESTIMATE and LSMESTIMATE rows: a - c, a - b, the slopes of x and db (per unit at k = 0).
  show("est a-c", function(m) est(m, mean_g(m, "a") - mean_g(m, "c")))
  show("est a-b", function(m) est(m, mean_g(m, "a") - mean_g(m, "b")))
  show("est x", function(m) est(m, m$column("x")))
  show("est db", function(m) est(m, m$column("db")))
  # SLICE g*h by h: the estimable part of the differences within each slice.
  for (l in c("u", "v")) {
    c1 <- function(m) m$cells[[paste0("a", l)]] - m$cells[[paste0("b", l)]]
    c2 <- function(m) m$cells[[paste0("b", l)]] - m$cells[[paste0("c", l)]]
    if (alias == 1) {
      # a - b moves with the dependence; a - c (= c1 + c2) does not.
      show(paste0("slice ", l, " a-c"), function(m) est(m, c1(m) + c2(m)))
      cat(sprintf("slice %s   1 DF  %.12g\n", l, wald(ms$A, c1(ms$A) + c2(ms$A))))
    } else {
      cat(sprintf("slice %s   2 DF  %.12g\n", l, wald(ms$A, rbind(c1(ms$A), c2(ms$A)))))
    }
  }
}
