# Reference values of the one-step deletion statistics under the probit and
# complementary log-log links (tests/diagnostics/links.vrel): DFBETAS, the
# cross-validated probabilities of PREDPROBS=X, the CTABLE counts and the
# cross-validated c of ROCOPTIONS(CROSSVALIDATE), for a binary response and
# for events/trials, each with a WEIGHT variable.
#
# A row's score is x w (y - p) g with g = f(eta) / (p q), y - p formed as
# y q - (1 - y) p (r q - (n - r) p for events/trials) from q = 1 - F and p,
# each exact in its own tail; the one-step
# change of the estimates without the row is V x w (y - p) g / (1 - h), and
# the row's cross-validated linear predictor eta - h (y - p) g / (W (1 - h))
# with h = w W x'Vx, W = f^2 / (p q). The fit is this script's own Fisher
# scoring with every term formed from logarithms (no clamping of the tails as
# in glm's families); glm's fit and the direct formula
#   t(vcov(m) %*% t(X * (m$weights * residuals(m, "working") / (1 - hatvalues(m))))) / sqrt(diag(vcov(m)))
# are printed beside as a check. Under TECHNIQUE=NEWTON the change solves
# the observed information without the row's own part, directly.
#
# Writes tests/diagnostics/data/diag_links.csv and diag_links_et.csv and
# prints the values stored in tests/diagnostics/test_diagnostics.cpp. Run
# from the repository root:
#   Rscript tests/reference/diagnostics_links_reference.R > tests/reference/diagnostics_links_reference.out
suppressMessages(library(MASS))
options(digits = 15)

set.seed(118)
n <- 40
x1 <- round(rnorm(n), 2)
x2 <- round(runif(n, 0, 3), 1)
x1[7] <- -3.1   # far in a tail of both links
x1[31] <- 2.9
w <- round(runif(n, 0.5, 2), 2)
y <- rbinom(n, 1, pnorm(-0.2 + 0.8 * x1 - 0.3 * x2))
y[7] <- 1       # an event where the model expects hardly any
bin <- data.frame(id = 1:n, y = y, x1 = x1, x2 = x2, w = w)
write.csv(bin, "tests/diagnostics/data/diag_links.csv", row.names = FALSE)

et <- MASS::menarche
et$w <- round(0.6 + 0.05 * seq_len(nrow(et)), 2)
et <- et[, c("Age", "Total", "Menarche", "w")]
write.csv(et, "tests/diagnostics/data/diag_links_et.csv", row.names = FALSE)

# The link's -log F, -log (1 - F), log f.
tails <- function(link, eta) {
  if (link == "probit") {
    list(a = -pnorm(eta, log.p = TRUE), b = -pnorm(eta, lower.tail = FALSE, log.p = TRUE),
         lf = dnorm(eta, log = TRUE))
  } else {
    b <- exp(eta)
    list(a = -log(-expm1(-b)), b = b, lf = eta - b)
  }
}

# Fisher scoring for events r of n trials with prior weights w.
fit <- function(link, X, r, m, w, start) {
  beta <- start
  for (it in 1:200) {
    eta <- drop(X %*% beta); t <- tails(link, eta)
    p <- exp(-t$a); g <- exp(t$lf + t$a) + exp(t$lf + t$b); W <- exp(2 * t$lf + t$a + t$b)
    u <- crossprod(X, w * (r - m * p) * g)
    I <- crossprod(X, X * (w * m * W))
    step <- solve(I, u); beta <- beta + drop(step)
    if (max(abs(step)) < 1e-13) break
  }
  eta <- drop(X %*% beta); t <- tails(link, eta)
  p <- exp(-t$a); q <- exp(-t$b)
  g <- exp(t$lf + t$a) + exp(t$lf + t$b); W <- exp(2 * t$lf + t$a + t$b)
  V <- solve(crossprod(X, X * (w * m * W)))
  list(beta = beta, eta = eta, p = p, q = q, g = g, W = W, V = V, lf = t$lf)
}

show <- function(label, values) {
  cat("##", label, "\n")
  for (i in seq_len(nrow(values))) cat(sprintf("{%s},\n", paste(sprintf("%.12g", values[i, ]), collapse = ", ")))
}

# Classification counts at each cutpoint: an event when p* >= cut.
ctable <- function(prob, event, freq, cuts) {
  t(sapply(cuts, function(k) c(k, sum(freq[event & prob >= k]), sum(freq[!event & prob < k]),
                                 sum(freq[!event & prob >= k]), sum(freq[event & prob < k]))))
}
# The area under the curve of (probability, event weight, nonevent weight).
area <- function(prob, e, ne) {
  o <- order(-prob); prob <- prob[o]; e <- e[o]; ne <- ne[o]
  C <- 0; Tt <- 0; Eb <- 0
  for (u in unique(prob)) {
    i <- prob == u
    C <- C + Eb * sum(ne[i]); Tt <- Tt + sum(e[i]) * sum(ne[i]); Eb <- Eb + sum(e[i])
  }
  (C + Tt / 2) / (sum(e) * sum(ne))
}

# ---- binary, WEIGHT -------------------------------------------------------------
X <- cbind(1, bin$x1, bin$x2)
for (link in c("probit", "cloglog")) {
  m <- glm(y ~ x1 + x2, family = binomial(link = link), data = bin, weights = w,
           control = glm.control(epsilon = 1e-15, maxit = 100))
  f <- fit(link, X, bin$y, 1, bin$w, coef(m))
  v <- rowSums((X %*% f$V) * X)
  h <- bin$w * f$W * v
  s <- bin$w * (bin$y * f$q - (1 - bin$y) * f$p) * f$g
  dfb <- (X %*% f$V) * (s / (1 - h)) / matrix(sqrt(diag(f$V)), n, 3, byrow = TRUE)
  xp <- exp(-tails(link, f$eta - v * s / (1 - h))$a)
  direct <- t(vcov(m) %*% t(X * (m$weights * residuals(m, "working") / (1 - hatvalues(m))))) /
    matrix(sqrt(diag(vcov(m))), n, 3, byrow = TRUE)
  cat("## binary", link, "beta", sprintf("%.12g", f$beta), " glm", sprintf("%.12g", coef(m)), "\n")
  cat("## binary", link, "largest gap to glm's direct form", max(abs(dfb - direct)), "\n")
  cat("## binary", link, "largest factor g", max(f$g), "at row", which.max(f$g), "\n")
  show(paste("binary", link, "p, h, DFBETA_Intercept, DFBETA_x1, DFBETA_x2, XP_1 (rows 1-40)"),
       cbind(f$p, h, dfb, xp))
  show(paste("binary", link, "CTABLE cut, correct events, correct nonevents, incorrect events, incorrect nonevents"),
       ctable(xp, bin$y == 1, rep(1, n), c(0.3, 0.5, 0.7)))
  cat("## binary", link, "cross-validated c", sprintf("%.12g", area(xp, bin$y, 1 - bin$y)), "\n")
  if (link == "probit") {
    # TECHNIQUE=NEWTON: the observed information, without the row's own part.
    t0 <- tails(link, f$eta)
    u <- f$eta + (f$q - f$p) * f$g          # g' = -g u
    obs <- bin$w * (f$W + (bin$y * f$q - (1 - bin$y) * f$p) * f$g * u)
    I <- crossprod(X, X * obs)
    Vo <- solve(I)
    newton <- t(sapply(seq_len(n), function(i) {
      d <- solve(I - obs[i] * tcrossprod(X[i, ]), X[i, ] * s[i])
      d / sqrt(diag(Vo))
    }))
    hn <- obs * rowSums((X %*% Vo) * X)
    show("binary probit NEWTON h, DFBETA_Intercept, DFBETA_x1, DFBETA_x2 (rows 1-40)", cbind(hn, newton))
  }
}

# ---- events/trials, WEIGHT ----------------------------------------------------------
X <- cbind(1, et$Age)
ne <- nrow(et)
for (link in c("probit", "cloglog")) {
  m <- glm(cbind(Menarche, Total - Menarche) ~ Age, family = binomial(link = link), data = et, weights = w,
           control = glm.control(epsilon = 1e-15, maxit = 100))
  f <- fit(link, X, et$Menarche, et$Total, et$w, coef(m))
  v <- rowSums((X %*% f$V) * X)
  h <- et$w * et$Total * f$W * v
  s <- et$w * (et$Menarche * f$q - (et$Total - et$Menarche) * f$p) * f$g
  dfb <- (X %*% f$V) * (s / (1 - h)) / matrix(sqrt(diag(f$V)), ne, 2, byrow = TRUE)
  direct <- t(vcov(m) %*% t(X * (m$weights * residuals(m, "working") / (1 - hatvalues(m))))) /
    matrix(sqrt(diag(vcov(m))), ne, 2, byrow = TRUE)
  # One trial removed: an event (y = 1) or a nonevent (y = 0), its own
  # information w W x'Vx.
  one <- function(y) exp(-tails(link, f$eta - v * et$w * (y * f$q - (1 - y) * f$p) * f$g / (1 - et$w * f$W * v))$a)
  xe <- one(1); xn <- one(0)
  # Without an event (a nonevent) to remove, the probability is the fit's.
  xe[et$Menarche == 0] <- f$p[et$Menarche == 0]
  xn[et$Menarche == et$Total] <- f$p[et$Menarche == et$Total]
  cat("## events/trials", link, "beta", sprintf("%.12g", f$beta), " glm", sprintf("%.12g", coef(m)), "\n")
  cat("## events/trials", link, "largest gap to glm's direct form", max(abs(dfb - direct)), "\n")
  show(paste("events/trials", link, "p, h, DFBETA_Intercept, DFBETA_Age, XP_Event_R1E, XP_Event_R1N (rows 1-25)"),
       cbind(f$p, h, dfb, xe, xn))
  show(paste("events/trials", link, "CTABLE cut, correct events, correct nonevents, incorrect events, incorrect nonevents"),
       ctable(c(xe, xn), c(rep(TRUE, ne), rep(FALSE, ne)), c(et$Menarche, et$Total - et$Menarche), c(0.3, 0.5, 0.7)))
  cat("## events/trials", link, "cross-validated c",
      sprintf("%.12g", area(c(xe, xn), c(et$Menarche, 0 * et$Total), c(0 * et$Total, et$Total - et$Menarche))), "\n")
}
