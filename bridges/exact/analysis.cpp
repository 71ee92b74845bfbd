// The analysis of one BY group: for every EXACT request, the conditional
// distribution of the sufficient statistics of its terms given the others,
// and from it the exact tests, estimates and limits.
#include "bridges/exact/engine.h"

namespace exact {

int32_t run_analysis(ExactEngine* e) {
  e->return_code = kExactUnsupported;
  e->message = "The exact analysis is not ready in this build.";
  return e->return_code;
}

int32_t finish_group(ExactEngine* e) {
  if (e->requests && e->requests->results) e->requests->results->count = 0;
  return 0;
}

}  // namespace exact
