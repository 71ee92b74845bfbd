# Data and reference values of the selection ties that rounding must not
# decide (tests/programs/selection_span_ties.vrel).
#  gss_tie.csv: 8000 rows of carData::GSSvocab (complete cases, sample of
#    set.seed(9)), hivocab = vocabulary 7 or more, removed in the cell
#    native = n x gender = f, so that once gender is in, native and
#    native*gender add the same column; yrcx = yrc except 0.01 more in the
#    first row, a near duplicate of yrc whose score statistic is smaller.
#  sym_removal.csv: 1000 rows and their mirror images with a and b swapped
#    (set.seed(4)), so that a and b have equal Wald statistics in every fit;
#    both are offset by 1000, which makes their computed statistics differ
#    by rounding.
# Prints the score statistics (anova test = "Rao") of native added to
# hivocab ~ gender + ageg, and of yrc and of yrcx added to the same model.
# Run from the repository root: Rscript tests/reference/selection_span_tie_reference.R
suppressMessages(library(carData))
g <- na.omit(GSSvocab)
d <- data.frame(gender = substr(as.character(g$gender), 1, 1), native = substr(as.character(g$nativeBorn), 1, 1),
                ageg = paste0("a", substr(as.character(g$ageGroup), 1, 2)),
                hivocab = as.integer(g$vocab >= 7), yrc = (as.integer(as.character(g$year)) - 1995) / 10)
d$hivocab[d$native == "n" & d$gender == "f"] <- NA
set.seed(9)
d <- d[sort(sample(nrow(d), 8000)), ]
d$yrcx <- d$yrc
d$yrcx[1] <- d$yrcx[1] + 0.01
write.csv(d, "tests/programs/data/gss_tie.csv", row.names = FALSE, quote = FALSE, na = "")
u <- d[!is.na(d$hivocab), ]
base <- glm(hivocab ~ gender + ageg, binomial, u, control = glm.control(epsilon = 1e-14))
for (v in c("native", "yrc", "yrcx")) {
  m <- update(base, as.formula(paste(". ~ . +", v)))
  cat(sprintf("score %s %.12g\n", v, anova(base, m, test = "Rao")$Rao[2]))
}
set.seed(4)
n <- 1000
x1 <- round(rnorm(n), 3); x2 <- round(rnorm(n), 3); x3 <- round(rnorm(n), 3)
y <- rbinom(n, 1, plogis(x1 + x2 + 3 * x3))
s <- data.frame(a = c(x1, x2) + 1000, b = c(x2, x1) + 1000, c = c(x3, x3), y = c(y, y))
write.csv(s, "tests/programs/data/sym_removal.csv", row.names = FALSE, quote = FALSE)
