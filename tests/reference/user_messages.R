# Data of tests/programs/test_user_messages.cpp (user_messages.csv) and the
# reference values of its effect-plot case: a binary response with a
# varying offset, predictions at each observation's own offset.
# Run: Rscript tests/reference/user_messages.R > tests/reference/user_messages.out
# (writes tests/programs/data/user_messages.csv when given the path as its
# first argument).
set.seed(140)
n <- 40
x <- round(rnorm(n), 2)
z <- round(rnorm(n), 2)
x3 <- x + z
o <- round(0.3 * x^2, 3)
y <- rbinom(n, 1, plogis(-0.2 + 0.9 * x + 0.5 * z))
latent <- 0.8 * x + rlogis(n)
y4 <- as.integer(cut(latent, c(-Inf, -1, 0, 1, Inf)))
n3 <- c("p", "q", "r")[1 + (round(rnorm(n)) %% 3)]
s <- rep(1:10, each = 4)
g <- rep(c(1.5, 2.5, 3.5), length.out = n)
d <- data.frame(x, z, x3, o, y, y4, n3, s, g)
d <- d[order(d$g, seq_len(n)), ]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) write.csv(d, args[1], row.names = FALSE, quote = FALSE)
fit <- glm(y ~ x + offset(o), binomial, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
print(coef(fit), digits = 15)
# The predictions the effect plot's curve runs through: at the smallest and
# the largest x, each at its own offset.
i <- c(which.min(d$x), which.max(d$x))
print(data.frame(x = d$x[i], o = d$o[i], p = predict(fit, d[i, ], type = "response")), digits = 15)
print(table(d$y, d$g)); print(table(d$y4)); print(table(d$n3))
