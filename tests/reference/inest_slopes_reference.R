# -2 log L of the slopes layouts of the OUTEST= -> INEST= round trips
# (tests/programs/test_inest_slopes.cpp), fitted by VGAM on cars2.csv.
suppressMessages(library(VGAM))
d <- read.csv("tests/programs/data/cars2.csv", na.strings = c(".", ""))
d$drv <- factor(d$drv)
d$orig <- factor(d$orig)
show <- function(tag, fit) cat(sprintf("## %s: -2logL %.10g\n", tag, -2 * logLik(fit)))
ab <- ordered(d$abn)
show("partial hp", vglm(ab ~ drv + hp, cumulative(parallel = FALSE ~ hp), data = d))
show("partial drv", vglm(ab ~ drv + hp, cumulative(parallel = FALSE ~ drv), data = d))
show("all unequal", vglm(ab ~ drv + hp, cumulative(parallel = FALSE), data = d))
e <- d[!is.na(d$abe), ]
# drv*orig has an empty cell (rear, non): the cells present span its columns.
e$cell <- interaction(e$drv, e$orig, drop = TRUE)
show("effect hp", vglm(ordered(abe) ~ hp + cell, cumulative(parallel = FALSE ~ hp), data = e))
show("glogit equal hp", vglm(factor(abn) ~ drv + hp, multinomial(parallel = TRUE ~ hp), data = d))
