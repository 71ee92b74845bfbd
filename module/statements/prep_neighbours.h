// What the model-variable preparation and the one-time output set-up use of
// their neighbours: the result-table definers, the MODEL set-up and statement
// driver records (from their owners' headers) and the output data-set
// definers of fit assessment, diagnostics and scoring.
#pragma once
#include <cstdint>

#include "module/fit/history.h"
#include "module/statements/model_setup.h"
#include "module/statements/statement_driver.h"
#include "module/report/report.h"
#include "module/diagnostics/diagnostics.h"

struct ProcedureContext;
struct OutputObject;
struct OutputBinding;
struct DataSetObject;
struct StatementNode;
struct HostString;

// ---- output data-set definers ---------------------------------------------------
void define_outroc_variables(ProcedureContext* context, DataSetObject* input, DataSetObject* outroc, int32_t stepping,
                             OutputBinding** slot, int32_t reserved);
bool release_outroc_without_curve(ProcedureContext* context);
