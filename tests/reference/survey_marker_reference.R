# Expected values of the survey cases with observations that the model
# cannot use (tests/survey, marker-weight cases): the api data of
# tests/survey/api.csv with ell blanked in every 17th row (from the first)
# and y blanked in row 6 and every 23rd after it (1-based rows 6, 29, ...).
# svyglm drops those rows from the model but keeps each stratum's number of
# units (a dropped unit contributes a zero total), which is what the marker
# weight does. Every record of the design counts in the (n - 1)/(n - p)
# factor.
# Run: Rscript tests/reference/survey_marker_reference.R > tests/reference/survey_marker_reference.out
suppressMessages(library(survey))
d <- read.csv("tests/survey/api.csv", stringsAsFactors = FALSE)
n <- nrow(d)
i <- seq_len(n) - 1
d$ell[i %% 17 == 0] <- NA
d$y[i %% 23 == 5] <- NA
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
show <- function(tag, v) cat(tag, sprintf("%.12e", v[lower.tri(v, diag = TRUE)]), "\n")
cat("dropped", sum(is.na(d$ell) | is.na(d$y)), "\n")
designs <- list(
  strat = svydesign(ids = ~1, strata = ~stype, weights = ~pw, data = d),
  stratclust = svydesign(ids = ~dnum, strata = ~stype, weights = ~pw, data = d, nest = TRUE))
for (name in names(designs)) {
  m <- svyglm(y ~ ell + meals, design = designs[[name]], family = quasibinomial(), control = ctl)
  show(paste(name, "covb"), vcov(m) * (n - 1) / (n - 3))
  cat(paste(name, "coef"), sprintf("%.12e", coef(m)), "\n")
}
