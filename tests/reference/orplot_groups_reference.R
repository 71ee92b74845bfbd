# Odds ratios and Wald limits of the ODDSRATIO statements' plot with GROUP
# (tests/graphics/test_graph_programs.cpp, OddsRatioPlotGroupsByStatement):
# low ~ race + smoke + lwt on examples/birthwt.csv, race against white,
# smoke 0 against 1.
d <- read.csv("examples/birthwt.csv")
d$race <- relevel(factor(d$race), ref = "white")
d$smoke <- relevel(factor(d$smoke), ref = "1")
f <- glm(low ~ race + smoke + lwt, family = binomial, data = d, control = glm.control(epsilon = 1e-14))
b <- coef(f); V <- vcov(f); z <- qnorm(0.975)
or_row <- function(l) {
  est <- sum(l * b); se <- sqrt(drop(t(l) %*% V %*% l))
  exp(c(est, est - z * se, est + z * se))
}
l <- function(...) { v <- setNames(numeric(length(b)), names(b)); a <- c(...); v[names(a)] <- a; v }
rows <- rbind("black vs other" = or_row(l(raceblack = 1, raceother = -1)),
              "black vs white" = or_row(l(raceblack = 1)),
              "other vs white" = or_row(l(raceother = 1)),
              "lwt" = or_row(l(lwt = 1)))
# the same through confint.default for the rows of a single parameter
stopifnot(all.equal(unname(rows["lwt", 2:3]), unname(exp(confint.default(f)["lwt", ]))))
print(rows, digits = 15)
