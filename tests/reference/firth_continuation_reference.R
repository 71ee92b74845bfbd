# Expected values of the FirthContinuation test (tests/programs/test_firth_continuation.cpp):
# profile-likelihood limits of Firth's penalised likelihood where its profile
# falls below the estimate's own value before it rises to the level (the
# estimate is a local maximum), and where the valley that holds the estimate
# crosses the level short of the profile.
#
# Penalised log L* = sum w f log P(y) + 1/2 log det I, I = X' diag(w f W) X,
# w the WEIGHT, f the FREQ, an OFFSET= column added to eta; W the expected
# weight f'^2 / (F (1 - F)) ("expected": Fisher scoring) or the second
# derivative of -log P(y) in eta ("observed": TECHNIQUE=NEWTON), under the
# logit, probit and complementary log-log links.
#
# The estimate: the maximum of log L* nearest to the estimate the program
# prints (Newton steps from there).
# The profile: for t = b_j, P(t) = 2 (log L*(estimate) - max over the other
# parameters of log L*), the inner maximum followed by continuation: from
# the estimate outwards in steps of a quarter standard error (growing with
# the distance, at most 1/20 of it), each inner maximum by nlminb and BFGS
# from the previous one, from the estimate moved to b_j = t and from the best
# 3 of a fixed cloud of 40 random points around the estimate (0.5 to 8
# standard errors), the highest kept. A case can ask for a wider cloud
# (`scales`, `per` points at each scale, the best `keep` of them started
# from): the weight-100 fit's far valley lies 15-30 standard errors out.
# The limit is the outermost crossing of qchisq(0.95, 1) by P up to where P
# has stayed above the level + 4 for 8 standard errors, refined by uniroot
# (the inner maximum started from the last point below the level).
# Usage: Rscript firth_continuation_reference.R [CASE ...]
suppressMessages(library(numDeriv))
here <- dirname(normalizePath(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))))
data_dir <- file.path(here, "..", "programs", "data")
q <- qchisq(0.95, 1)

# log P(y = 1), log P(y = 0), the expected weight and the observed ones
# (events, non-events) at eta
parts <- function(eta, link) {
  if (link == "logit") {
    lF <- plogis(eta, log.p = TRUE); lS <- plogis(-eta, log.p = TRUE)
    p <- plogis(eta); We <- p * (1 - p); ev <- We; ne <- We
  } else if (link == "probit") {
    lF <- pnorm(eta, log.p = TRUE); lS <- pnorm(-eta, log.p = TRUE)
    lf <- dnorm(eta, log = TRUE)
    We <- exp(2 * lf - lF - lS)
    A <- exp(lf - lF); B <- exp(lf - lS)
    ev <- A * (eta + A); ne <- B * (B - eta)
  } else {
    u <- exp(eta); lS <- -u; lF <- log(-expm1(-u))
    We <- exp(2 * eta - u - lF)
    eu <- exp(-u)
    ev <- u * (u * eu - eu + eu * eu) / (1 - eu)^2
    small <- !is.na(u) & u < 1e-8; ev[small] <- u[small] / 2
    ne <- u
  }
  list(lF = lF, lS = lS, We = We, ev = ev, ne = ne)
}

# the information the penalty is built on (expected or observed, as d$info)
information <- function(b, d) {
  P <- parts(as.vector(d$X %*% b) + d$off, d$link)
  W <- if (d$info == "expected") d$w * P$We else d$w * ifelse(d$y == 1, P$ev, P$ne)
  crossprod(d$X, d$X * W)
}

loglik <- function(b, d) {
  P <- parts(as.vector(d$X %*% b) + d$off, d$link)
  ll <- sum(d$w * ifelse(d$y == 1, P$lF, P$lS))
  if (!is.finite(ll)) return(-Inf)
  I <- information(b, d)
  if (any(!is.finite(I))) return(-Inf)
  ld <- determinant(I, logarithm = TRUE)
  if (ld$sign <= 0) return(-Inf)
  ll + 0.5 * as.numeric(ld$modulus)
}

# The estimate: Newton steps on numDeriv's gradient and Hessian of log L*,
# halved while they do not raise it, from the estimate the program prints
# (to its 4 decimals): where log L* has more than one maximum, the limits
# are those of the maximum the program reports, and the start only says
# which one that is.
fit <- function(d, start, scales = c(0.5, 1, 2, 4, 8), per = 8, keep = 3) {
  b <- start; f <- loglik(b, d)
  for (it in 1:100) {
    g <- grad(loglik, b, d = d); H <- hessian(loglik, b, d = d)
    step <- tryCatch(-solve(H, g), error = function(e) g)
    if (sum(step * g) <= 0) step <- g
    s <- 1
    repeat { nb <- b + s * step; nf <- loglik(nb, d); if (is.finite(nf) && nf >= f) break; s <- s / 2; if (s < 1e-12) break }
    if (s < 1e-12) break
    done <- max(abs(nb - b)) < 1e-11
    b <- nb; f <- nf
    if (done) break
  }
  se <- sqrt(diag(solve(-hessian(loglik, b, d = d))))
  set.seed(20261218)
  cloud <- matrix(rnorm(length(b) * per * length(scales)), length(b)) * se * rep(scales, each = length(b) * per)
  list(b = b, lp = f, se = se, cloud = cloud, keep = keep)
}

# max over the other parameters with b_j = t, from `start` (the other parameters)
inner <- function(d, j, t, start) {
  fz <- function(z) { b <- numeric(ncol(d$X)); b[j] <- t; b[-j] <- z; v <- loglik(b, d); if (is.finite(v)) -v else 1e300 }
  o <- nlminb(start, fz, control = list(eval.max = 5000, iter.max = 3000, rel.tol = 1e-15))
  o2 <- tryCatch(optim(o$par, fz, method = "BFGS", control = list(maxit = 3000, reltol = 1e-16)),
                 error = function(e) list(value = Inf))
  if (o2$value < o$objective) list(z = o2$par, f = -o2$value) else list(z = o$par, f = -o$objective)
}

# the best of the inner maxima from `start`, from the estimate moved to
# b_j = t and from the best 3 of 40 random points around the estimate
# (0.5 to 8 standard errors, the same points at every t)
inner_best <- function(d, m, j, t, start) {
  r <- inner(d, j, t, start)
  r2 <- inner(d, j, t, m$b[-j]); if (r2$f > r$f) r <- r2
  fz <- function(z) { b <- numeric(ncol(d$X)); b[j] <- t; b[-j] <- z; loglik(b, d) }
  v <- apply(m$cloud, 2, function(z) fz(m$b[-j] + z[-j]))
  for (k in order(-v)[1:m$keep]) {
    if (!is.finite(v[k])) next
    r3 <- inner(d, j, t, m$b[-j] + m$cloud[-j, k]); if (r3$f > r$f) r <- r3
  }
  r
}

# The outermost crossing followed from the estimate, or from a point b0 of
# the region (P below the level there) when given; the root comes back with
# the inner maximum there as attribute "b".
limit <- function(d, m, j, side, b0 = NULL) {
  sg <- if (side == "lo") -1 else 1
  est <- m$b[j]; se <- m$se[j]
  P <- function(r) 2 * (m$lp - r$f)
  t <- est; cur <- list(z = m$b[-j], f = m$lp)
  if (!is.null(b0)) { t <- b0[j]; cur <- inner(d, j, t, b0[-j]); stopifnot(P(cur) < q) }
  last_below <- list(t = t, r = cur); above_since <- NA
  for (k in 1:4000) {
    step <- max(se / 4, min(abs(t - est) / 20, 4 * se))
    t <- t + sg * step
    r <- inner_best(d, m, j, t, cur$z)
    cur <- r
    if (nzchar(Sys.getenv("TRACE"))) cat(sprintf("  t %.4f P %.5f\n", t, P(r)))
    if (P(r) < q) { last_below <- list(t = t, r = r); above_since <- NA }
    else if (is.na(above_since)) above_since <- t
    if (!is.na(above_since) && P(r) > q + 4 && abs(t - above_since) > 8 * se) break
  }
  a <- last_below$t; z0 <- last_below$r$z
  g <- function(x) P(inner_best(d, m, j, x, z0)) - q
  hi <- a + sg * step
  while (g(hi) < 0) hi <- hi + sg * step
  root <- uniroot(g, sort(c(a, hi)), tol = 1e-10)$root
  b <- numeric(ncol(d$X)); b[j] <- root; b[-j] <- inner_best(d, m, j, root, z0)$z
  structure(root, b = b)
}

read_case <- function(file, covariates, link, info, weight = NULL, freq = NULL, offset = NULL) {
  df <- read.csv(file.path(data_dir, file))
  w <- rep(1, nrow(df))
  if (!is.null(weight)) w <- w * df[[weight]]
  if (!is.null(freq)) w <- w * df[[freq]]
  X <- cbind(1, as.matrix(df[covariates])); colnames(X) <- c("Intercept", covariates)
  list(X = X, y = df$y, w = w,
       off = if (is.null(offset)) rep(0, nrow(df)) else df[[offset]], link = link, info = info,
       names = c("Intercept", covariates))
}

cases <- list(
  wq_logit = list("firth_cont_wq.csv", c("x1", "x2", "x3"), "logit", "expected", weight = "w",
                  start = c(1.8640, 4.0512, -5.3847, 3.2671),
                  limits = list(c(1, "lo"), c(1, "hi"), c(2, "lo"), c(2, "hi"), c(3, "lo"), c(3, "hi"), c(4, "lo"), c(4, "hi"))),
  wq_cloglog = list("firth_cont_wq.csv", c("x1", "x2", "x3"), "cloglog", "expected", weight = "w",
                    start = c(0.1560, 2.9203, -3.2836, 1.9848),
                    limits = list(c(2, "hi"))),
  wc_cloglog = list("firth_cont_wc.csv", c("x1", "x2"), "cloglog", "expected", weight = "w",
                    start = c(-1.1889, -1.1318, 1.9042),
                    limits = list(c(3, "lo"), c(3, "hi"))),
  wc_cloglog_newton = list("firth_cont_wc.csv", c("x1", "x2"), "cloglog", "observed", weight = "w",
                           start = c(-1.1482, -1.0913, 1.9538),
                           limits = list(c(3, "lo"), c(3, "hi"))),
  fq_cloglog = list("firth_cont_fq.csv", c("x1", "x2", "x3"), "cloglog", "expected", freq = "f",
                    start = c(-0.7559, 1.9641, -1.2826, 0.1509),
                    limits = list(c(3, "lo"))),
  fq_cloglog_newton = list("firth_cont_fq.csv", c("x1", "x2", "x3"), "cloglog", "observed", freq = "f",
                           start = c(-0.7798, 3.1496, -0.4067, 0.6440),
                           limits = list(c(3, "lo"))),
  c4_cloglog_newton = list("firth_cont_c4.csv", c("x1", "x2", "x3", "x4"), "cloglog", "observed",
                           start = c(0.0345, 1.6894, -2.4124, 1.7285, 2.4929),
                           limits = list(c(5, "hi"))),
  oq_probit = list("firth_cont_oq.csv", c("x1", "x2", "x3"), "probit", "expected", offset = "o",
                   start = c(-0.2467, 1.1522, -0.5555, 0.1970),
                   limits = list(c(2, "hi"))),
  q6_probit = list("firth_cont_q6.csv", c("x1", "x2", "x3", "x4", "x5", "x6"), "probit", "expected",
                   start = c(0.3739, 1.9465, 0.7781, 0.3293, 0.0796, -0.6169, -0.9895),
                   limits = list(c(2, "hi"))),
  w001_cloglog_newton = list("firth_cont_w001.csv", c("x1", "x2", "x3"), "cloglog", "observed", weight = "w",
                             start = c(2.9363, 0.2200, -0.0793, -0.1030),
                             limits = list(c(4, "lo"))),
  w001_probit_newton = list("firth_cont_w001.csv", c("x1", "x2", "x3"), "probit", "observed", weight = "w",
                            start = c(-0.1742, -0.5137, 0.1384, -0.1489),
                            limits = list(c(2, "hi"))),
  cw100_probit = list("firth_cont_cw100.csv", c("x1", "x2"), "probit", "expected", weight = "w",
                      start = c(3.4748, -9.1112, 5.0185), scales = c(0.5, 1, 2, 4, 8, 16), per = 40, keep = 12,
                      limits = list(c(2, "hi"))),
  cw100_probit_newton = list("firth_cont_cw100.csv", c("x1", "x2"), "probit", "observed", weight = "w",
                             start = c(3.4835, -9.1328, 5.0329), scales = c(0.5, 1, 2, 4, 8, 16), per = 40, keep = 12,
                             limits = list(c(2, "hi"))),
  w100_logit = list("firth_cont_w100.csv", c("x1", "x2", "x3"), "logit", "expected", weight = "w",
                    start = c(-2.2868, 25.9857, -5.2875, 9.0116), scales = c(0.5, 1, 2, 4, 8, 16, 32, 64), per = 40, keep = 12,
                    limits = list(c(1, "lo"), c(1, "hi"), c(2, "lo"), c(2, "hi"), c(3, "lo"), c(3, "hi"), c(4, "lo"), c(4, "hi")))
)

# Limits followed from a point of the region another limit's search reached:
# the weighted logit fit's x2 lower limit lies on a far branch of the region
# (x1 about 58 there); the x1 upper limit, followed from the estimate, stops
# at 25.65 on the near branch, and from that point reaches farther.
branches <- list(
  wq_logit = list(from = c(3, "lo"), limits = list(c(1, "lo"), c(2, "hi"), c(4, "hi")))
)

wanted <- commandArgs(TRUE)
if (length(wanted) == 0) wanted <- names(cases)
for (name in wanted) {
  cs <- cases[[name]]
  d <- read_case(cs[[1]], cs[[2]], cs[[3]], cs[[4]], weight = cs$weight, freq = cs$freq, offset = cs$offset)
  m <- if (is.null(cs$scales)) fit(d, cs$start) else fit(d, cs$start, cs$scales, cs$per, cs$keep)
  cat(sprintf("%s estimate %s -2logL* %.8f\n", name, paste(sprintf("%.8g", m$b), collapse = " "), -2 * m$lp))
  for (l in cs$limits) {
    j <- as.integer(l[1])
    cat(sprintf("%s %s %s %.10g\n", name, d$names[j], l[2], limit(d, m, j, l[2])))
  }
  br <- branches[[name]]
  if (!is.null(br)) {
    j0 <- as.integer(br$from[1])
    b0 <- attr(limit(d, m, j0, br$from[2]), "b")
    cat(sprintf("%s branch from the %s %s limit at %s\n", name, d$names[j0], br$from[2], paste(sprintf("%.8g", b0), collapse = " ")))
    for (l in br$limits) {
      j <- as.integer(l[1])
      cat(sprintf("%s %s %s from the branch %.10g\n", name, d$names[j], l[2], limit(d, m, j, l[2], b0)))
    }
  }
}
