# Reference values of tests/programs/test_exact_keys.cpp: exact conditional
# analyses of a covariate that is an affine image of whole numbers (thirds,
# sevenths, z-scores, decimals, x 1e9 + 1, 1e8 + x, ...). Every image has
# the exact distribution of the whole numbers it comes from, so the
# references are enumerations over the whole numbers (exact_enumeration.R):
# given the events, given each stratum's events, and given nothing (NOINT).
# Data: plasma (32 women; esr = ESR > 20, glob = globulin), its column
# forms and a stratum s = row number mod 2 are written to
# tests/programs/data/exact_keys_plasma.csv from its esr and glob columns;
# Adelie penguins (the first 70 of 146; y = male, int = body mass / 25, and
# nine affine images of it) are read from exact_keys_adelie.csv; a random integer column (seed 20261) is written to
# exact_keys_random.csv. Run from this folder:
#   Rscript exact_keys_reference.R > exact_keys_reference.out
options(digits = 15)
data_dir <- "../programs/data"

source("exact_enumeration.R")

# Plasma and its column forms.
p <- read.csv(file.path(data_dir, "exact_keys_plasma.csv"))
g <- p$glob; y <- p$esr
g17 <- function(x) sprintf("%.17g", x)
forms <- data.frame(esr = y, glob = g, third = g17(g / 3), sevnth = g17(g / 7), z = g17((g - mean(g)) / sd(g)),
                    dec4 = g17(g / 10000 + 0.5), kilo = g17(g * 1e9 + 1), off = g17(1e8 + g), s = (seq_along(g) - 1) %% 2,
                    root = g17(sqrt(g)))
write.csv(forms, file.path(data_dir, "exact_keys_plasma.csv"), row.names = FALSE, quote = FALSE)
out("# sd of glob %.17g", sd(g))
k <- g - min(g)
report("plasma, given the events", given_count(k, y), sum(k[y == 1]))
report("plasma, given the events of each stratum", given_strata(k, y, forms$s), sum(k[y == 1]))
report("plasma, NOINT (nothing held)", given_nothing(g), sum(g[y == 1]))

# Adelie penguins.
a <- read.csv(file.path(data_dir, "exact_keys_adelie.csv"))
ka <- a$int - min(a$int)
# Each image is int / f + c: f per column, from the data.
for (col in names(a)[-1]) out("# factor of %s %.17g", col, coef(lm(a$int ~ a[[col]]))[[2]])
report("adelie, given the events", given_count(ka, a$y), sum(ka[a$y == 1]))

# A random integer column.
set.seed(20261)
n <- 40; kr <- sample(0:25, n, replace = TRUE); yr <- rbinom(n, 1, plogis(-2 + 0.1 * kr))
write.csv(data.frame(y = yr, k = kr), file.path(data_dir, "exact_keys_random.csv"), row.names = FALSE, quote = FALSE)
report("random, given the events", given_count(kr - min(kr), yr), sum((kr - min(kr))[yr == 1]))
