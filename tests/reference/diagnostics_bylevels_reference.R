# Predicted level probabilities of BY group 2 of
# tests/programs/data/housing_blocks.csv (tests/diagnostics/bylevels.vrel):
# the cumulative logit fitted to the group's rows with observations (Low,
# High, Top; Medium has frequency 0 there), first row of the data set.
# Run from this folder:
#   Rscript diagnostics_bylevels_reference.R > diagnostics_bylevels_reference.out
suppressMessages(library(VGAM))
options(digits = 15)
hb <- read.csv("../programs/data/housing_blocks.csv", stringsAsFactors = FALSE)
hb <- hb[hb$Block == 2, ]
for (v in c("Infl", "Type", "Cont")) hb[[v]] <- factor(hb[[v]], levels = unique(hb[[v]]))
used <- hb[hb$Sat != "Medium", ]
used$Sat <- ordered(used$Sat, levels = c("Low", "High", "Top"))
fit <- vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = TRUE), weights = Freq, data = used,
            control = vglm.control(epsilon = 1e-15, maxit = 200))
print(predict(fit, newdata = hb[1:3, ], type = "response"))
