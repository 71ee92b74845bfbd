# OUTPUT in BY groups whose model has fewer parameters than the step's:
# every statistic of a group is computed from the group's own fit.
#  (1) t1: group 2 has no level c of the CLASS variable (reference coding,
#      last level as reference, so the group's reference is b): glm on the
#      group's rows, its linear predictor with standard error and the
#      standardized one-step DFBETAs V x (y - p) / (1 - h) / sqrt(diag V).
#  (2) bwby: birthwt with y3 = 1/2/3 for bwt < 2500 / < 3000 / otherwise,
#      g = smoke + 1, the rows of g 2 with y3 2 removed: group 2 is a binary
#      response, glm of I(y3 == 1) on age, lwt10 and race (first level
#      "black" as reference).
#  (3) s1: 1:1 matched pairs by BY group, group 2 has no level c (reference
#      coding, first level a as reference): the conditional fit of a pair
#      is the no-intercept logistic fit of the case-minus-control
#      differences with response 1, and the one-step DFBETAs of a pair are
#      those of its difference row (either member's deletion removes the
#      pair's information).
# Writes the data sets to tests/diagnostics/data/ and prints the expected
# values of tests/diagnostics/test_diagnostics.cpp. Run from this folder:
#   Rscript by_group_layout_reference.R > by_group_layout_reference.out
suppressMessages(library(MASS))
options(digits = 15)
out_dir <- "../diagnostics/data"
ctl <- glm.control(epsilon = 1e-15, maxit = 100)
onestep <- function(fit) {
  X <- model.matrix(fit)
  e <- residuals(fit, "pearson") * sqrt(weights(fit, "working"))
  (X %*% vcov(fit)) * (e / (1 - hatvalues(fit))) /
    matrix(sqrt(diag(vcov(fit))), nrow(X), ncol(X), byrow = TRUE)
}

t1 <- read.table(header = TRUE, sep = ",", text = "
g,y,x,c
1,0,1.2,a
1,1,2.3,b
1,0,0.7,c
1,1,3.1,a
1,0,1.9,b
1,1,2.8,c
1,1,0.4,a
1,0,2.2,b
1,0,1.1,c
1,1,2.6,a
2,0,1.4,a
2,1,2.9,b
2,0,0.8,a
2,1,1.7,b
2,0,2.4,a
2,1,3.3,b
2,1,0.9,a
2,0,2.0,b")
write.csv(t1, file.path(out_dir, "by_t1.csv"), row.names = FALSE, quote = FALSE)
g2 <- t1[t1$g == 2, ]
g2$c <- relevel(factor(g2$c), ref = "b")
fit <- glm(y ~ x + c, binomial, data = g2, control = ctl)
pr <- predict(fit, se.fit = TRUE)
cat("## t1 group 2: xbeta se p h dfbetas(Intercept x ca)\n")
print(cbind(pr$fit, pr$se.fit, fitted(fit), hatvalues(fit), onestep(fit)))

bw <- MASS::birthwt
bw$y3 <- as.integer(cut(bw$bwt, c(0, 2500, 3000, Inf)))
bw$race <- c("white", "black", "other")[bw$race]
bw$lwt10 <- bw$lwt / 10
bw$g <- bw$smoke + 1
bw <- bw[!(bw$g == 2 & bw$y3 == 2), c("g", "y3", "age", "lwt10", "race")]
bw <- bw[order(bw$g), ]
write.csv(bw, file.path(out_dir, "by_bw.csv"), row.names = FALSE, quote = FALSE)
b2 <- bw[bw$g == 2, ]
b2$race <- relevel(factor(b2$race), ref = "black")
fit <- glm(I(y3 == 1) ~ age + lwt10 + race, binomial, data = b2, control = ctl)
pr <- predict(fit, se.fit = TRUE)
cat("## bwby group 2, first 3 rows: xbeta se p dfbetas(Intercept age lwt10 raceother racewhite)\n")
print(cbind(pr$fit, pr$se.fit, fitted(fit), onestep(fit))[1:3, ])

s1 <- read.table(header = TRUE, sep = ",", text = "
g,s,y,c,x
1,1,1,b,0.7
1,1,0,a,1.6
1,2,1,a,1.1
1,2,0,b,1.8
1,3,1,a,1.9
1,3,0,c,0.2
1,4,1,c,0.0
1,4,0,a,2.5
1,5,1,c,0.8
1,5,0,b,0.7
1,6,1,b,3.0
1,6,0,c,1.4
1,7,1,b,2.5
1,7,0,a,1.4
1,8,1,a,1.9
1,8,0,b,0.5
2,9,1,b,1.9
2,9,0,a,2.6
2,10,1,a,1.6
2,10,0,b,2.2
2,11,1,b,2.0
2,11,0,a,0.2
2,12,1,a,2.3
2,12,0,b,1.8
2,13,1,b,0.9
2,13,0,a,0.1
2,14,1,b,2.6
2,14,0,b,1.4
2,15,1,b,2.2
2,15,0,a,2.6
2,16,1,b,2.1
2,16,0,b,2.8")
write.csv(s1, file.path(out_dir, "by_s1.csv"), row.names = FALSE, quote = FALSE)
s2 <- s1[s1$g == 2, ]
cb <- as.numeric(s2$c == "b")
case <- s2$y == 1
dd <- data.frame(one = 1, dcb = cb[case] - cb[!case], dx = s2$x[case] - s2$x[!case])
fit <- glm(one ~ 0 + dcb + dx, binomial, data = dd, control = ctl)
cat("## s1 group 2 per pair (strata 9..16): dfbetas(cb x)\n")
print(onestep(fit))
