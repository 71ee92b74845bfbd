// The CONTRAST statement (being built).
#include "module/hypotheses/hypotheses.h"
int32_t process_contrast_statements(ProcedureContext*, int32_t) { return 0; }
