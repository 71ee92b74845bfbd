# Joint tests with an empty interaction cell: the Wald test of the part of
# the hypothesis the fit determines. tests/programs/test_estimability_consumers.cpp
# compares with these values. Writes cars_cell.csv and lung_cell.csv into the
# current directory (run from tests/programs/data:
#   Rscript ../../reference/joint_tests_estimable.R).
# A model with an empty cell is fitted with the aliased column dropped (glm,
# clogit), or with one column per observed cell, so that every estimable
# quantity is a coefficient or a difference of cells.
library(MASS); library(survival)
cc <- Cars93
d <- data.frame(drv = tolower(as.character(cc$DriveTrain)), orig = ifelse(cc$Origin == "USA", "usa", "non"),
                hp = cc$Horsepower, man = ifelse(cc$Man.trans.avail == "Yes", 1, 0),
                price = as.integer(cut(cc$Price, quantile(cc$Price, 0:3 / 3), include.lowest = TRUE)) - 1)
cell <- d$drv == "rear" & d$orig == "non"  # the cell rear x non has no used row
d$mane <- ifelse(cell, NA, d$man); d$pricee <- ifelse(cell, NA, d$price)  # price in thirds: 0, 1, 2
d$man <- NULL; d$price <- NULL
write.csv(d, "cars_cell.csv", row.names = FALSE, quote = FALSE, na = ".")
l <- lung[, c("inst", "status", "sex", "ph.ecog", "age")]; names(l) <- c("inst", "dead", "sex", "ecog", "age")
l$dead <- l$dead - 1; l <- l[complete.cases(l), ]
l$sex <- ifelse(l$sex == 1, "m", "f"); l$ecog <- paste0("e", l$ecog); l$ecog[l$ecog == "e3"] <- "e2"
cell <- l$ecog == "e2" & l$sex == "f"  # the cell e2 x f has no used row
l$deade <- ifelse(cell, NA, l$dead)
l$agee <- ifelse(cell, NA, as.integer(cut(l$age, quantile(l$age, 0:3 / 3), include.lowest = TRUE)) - 1)  # age in thirds
l$dead <- NULL
write.csv(l, "lung_cell.csv", row.names = FALSE, quote = FALSE, na = ".")

d <- read.csv("cars_cell.csv", na.strings = "."); l <- read.csv("lung_cell.csv", na.strings = ".")
show <- function(label, x) cat(sprintf("%-36s %s\n", label, paste(sprintf("%.10g", x), collapse = " ")))
wald <- function(fit, names) {  # the Wald test of the named (estimated) coefficients
  b <- coef(fit)[names]; v <- vcov(fit)[names, names, drop = FALSE]
  c(chisq = drop(t(b) %*% solve(v) %*% b), df = length(b))
}
est <- function(b) b[!is.na(b)]

# cars_cell: the interaction, with the aliased column dropped (its one
# estimable contrast).
f <- glm(mane ~ drv + orig + drv:orig + hp, binomial, d, control = glm.control(epsilon = 1e-12, maxit = 50))
show("cars drv*orig", wald(f, grep(":", names(est(coef(f))), value = TRUE)))
# The slice orig=non: its one estimable difference, 4wd non - front non.
d$cell <- factor(paste(d$drv, d$orig))
g <- glm(mane ~ 0 + cell + hp, binomial, d, control = glm.control(epsilon = 1e-12, maxit = 50))
b <- coef(g); v <- vcov(g); k <- c(1, -1); n <- c("cell4wd non", "cellfront non")
e <- sum(k * b[n]); s <- sqrt(drop(t(k) %*% v[n, n] %*% k))
show("cars slice orig=non (est, se, chisq)", c(e, s, (e / s)^2))

# lung_cell, unconditional and conditional on inst.
f <- glm(deade ~ ecog + sex + ecog:sex + age, binomial, l, control = glm.control(epsilon = 1e-12, maxit = 50))
show("lung ecog*sex", wald(f, grep(":", names(est(coef(f))), value = TRUE)))
f <- clogit(deade ~ ecog + sex + ecog:sex + age + strata(inst), l, method = "exact",
            control = coxph.control(eps = 1e-12, toler.chol = 1e-14))
show("lung strata ecog*sex", wald(f, grep(":", names(est(coef(f))), value = TRUE)))
l$cell <- relevel(factor(paste(l$ecog, l$sex)), "e2 m")
g <- clogit(deade ~ cell + age + strata(inst), l, method = "exact", control = coxph.control(eps = 1e-12, toler.chol = 1e-14))
# The slice sex=f: its one estimable difference, e0 f - e1 f.
b <- coef(g); v <- vcov(g); k <- c(1, -1); n <- c("celle0 f", "celle1 f")
e <- sum(k * b[n]); s <- sqrt(drop(t(k) %*% v[n, n] %*% k))
show("lung strata slice sex=f (est, se, chisq)", c(e, s, (e / s)^2))

# lung_cell, generalized logits of agee (against its last level): the
# interaction's estimable part, one column per logit, from VGAM with the
# aliased column of the model matrix dropped.
library(VGAM)
u <- l[!is.na(l$agee), ]
X <- model.matrix(~ ecog + sex + ecog:sex, u)
q <- qr(X, tol = 1e-9); X <- X[, q$pivot[seq_len(q$rank)]]
u <- cbind(u, X[, -1]); names(u) <- make.names(names(u))
cols <- make.names(colnames(X)[-1])
f <- vglm(as.formula(paste("agee ~", paste(cols, collapse = " + "))), multinomial(refLevel = 3), u,
          control = vglm.control(epsilon = 1e-12, maxit = 100))
show("lung glogit ecog*sex", wald(f, grep("\\.sex", names(coef(f)), value = TRUE)))
