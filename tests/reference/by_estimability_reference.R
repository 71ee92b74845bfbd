# Reference values of tests/programs/test_by_estimability.cpp.
# The data set tests/programs/data/by_estimability.csv was made by the
# generator below (seed 7217). Group g1 has FREQ f2 = 0 on every c = p row
# (an empty first level of c), and f1 = 0 on its a = 1, b = 1 cell; group g2
# uses every row. FREQ f3 empties the cell a = 1, b = 1 in g1 and the cell
# a = 0, b = 1 in g2; with it the model a b a*b x of each group is the model
# a b x on the group's three used cells. Each group is fitted alone on its used rows: glm (binary
# yb), MASS::polr (cumulative logits of y) and nnet::multinom (generalized
# logits of y); the probabilities of rows 1, 2, 5 (g1: c = r, p, q) and 61,
# 62, 64 (g2: c = q, p, r) are printed (NA: the row is at the empty level).
suppressMessages({library(MASS); library(nnet)})
gen <- function() {
  set.seed(7217)
  mk <- function(g, n) {
    a <- rep(0:1, length.out=n); b <- rep(c(0,0,1,1), length.out=n)
    c <- rep(c("p","q","r"), length.out=n)[sample(n)]
    x <- round(rnorm(n), 2)
    eta <- 0.8*x + 0.5*a - 0.4*b + ifelse(c=="q",0.6,ifelse(c=="r",-0.5,0))
    u <- runif(n); lp <- log(u/(1-u))
    y <- ifelse(lp < -0.7 - eta, 1, ifelse(lp < 0.8 - eta, 2, 3))
    data.frame(g=g, y=y, a=a, b=b, c=c, x=x)
  }
  d <- rbind(mk("g1", 60), mk("g2", 60))
  d$yb <- as.integer(d$y >= 2)
  d$f1 <- ifelse(d$g=="g1" & d$a==1 & d$b==1, 0, 1)
  d$f2 <- ifelse(d$g=="g1" & d$c=="p", 0, 1)
  d$f3 <- ifelse((d$g=="g1" & d$a==1 & d$b==1) | (d$g=="g2" & d$a==0 & d$b==1), 0, 1)
  d[, c("g","y","yb","a","b","c","x","f1","f2","f3")]
}
d <- gen()
# write.csv(d, "by_estimability.csv", row.names=FALSE, quote=FALSE)
d$C <- factor(d$c); d$Y <- factor(d$y, levels=1:3)
rows <- c(1, 2, 5, 61, 62, 64)
for (g in c("g1", "g2")) {
  dd <- droplevels(d[d$g == g & d$f2 > 0, ])
  gb <- glm(yb ~ C + x, binomial, data=dd, control=glm.control(epsilon=1e-14, maxit=100))
  pl <- polr(Y ~ C + x, data=dd, method="logistic", control=list(reltol=1e-14))
  mn <- multinom(Y ~ C + x, data=dd, trace=FALSE, maxit=1000, reltol=1e-14)
  for (r in rows[d$g[rows] == g]) {
    nd <- d[r, ]
    if (!(nd$c %in% levels(dd$C))) { cat("## row", r, "NA\n"); next }
    nd$C <- factor(nd$c, levels=levels(dd$C))
    cat("## row", r, formatC(c(predict(gb, nd, type="response"), predict(pl, nd, type="probs"),
                               predict(mn, nd, type="probs")), digits=12, format="g"), "\n")
  }
}
# FREQ f3: rows 3, 4 (g1: a = 0, b = 1; a = 1, b = 1), 61, 63, 64 (g2: a = 0,
# b = 0; a = 0, b = 1; a = 1, b = 1).
d$A <- factor(d$a); d$B <- factor(d$b)
rows <- c(3, 4, 61, 63, 64)
for (g in c("g1", "g2")) {
  dd <- d[d$g == g & d$f3 > 0, ]
  gb <- glm(yb ~ A + B + x, binomial, data=dd, control=glm.control(epsilon=1e-14, maxit=100))
  pl <- polr(Y ~ A + B + x, data=dd, method="logistic", control=list(reltol=1e-14))
  mn <- multinom(Y ~ A + B + x, data=dd, trace=FALSE, maxit=1000, reltol=1e-14)
  for (r in rows[d$g[rows] == g]) {
    if (d$f3[r] == 0) { cat("## f3 row", r, "NA\n"); next }
    nd <- d[r, ]
    cat("## f3 row", r, formatC(c(predict(gb, nd, type="response"), predict(pl, nd, type="probs"),
                                  predict(mn, nd, type="probs")), digits=12, format="g"), "\n")
  }
}
