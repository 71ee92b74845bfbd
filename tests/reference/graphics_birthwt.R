# Reference values of the graph tests (tests/graphics/test_graph_programs.cpp):
# the area under the ROC curve of the birthwt model and its odds ratios with
# Wald limits, from glm and pROC. Run from the repository root:
#   Rscript tests/reference/graphics_birthwt.R
d <- read.csv("examples/birthwt.csv")
d$race <- relevel(factor(d$race), ref = "other")
m <- glm(low ~ age + lwt + race + smoke, family = binomial, data = d)
suppressMessages(library(pROC))
r <- roc(d$low, fitted(m), quiet = TRUE, direction = "<")
cat(sprintf("auc %.12f\n", as.numeric(auc(r))))
print(format(exp(cbind(coef(m), confint.default(m))), digits = 12))
# auc 0.683702737940
# age   0.977772474304 0.914432905394 1.045499353606
# lwt   0.987552455606 0.975269282173 0.999990331287
# black 1.334302548544 0.475202214685 3.746538286295
# white 0.389355429009 0.172206295230 0.880325831856
# smoke 2.870363416791 1.362952235759 6.044955889345
