# Reference values of tests/score/unscored.vrel: birthwt with race blank in
# every 15th row (tests/score/data/bwmiss.csv, written here), fitted with
# low ~ age + race where a blank race is a level (CLASS option MISSING) and
# where its rows are left out; predictions of the rows of
# tests/score/data/bwmiss_new.csv that have a prediction (ui, blank in row 1,
# is in no effect).
# Run: Rscript tests/reference/score_unscored_reference.R > tests/reference/score_unscored_reference.out
options(digits = 15)
d <- read.csv("examples/birthwt.csv", stringsAsFactors = FALSE)
d$race[seq_len(nrow(d)) %% 15 == 0] <- ""
write.csv(d, "tests/score/data/bwmiss.csv", row.names = FALSE, quote = FALSE, na = "")
new <- read.csv("tests/score/data/bwmiss_new.csv", stringsAsFactors = FALSE)
new$race[is.na(new$race)] <- ""
ctl <- glm.control(epsilon = 1e-14, maxit = 50)
m <- glm(low ~ age + race, binomial, data = d, control = ctl)
cat("missing level, rows 1 2 6:", predict(m, new[c(1, 2, 6), ], type = "response"), "\n")
m2 <- glm(low ~ age + race, binomial, data = subset(d, race != ""), control = ctl)
cat("blank rows left out, rows 1 6:", predict(m2, new[c(1, 6), ], type = "response"), "\n")
