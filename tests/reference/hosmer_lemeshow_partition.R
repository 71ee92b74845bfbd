# The Hosmer-Lemeshow partition, shared by the reference scripts that
# source it: records sorted by key, keys within `tol` of the first key of
# their run pooled, groups of target size N = floor(T + 0.5) with
# T = floor(n + 0.5) / G, a record starting a new group when the group holds
# N or more or when half the record would take it past N, and a last group
# of at most floor(T / 2) merged into the one before.
# key: sort key per record; obs: observed frequencies per level (columns);
# ex: expected frequencies per level (ordinal) or NULL (binary: from the
# group mean probability).
partition <- function(key, obs, ex = NULL, tol = 1e-6, G = 10) {
  o <- order(key)
  key <- key[o]; obs <- obs[o, , drop = FALSE]; if (!is.null(ex)) ex <- ex[o, , drop = FALSE]
  # Pool runs of tied keys.
  run <- integer(length(key)); r <- 0; first <- NA
  for (i in seq_along(key)) {
    if (r == 0 || abs(key[i] - first) > tol) { r <- r + 1; first <- key[i] }
    run[i] <- r
  }
  pk <- tapply(seq_along(key), run, function(ix) key[ix[1]])
  psum <- tapply(seq_along(key), run, function(ix) sum(key[ix] * rowSums(obs[ix, , drop = FALSE])))
  pobs <- rowsum(obs, run)
  pex <- if (is.null(ex)) NULL else rowsum(ex, run)
  n <- sum(obs); T <- floor(n + 0.5) / G; N <- floor(T + 0.5000000000000001)
  grp <- integer(nrow(pobs)); g <- 1; s <- 0
  for (i in seq_len(nrow(pobs))) {
    w <- sum(pobs[i, ])
    if (s >= N || s + floor(w / 2) > N) { g <- g + 1; s <- 0 }
    grp[i] <- g; s <- s + w
  }
  if (g > 1 && s <= floor(T / 2 + 1.110223024625157e-16)) grp[grp == g] <- g - 1
  list(obs = rowsum(pobs, grp), ex = if (is.null(pex)) NULL else rowsum(pex, grp),
       psum = as.vector(rowsum(as.vector(psum), grp)))
}
