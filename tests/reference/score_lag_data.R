# The panel of tests/score/lag.vrel: 30 units observed in years 1 to 5 in two
# regions, a three-level state s that carries over from year to year, a
# covariate x, a three-level ordinal response y3 and a binary response yb that
# depend on last year's state. Unit 5 has no row in year 3 (a gap year).
# Run: Rscript tests/reference/score_lag_data.R  (writes tests/score/data/lag_panel.csv)
set.seed(20250611)
rows <- list()
for (u in 1:30) {
  s <- sample(c("a", "b", "c"), 1)
  for (t in 1:5) {
    x <- round(rnorm(1), 2)
    prev <- s
    s <- if (runif(1) < 0.6) prev else sample(c("a", "b", "c"), 1)
    shift <- if (t == 1) 0 else c(a = -0.9, b = 0.2, c = 0.8)[[prev]]
    eta <- shift + 0.7 * x + rlogis(1)
    y3 <- 1 + (eta > -0.6) + (eta > 0.9)
    yb <- as.integer(shift - 0.5 * x + rlogis(1) > 0)
    rows[[length(rows) + 1]] <- data.frame(region = if (u <= 15) "n" else "s", unit = u, year = t, s = s, x = x,
                                           y3 = y3, yb = yb)
  }
}
d <- do.call(rbind, rows)
d <- d[!(d$unit == 5 & d$year == 3), ]
write.csv(d, "tests/score/data/lag_panel.csv", row.names = FALSE, quote = FALSE)
