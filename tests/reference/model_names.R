# Data and reference values of tests/programs/test_model_names.cpp: a data
# set written by R's write.csv (row names kept) with a binary response, two
# covariates, an offset, a frequency, a CLASS-like text column g and text
# columns an R user lists among the effects (contract, payment, signup as
# dates). _NUMERIC_ with OFFSET=off and FREQ f is R's
# glm(y ~ x1 + x2, offset = off, weights = f, family = binomial).
# Run: Rscript tests/reference/model_names.R > tests/reference/model_names.out
options(digits = 12)
set.seed(20160)
n <- 120
d <- data.frame(x1 = round(rnorm(n), 3), x2 = round(runif(n, -1, 1), 3), off = round(runif(n, -0.5, 0.5), 3),
                f = sample(1:3, n, TRUE), g = sample(c("north", "south", "west"), n, TRUE),
                contract = sample(c("month", "year", "two_year"), n, TRUE),
                payment = sample(c("card", "check", "transfer"), n, TRUE),
                signup = format(as.Date("2020-01-01") + sample(0:700, n, TRUE)))
eta <- -0.3 + 0.8 * d$x1 - 0.6 * d$x2 + d$off + ifelse(d$g == "north", 0.5, 0)
d$y <- rbinom(n, 1, plogis(eta))
d <- d[c("y", "x1", "x2", "off", "f", "g", "contract", "payment", "signup")]
write.csv(d, "tests/programs/data/model_names.csv")
m <- glm(y ~ x1 + x2, offset = off, weights = f, family = binomial, data = d,
         control = glm.control(epsilon = 1e-14, maxit = 50))
print(summary(m)$coefficients)
