# Fixed reference values of tests/numeric/test_expow.cpp, to 30 digits with
# mpmath (run: python3 expow.py). The grids there compare with the C library.
from mpmath import mp, exp, mpf, sqrt
mp.dps = 30
print(exp(mpf('709.78')))          # 1.79282279439456453779339412649e+308
print(exp(mpf('-708.3964185')))    # 2.22507393029722186924755435413e-308
print(mpf(2) ** mpf('1023.5'))     # 1.27116100615364628366052028422e+308
print(sqrt(2))
