# Predictions of the model that effect selection keeps (a and b, without
# a*b) for one row per cell of a and b; the cell (r, v) has no used row, so
# only the dropped interaction lacks it. glm, MASS::polr and nnet::multinom
# on the rows with a response of tests/programs/data/sel_cell.csv.
library(MASS); library(VGAM)
d <- read.csv("tests/programs/data/sel_cell.csv", na.strings = ".")
new <- data.frame(a = c("p", "p", "q", "q", "r", "r"), b = c("u", "v", "u", "v", "u", "v"))
u <- d[!is.na(d$y), ]
f <- glm(y ~ a + b, binomial, u, control = glm.control(epsilon = 1e-14))
print(predict(f, new, type = "response"), digits = 12)                        # P_1
u3 <- d[!is.na(d$y3), ]
p <- polr(factor(y3) ~ a + b, u3, method = "logistic", control = list(reltol = 1e-14))
print(predict(p, new, type = "probs"), digits = 12)                           # P_0, P_1, P_2
m <- vglm(factor(y3) ~ a + b, multinomial, u3, control = vglm.control(epsilon = 1e-14, maxit = 100))
print(predict(m, new, type = "response"), digits = 12)                           # P_0, P_1, P_2 (generalized logits)
