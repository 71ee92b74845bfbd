# Reference for tests/programs/test_python_habits.cpp: events/trials rows
# without trials (empty cells) are left out of R's binomial glm, which the
# fit with those rows dropped must match.
# Run: Rscript tests/reference/python_habits_reference.R
d <- data.frame(x = 1:6, e = c(0, 1, 2, 0, 3, 1), n = c(0, 3, 4, 2, 3, 5))
f <- glm(cbind(e, n - e) ~ x, family = binomial, data = d)
print(coef(summary(f)), digits = 10)
# x: -0.02524794869 (SE 0.3275820847)
