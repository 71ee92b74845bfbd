// Storage of the records that the procedure context holds by pointer: the
// design object, the likelihood state, the fit's fields, the result tables'
// fields and the data pass's fields. Each subsystem owns its record; the
// procedure run (and a test that builds a context of its own) keeps them
// side by side and attaches them to the context.
#pragma once
#include <cstring>
#include <type_traits>

#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/hypotheses/hypothesis_fields.h"
#include "module/model/design_object.h"
#include "module/report/report_fields.h"

struct ContextRecords {
  DesignObject design;
  LoglikState loglik;
  FitFields fit;
  ReportFields report;
  DataPassFields pass;
  HypothesisFields hypotheses;
};
static_assert(std::is_trivial_v<ContextRecords> && std::is_standard_layout_v<ContextRecords>);

// Clears the context and the records it points at to zero, keeping the
// pointers: the start of a step.
inline void clear_context_and_records(ProcedureContext* context) {
  DesignObject* design = context->design;
  LoglikState* loglik = context->loglik;
  FitFields* fit = context->fit;
  ReportFields* report = context->report;
  DataPassFields* pass = context->pass;
  HypothesisFields* hypotheses = context->hypotheses;
  std::memset(static_cast<void*>(context), 0, sizeof *context);
  if (design) std::memset(static_cast<void*>(design), 0, sizeof *design);
  if (loglik) std::memset(static_cast<void*>(loglik), 0, sizeof *loglik);
  if (fit) std::memset(static_cast<void*>(fit), 0, sizeof *fit);
  if (report) std::memset(static_cast<void*>(report), 0, sizeof *report);
  if (pass) std::memset(static_cast<void*>(pass), 0, sizeof *pass);
  if (hypotheses) std::memset(static_cast<void*>(hypotheses), 0, sizeof *hypotheses);
  context->design = design;
  context->loglik = loglik;
  context->fit = fit;
  context->report = report;
  context->pass = pass;
  context->hypotheses = hypotheses;
}

// Points the context at the records (cleared to zero, as the context is at
// the start of a step).
inline void attach_context_records(ProcedureContext* context, ContextRecords* records) {
  std::memset(static_cast<void*>(records), 0, sizeof *records);
  context->design = &records->design;
  context->loglik = &records->loglik;
  context->fit = &records->fit;
  context->report = &records->report;
  context->pass = &records->pass;
  context->hypotheses = &records->hypotheses;
}
