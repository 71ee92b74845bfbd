# Reference values of the calibration plots with RANGE=CLIP and UNPACK
# (tests/graphics/test_effect_plots.cpp). Run from the repository root:
#   Rscript tests/reference/calibration_clip_unpack.R
b <- read.csv("examples/birthwt.csv")
# CLIP: the histogram of the predictions in 200 bins over their own range.
m <- glm(low ~ lwt + age, binomial, data = b)
p <- fitted(m)
lo <- min(p); w <- (max(p) - lo) / 200
bin <- pmin(floor((p - lo) / w), 199)
cat(sprintf("clip low=%.15g width=%.15g\n", lo, w))
he <- tapply(b$low == 1, bin, sum); hn <- tapply(b$low == 0, bin, sum)
cat("bins", names(he), "\n")
cat("events", he, "\n")
cat("others", hn, "\n")
# UNPACK: a three-level nominal response; the probabilities of observation 1.
suppressMessages(library(nnet))
b$race <- factor(b$race)
mm <- multinom(race ~ lwt, data = b, trace = FALSE, reltol = 1e-14, maxit = 1000)
cat("levels", levels(b$race), "\n")
cat(sprintf("unpack first %.12g %.12g %.12g\n", fitted(mm)[1, 1], fitted(mm)[1, 2], fitted(mm)[1, 3]))
