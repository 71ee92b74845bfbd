# Expected values of the fits through the optimisation bridge
# (tests/programs/test_bridge_fits.cpp). Run from the source root:
#   Rscript tests/reference/bridge_reference.R > tests/reference/bridge_reference.out
suppressMessages(library(VGAM))
h <- read.csv("examples/housing.csv", stringsAsFactors = FALSE)
for (v in c("Sat", "Infl", "Type", "Cont")) h[[v]] <- factor(h[[v]], levels = unique(h[[v]]))
options(digits = 15)

cat("## acat housing\n")
# Adjacent-category logits log(P[Y = j] / P[Y = j + 1]) with common slopes.
f <- suppressWarnings(vglm(Sat ~ Infl + Type + Cont, acat(reverse = TRUE, parallel = TRUE), weights = Freq,
                          data = h, control = vglm.control(epsilon = 1e-14, maxit = 200)))
print(cbind(estimate = coef(f), se = sqrt(diag(vcov(f)))))
cat("-2logL", -2 * logLik(f), "\n")
