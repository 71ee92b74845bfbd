# Predictions of the models that backward selection keeps (Intercept and x)
# for the row y = ., x = 0.5, a = q, b = v of og.csv and og_y3.csv, whose
# cell (q, v) only the dropped interaction a*b lacks: glm and MASS::polr on
# the rows with every value.
library(MASS)
d <- read.csv("tests/programs/data/og.csv", na.strings = c(".", "NA"))
u <- d[complete.cases(d), ]
f <- glm(y ~ x, binomial, u)
print(predict(f, data.frame(x = 0.5)), digits = 12)                      # XBETA
print(predict(f, data.frame(x = 0.5), type = "response"), digits = 12)   # P
d3 <- read.csv("tests/programs/data/og_y3.csv", na.strings = c(".", "NA"))
u3 <- d3[complete.cases(d3), ]
p <- polr(factor(y) ~ x, u3, method = "logistic", control = list(reltol = 1e-14))
print(predict(p, data.frame(x = 0.5), type = "probs"), digits = 12)       # IP_0, IP_1, IP_2
