# Reference values and data of the test of printed covariates in
# tests/programs/test_exact_keys.cpp: covariates written as R writes them
# (write.csv: 15 significant digits) and with 17 digits, read back by the
# exact analysis.
# - exact_printed_17.csv / exact_printed_15.csv: plasma (esr, glob, the
#   stratum s of exact_keys_plasma.csv) with glob / 3, glob / 7, its z-score,
#   glob / 35 (largest value near 1), glob x 10 / 3 (near 150) and
#   1e4 + glob / 3 (near 1e4); each is an affine image of glob, so its exact
#   analysis is glob's (exact_keys_reference.out); under NOINT, 1e4 + glob / 3
#   is 30000 + glob in thirds, enumerated here. The 15-digit file also
#   holds glob / 3 rounded to 6 and to 4 decimals (third6, third4): other
#   data than the thirds, enumerated here on their stored decimals.
# - exact_printed_mue.csv: the tenths 3 .. 49 of exact_units_mue.csv divided
#   by 2.9 (largest value 16.9), 15 digits: exact_units_reference.out's
#   median-unbiased case.
# - exact_printed_near.csv: two-decimal values near thirds (0, 0.33, 0.67,
#   1, 1.33, 1.67, 2, twice) with a response drawn at seed 2; enumerated on
#   their hundredths, and on the thirds they lie near to show that the two
#   differ.
# - exact_printed_random.csv: 30 uniform values (seed 20263), 15 digits, all
#   distinct, with a response of three events (so that the distribution on
#   the values rounded to 7 digits stays small): no common step.
# Run from this folder:
#   Rscript exact_printed_reference.R > exact_printed_reference.out
options(digits = 15)
data_dir <- "../programs/data"
source("exact_enumeration.R")

p <- read.csv(file.path(data_dir, "exact_keys_plasma.csv"))
g <- p$glob; y <- p$esr
forms <- data.frame(esr = y, s = p$s, glob = g, third = g / 3, sevnth = g / 7, z = (g - mean(g)) / sd(g),
                    unit = g / 35, hundred = g * 10 / 3, tenk = 1e4 + g / 3)
f17 <- forms
for (col in names(forms)[-(1:3)]) f17[[col]] <- sprintf("%.17g", forms[[col]])
write.csv(f17, file.path(data_dir, "exact_printed_17.csv"), row.names = FALSE, quote = FALSE)
f15 <- forms
f15$third6 <- round(g / 3, 6); f15$third4 <- round(g / 3, 4)
write.csv(f15, file.path(data_dir, "exact_printed_15.csv"), row.names = FALSE)
out("# sd of glob %.17g", sd(g))
# 1e4 + glob / 3 under NOINT (nothing held): 3 x tenk = 30000 + glob.
k <- 30000 + g
report("plasma, 30000 + glob, NOINT (nothing held)", given_nothing(k), sum(k[y == 1]))
for (d in c(6, 4)) {
  k <- round((round(g / 3, d) - min(round(g / 3, d))) * 10^d)
  report(sprintf("plasma, glob / 3 rounded to %d decimals, given the events (keys 10^-%d)", d, d),
         given_count_sparse(k, y), sum(k[y == 1]))
}

tenths <- c(3, 7, 12, 15, 22, 28, 31, 36, 40, 49)
write.csv(data.frame(y = c(rep(0L, 7), rep(1L, 3)), x = tenths * 10 / 29), file.path(data_dir, "exact_printed_mue.csv"),
          row.names = FALSE)

x <- rep(c(0, 0.33, 0.67, 1, 1.33, 1.67, 2), 2)
set.seed(2); yn <- rbinom(length(x), 1, 0.5)
write.csv(data.frame(y = yn, x = x), file.path(data_dir, "exact_printed_near.csv"), row.names = FALSE)
k <- round(x * 100)
report("near thirds, keyed on hundredths, given the events", given_count(k, yn), sum(k[yn == 1]))
k <- round(x * 3)
report("near thirds, keyed on the thirds they lie near (not the data's), given the events", given_count(k, yn),
       sum(k[yn == 1]))

set.seed(20263)
u <- runif(30); yu <- as.integer(seq_len(30) %in% sample(30, 3))
r <- data.frame(y = yu, u = u)
write.csv(r, file.path(data_dir, "exact_printed_random.csv"), row.names = FALSE)
back <- read.csv(file.path(data_dir, "exact_printed_random.csv"))$u
out("# random: %d distinct of %d, largest digits written %d", length(unique(back)), length(back),
    max(nchar(gsub("^0\\.0*|\\.", "", format(back, digits = 15)))))
