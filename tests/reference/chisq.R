# Fixed reference values of tests/numeric/test_chisq.cpp (run: Rscript chisq.R).
# The grids in that file are compared with Boost.Math's gamma_p/gamma_q at test time.
print(pchisq(3.841458820694124, 1, lower.tail = FALSE), digits = 17)  # 0.05
print(pchisq(7.5, 2.5, lower.tail = FALSE), digits = 17)
print(pchisq(1300, 1, lower.tail = FALSE), digits = 17)
print(pchisq(60, 1, lower.tail = FALSE), digits = 17)
