// Odds ratios and confidence limits: the confidence-limit tables of the
// MODEL options CLPARM= and CLODDS= (Wald and profile likelihood, with
// UNITS), and the tables of the ODDSRATIO statements, from the requests that
// statement processing builds (frame/oddsratio_requests.h). The
// model-building driver calls the printers after each reported fit.
#pragma once
#include <cstdint>

#include "module/frame/oddsratio_requests.h"

struct ProcedureContext;


// ---- one odds-ratio row ----------------------------------------------------------
// row[0] holds the unit u; log_record the estimate per unit, lower and upper
// log limit. Fills row[1] odds ratio, row[2..3] limits, row[5..6] limit
// display values and row[7] the odds-ratio display value.
void compute_odds_ratio_limits(double* row, const double* log_record, int32_t log_axis);

// ---- printers ------------------------------------------------------------------------
// The CLPARM=/CLODDS=/OddsEst tables of the fit just reported.
void print_confidence_limits(ProcedureContext* context);
// The tables of all ODDSRATIO statements for the fit just reported.
void print_oddsratio_statements(ProcedureContext* context);
