# Reference values for tests/numeric/test_normal.cpp (run: Rscript normal.R).
# Most expected values there are computed at test time with Boost's
# cpp_bin_float_50; these are the fixed ones.
print(pnorm(-40, log.p = TRUE), digits = 17)   # -804.6084420137538
# R's double-precision qnorm(0.975) is 1.9599639845400536; the 30-digit value
# used by the test comes from mpmath:
#   python3 -c "from mpmath import mp, erfinv, sqrt, mpf; mp.dps = 30; print(sqrt(2) * erfinv(mpf('0.95')))"
#   1.95996398454005423552459443052
print(qnorm(0.975), digits = 17)
