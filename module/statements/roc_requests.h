// The closing rules of the ROC requests, run once at the end of statement
// processing (the ROCOPTIONS, ROCCONTRAST and ROC processing itself is
// declared with the other statement phases in pending_neighbours.h).
#pragma once

#include "module/frame/context.h"

// Decides which curves are compared, makes the fitted model's own curve
// record when no ROC statement exists, and checks the contrast against the
// number of curves; a contrast that cannot be formed stops the step.
void close_roc_requests(ProcedureContext* context);
