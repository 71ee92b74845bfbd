# Expected values of the domain, t-statistic, small-sample-adjustment,
# NOINT and events/trials cases of tests/survey (api data of the survey
# package, as written to tests/survey/api.csv by survey_reference.R).
# Run: Rscript tests/reference/survey_more_reference.R > tests/reference/survey_more_reference.out
suppressMessages(library(survey))
d <- read.csv("tests/survey/api.csv", stringsAsFactors = FALSE)
n <- nrow(d)
ctl <- glm.control(epsilon = 1e-14, maxit = 100)
show <- function(tag, v) cat(tag, sprintf("%.12e", v[lower.tri(v, diag = TRUE)]), "\n")
vals <- function(tag, v) cat(tag, sprintf("%.12e", v), "\n")

# Domain stype = E of the clustered design (districts): svyglm on the subset
# keeps every cluster of the full design. Every record of the design counts
# in the (n - 1)/(n - p) factor.
clust <- svydesign(ids = ~dnum, weights = ~pw, data = d)
m <- svyglm(y ~ ell + meals, design = subset(clust, stype == "E"), family = quasibinomial(), control = ctl)
show("domain covb", vcov(m) * (n - 1) / (n - 3))
vals("domain coef", coef(m))
e <- d$stype == "E"
cat("domain counts", n, sum(!e), sum(e), sum(e), sprintf("%.12e", sum(d$pw[e])), "\n")
# Likelihood-ratio statistic of the domain, normalised by its own weights
# (weights scaled to mean 1, which is the same thing).
de <- d[e, ]; de$nw <- de$pw / mean(de$pw)
f0 <- glm(y ~ 1, family = quasibinomial(), weights = nw, data = de, control = ctl)
f1 <- glm(y ~ ell + meals, family = quasibinomial(), weights = nw, data = de, control = ctl)
vals("domain lr", deviance(f0) - deviance(f1))

# t statistics of the stratified clustered design: the design degrees of
# freedom are the clusters less the strata; the standard errors carry the
# (n - 1)/(n - p) factor.
sc <- svydesign(ids = ~dnum, strata = ~stype, weights = ~pw, data = d, nest = TRUE)
m <- svyglm(y ~ ell + meals, design = sc, family = quasibinomial(), control = ctl)
se <- sqrt(diag(vcov(m)) * (n - 1) / (n - 3))
t <- coef(m) / se
cat("degf", degf(sc), "\n")
vals("t", t)
vals("probt", 2 * pt(-abs(t), degf(sc)))
vals("lower", coef(m) + qt(0.025, degf(sc)) * se)
vals("upper", coef(m) + qt(0.975, degf(sc)) * se)
# summary(svyglm) without the factor, for the record.
vals("svyglm t", coef(summary(m))[, 3])

# Small-sample adjustment of the clustered design: V = A G A + kappa lambda A,
# kappa = max(tr(A G) / p, floor), lambda = min(bound, p / (m - p)), m the
# number of clusters; G carries the (n - 1)/(n - p) factor.
m <- svyglm(y ~ ell + meals, design = clust, family = quasibinomial(), control = ctl)
X <- model.matrix(m); mu <- fitted(m)
A <- solve(crossprod(X * sqrt(d$pw * mu * (1 - mu))))
V <- vcov(m) * (n - 1) / (n - 3)
G <- solve(A) %*% V %*% solve(A)
p <- 3; mc <- length(unique(d$dnum))
for (b in c(0.5, 0.001)) {
  kappa <- max(sum(diag(A %*% G)) / p, 1)
  lambda <- min(b, p / (mc - p))
  show(paste("morel", b), V + kappa * lambda * A)
}

# No intercept, stratified design.
st <- svydesign(ids = ~1, strata = ~stype, weights = ~pw, data = d)
m <- svyglm(y ~ 0 + ell + meals, design = st, family = quasibinomial(), control = ctl)
show("noint covb", vcov(m) * (n - 1) / (n - 2))

# Events/trials: counts made from the api rows (seeded), clustered design;
# each row is one unit's contribution.
set.seed(34)
d$tr <- 1 + d$dnum %% 4
d$ev <- rbinom(n, d$tr, plogis(-1 + 0.02 * d$ell))
if (!file.exists("tests/survey/api_et.csv")) write.csv(d[, c("dnum", "stype", "pw", "ell", "meals", "ev", "tr")], "tests/survey/api_et.csv", row.names = FALSE, quote = FALSE)
clust <- svydesign(ids = ~dnum, weights = ~pw, data = d)
m <- svyglm(cbind(ev, tr - ev) ~ ell + meals, design = clust, family = quasibinomial(), control = ctl)
show("et covb", vcov(m) * (n - 1) / (n - 3))
vals("et coef", coef(m))

# The ROC statement's refit of y on ell alone, stratified design.
m <- svyglm(y ~ ell, design = st, family = quasibinomial(), control = ctl)
show("roc covb", vcov(m) * (n - 1) / (n - 2))

# Counts of the numeric domain g = 3 (no weights).
cat("domain g counts", n, sum(d$g != 3), sum(d$g == 3), sum(d$g == 3), "\n")
