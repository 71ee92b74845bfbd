# Reference values of tests/score/estimability.vrel.
ctl <- glm.control(epsilon = 1e-14, maxit = 50)
d <- read.csv("tests/score/data/cs3.csv"); d$c <- factor(d$c); d$s <- factor(d$s)
m <- glm(y ~ c * s, binomial, data = d, control = ctl)
new <- read.csv("tests/score/data/cs3_new.csv"); new$c <- factor(new$c, levels(d$c)); new$s <- factor(new$s, levels(d$s))
# predict() warns of the rank-deficient fit; the row (r, 1) uses the NA coefficient as 0, so it is left out.
print(format(predict(m, new[-2, ], type = "response"), digits = 12))
b <- subset(read.csv("tests/score/data/bw_freq0.csv"), fq > 0); b$race <- factor(b$race)
m2 <- glm(low ~ race + lwt, binomial, data = b, control = ctl)
bn <- read.csv("tests/score/data/bw_freq0_new.csv")[1:2, ]
print(format(predict(m2, bn, type = "response"), digits = 12))
