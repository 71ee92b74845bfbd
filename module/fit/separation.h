// Detection of complete and quasi-complete separation of the data for a
// vector of estimates and its covariance matrix, and a direction in which
// the data are separated.
#pragma once
#include <cstdint>
#include <vector>

struct ProcedureContext;

// 6 complete separation, 5 quasi-complete, -1 the variance check found
// nothing, 0 it did not run.
int32_t check_data_separation(ProcedureContext* context, const double* estimates, const double* covariance);

// A direction u in which signed design rows are separated: a_i'u >= 0 for
// every row a_i (the design row of an event, or minus that of a non-event)
// and > 0 for some, with |u_j| <= 1; the u of largest sum a_i'u (a small
// linear program). False, with u = 0, when there is none: the data are
// not separated. `rows` holds `count` rows of p values; scale the columns
// first (to standard-error units, say) for a u that does not depend on
// their units.
bool find_separating_direction(const std::vector<double>& rows, int32_t p, std::vector<double>& u);
