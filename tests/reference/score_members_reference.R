# SCORE of models with a collection effect (g) and a multimember effect
# (g h): predicted event probabilities of the 15 rows of
# tests/score/data/members.csv (tests/score/members.vrel).
# Run: Rscript tests/reference/score_members_reference.R > tests/reference/score_members_reference.out
options(digits = 15)
d <- read.csv("tests/score/data/members.csv")
f <- glm(y ~ g, family = binomial, data = d, control = glm.control(epsilon = 1e-14))
cat("collection", predict(f, type = "response"), sep = ", ")
cat("\n")
M <- sapply(c("a", "b"), function(l) as.numeric(d$g == l) + as.numeric(d$h == l))
m <- glm(d$y ~ M, family = binomial, control = glm.control(epsilon = 1e-14))
cat("multimember", predict(m, type = "response"), sep = ", ")
cat("\n")
