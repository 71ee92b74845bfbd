// placeholder
#include "module/oddsratios/oddsratios.h"
void print_oddsratio_statements(ProcedureContext*) {}
