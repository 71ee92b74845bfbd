# Parameters of CLASS variables under orthogonal and polynomial codings
# (tests/programs/test_class_tags.cpp, program tests/programs/class_tags.vrel,
# data tests/programs/data/pima_codings.csv written here from MASS::Pima.tr).
# ORTHPOLY of the three agegrp levels (in sorted order mid, old, young) is
# contr.poly(3) * sqrt(3); POLY of npg is the raw powers (x, x^2) of the
# level position x = 1, 2, 3.
# Run from this folder:
#   Rscript class_tags_reference.R > class_tags_reference.out
options(digits = 12)
p <- MASS::Pima.tr
d <- data.frame(y = as.integer(p$type == "Yes"), glu = p$glu,
                agegrp = as.character(cut(p$age, c(0, 25, 35, 100), labels = c("young", "mid", "old"))),
                npg = ifelse(p$npreg < 2, "n1", ifelse(p$npreg < 5, "n2", "n3")))
write.csv(d, "../programs/data/pima_codings.csv", row.names = FALSE, quote = FALSE)
a <- factor(d$agegrp, levels = c("mid", "old", "young"))
x <- as.integer(factor(d$npg, levels = c("n1", "n2", "n3")))
A <- (contr.poly(3) * sqrt(3))[as.integer(a), ]
fit <- glm(d$y ~ A + cbind(x, x^2) + d$glu, binomial, control = glm.control(epsilon = 1e-15))
cat("## Intercept agegrp OPOLY1 OPOLY2 npg POLY1 POLY2 glu\n")
print(coef(fit))
