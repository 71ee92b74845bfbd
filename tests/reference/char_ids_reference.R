# Reference values of a fit whose CLASS variable is text of digits
# (tests/reliability/data/charids.csv: id in "1", "01", "2", declared
# character by its sidecar): the x estimate of y ~ x + id with id read as
# text (three levels), and, for contrast, with id read as numbers (1 and 01
# merged: two levels), as a reader that missed the sidecar would fit it;
# and the same fit on tests/reliability/data/numids.csv, the same rows with
# the three ids as the numbers 1, 3 and 2 (three levels, the same groups).
# Run from this folder:
#   Rscript char_ids_reference.R > char_ids_reference.out
options(digits = 12)
text <- read.csv("../reliability/data/charids.csv", colClasses = c(id = "character"))
numbers <- read.csv("../reliability/data/charids.csv")
renumbered <- read.csv("../reliability/data/numids.csv")
control <- glm.control(epsilon = 1e-14, maxit = 100)
as_text <- glm(y ~ x + factor(id), family = binomial, data = text, control = control)
as_numbers <- glm(y ~ x + factor(id), family = binomial, data = numbers, control = control)
renumbered_fit <- glm(y ~ x + factor(id), family = binomial, data = renumbered, control = control)
cat(sprintf("levels as text %d x %.12g\n", nlevels(factor(text$id)), coef(as_text)[["x"]]))
cat(sprintf("levels as numbers %d x %.12g\n", nlevels(factor(numbers$id)), coef(as_numbers)[["x"]]))
cat(sprintf("numids levels %d x %.12g\n", nlevels(factor(renumbered$id)), coef(renumbered_fit)[["x"]]))
