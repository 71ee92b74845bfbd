# Forward selection with HIERARCHY=NONE on tests/programs/data/cars2.csv enters
# every effect of hp drv*orig orig drv (tests/programs/selection_forward_zero_df.vrel).
# The used rows have no rear x non cell, so the columns of orig lie in the span of the
# others under both codings: its joint test has 0 DF (rank difference), while hp's
# Wald test is that of the full model. Run from the repository root.
d <- read.csv("tests/programs/data/cars2.csv", na.strings = c(".", ""))
d <- d[!is.na(d$mane), ]
d$drv <- factor(d$drv); d$orig <- factor(d$orig)
for (coding in c("effect", "ref")) {
  k <- if (coding == "effect") "contr.sum" else "contr.treatment"
  ct <- list(drv = k, orig = k)
  if (coding == "ref") { d$drv <- relevel(d$drv, "rear"); d$orig <- relevel(d$orig, "usa") }
  full <- model.matrix(~ hp + drv:orig + orig + drv, d, contrasts.arg = ct)
  cols <- attr(full, "assign"); labels <- c("(Intercept)", attr(terms(~ hp + drv:orig + orig + drv), "term.labels"))
  orig_cols <- which(labels[cols + 1] == "orig")
  rank_full <- qr(full)$rank; rank_less <- qr(full[, -orig_cols])$rank
  cat("##", coding, "orig DF", rank_full - rank_less, "\n")
}
# The fit of the full model is that of the cell-means model with hp.
d$cell <- factor(paste(d$drv, d$orig))
f <- glm(mane ~ 0 + cell + hp, binomial, d, control = glm.control(epsilon = 1e-14, maxit = 100))
cat("## hp Wald", format(coef(f)["hp"]^2 / vcov(f)["hp", "hp"], digits = 12), "\n")
