// Records that a varying offset puts so far in a tail of the link that
// Fisher scoring cannot fit them: after a fit that stopped short of the
// maximum, the log names the first such record and says that
// Newton-Raphson fits such data.
#pragma once

struct ProcedureContext;

// After a Fisher-scoring fit with an offset that did not converge, or whose
// estimates the convergence notes call unstable: reads the group's
// observations at the current estimates and, when some observed category
// has a probability below exp(-532.3) while its negative log probability
// bends (its curvature is left out of the expected information), issues
// one WARNING per BY group naming the first such observation (its number
// in the group and its offset) and the count of the others. Nothing for
// Newton-Raphson, the optimiser path, Firth's penalty, conditional fits,
// unequal slopes and the logit families of several response functions.
void warn_far_tail_records(ProcedureContext* context);
