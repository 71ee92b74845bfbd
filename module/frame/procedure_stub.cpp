// Procedure entry placeholder: the statement processing and BY-group loop are
// not part of this build yet. The step's statements are parsed (so that
// syntax errors are reported and the statement dump works), then the step
// ends with a clear error and a failed status instead of pretending to
// succeed.
#include "module/frame/exports.h"
#include "module/frame/host_access.h"
#include "module/frame/parse_state.h"

void run_procedure(void*, void*, void*, void*) {
  init_parse_state();
  ParserHookTable hooks{};
  parse_statements(build_grammar_descriptor(), &hooks);
  host_log_printf("%1zThe PELKANOR procedure is not available in this build.");
  ParseState* state = current_parse_state();
  host_stop_procedure(state && state->error ? int32_t{state->error} : int32_t{kStopSetupFailure}, 0);
}
