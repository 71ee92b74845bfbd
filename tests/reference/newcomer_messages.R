# Counts the newcomer-messages test expects of its fixtures.
# Run: Rscript tests/reference/newcomer_messages.R (from the source root)
d <- read.csv("tests/programs/data/newcomer_habits.csv")
f <- d$f
cat("FREQ values not whole:", sum(f != floor(f)), "\n")                 # 17
cat("between 0 and 1:", sum(f > 0 & f < 1), "\n")                     # 10
cat("observations used:", sum(floor(f) >= 1), "\n")                   # 30
cat("sum of frequencies used:", sum(floor(f)[floor(f) >= 1]), "\n")   # 66
t <- read.csv("tests/programs/data/newcomer_typo.csv")
cat("response levels:", sort(unique(t$survived), method = "radix"), "\n")  # Yes no yes
