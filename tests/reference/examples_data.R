# Writes the data sets of examples/ that come from R's packages.
#   Rscript tests/reference/examples_data.R   (from the repository root)
library(MASS); library(brglm2)
w <- function(d, f) write.csv(d, file.path("examples", f), row.names = FALSE, quote = FALSE)
# Matched case-control study of infertility after abortions (datasets::infert).
w(infert[, c("stratum", "case", "age", "parity", "spontaneous", "induced")], "infert.csv")
# Diabetes in Pima Indian women (MASS::Pima.tr, 200 women).
p <- Pima.tr; p$diabetic <- as.integer(p$type == "Yes"); p$type <- NULL
w(p, "pima.csv")
# Endometrial cancer grade (brglm2::endometrial): NV separates the outcome.
w(endometrial, "endometrial.csv")
