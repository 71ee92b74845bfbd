// Dense kernels of the bridge through LAPACK.
#include <algorithm>
#include <vector>

#include "bridges/nlo/nlo.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace nlo {

bool symmetric_eigen(std::vector<double>& a, int32_t n, std::vector<double>& w) {
  w.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
  if (n == 0) return true;
  int nn = n, lwork = -1, info = 0;
  double query = 0;
  dsyev_("V", "L", &nn, a.data(), &nn, w.data(), &query, &lwork, &info);
  if (info != 0) return false;
  lwork = std::max(1, static_cast<int>(query));
  std::vector<double> work(static_cast<size_t>(lwork));
  dsyev_("V", "L", &nn, a.data(), &nn, w.data(), work.data(), &lwork, &info);
  return info == 0;
}

}  // namespace nlo
