// Helpers shared by the result-table printers: the table-definition protocol
// (create, columns, start, rows, finish), catalogue texts into padded
// buffers, the effect blocks of the working specification with their
// parameter ranges, and the per-fit arrays of the context.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/frame/context.h"
#include "module/frame/text.h"
#include "module/numeric/dependence_product.h"

struct DesignFunction;

namespace report {

// Missing values of result cells.
double missing();           // "."
double not_applicable();    // 0xD2 class: the cell does not apply to the row
double missing_i();         // .I: an exponential that would overflow
constexpr double kExpBound = 709.782712893384;

// Column and table labels from the label catalogue (0) or the procedure's (372).
inline HostString* label0(int32_t n) { return host_make_label_string(0, n); }
inline HostString* label372(int32_t n) { return host_make_label_string(372, n); }

OutputObject* create_table(ProcedureContext* c, const char* name, HostString* label, int32_t extra_count = 0,
                           OutputAttribute* extra = nullptr);
// One column; label may be null; width only for text columns (> 0).
void add_column(OutputObject* table, int32_t type, HostString* name, HostString* label, int32_t width,
                const void* bound, const char* role = nullptr, int32_t format_width = 0);
inline void add_column(OutputObject* table, int32_t type, const char* name, HostString* label, int32_t width,
                       const void* bound, const char* role = nullptr, int32_t format_width = 0) {
  add_column(table, type, host_make_string(name, -1), label, width, bound, role, format_width);
}
void end_columns(OutputObject* table);
// The same for a table that carries the domain columns of a survey domain
// analysis (added just before the end of the columns).
void end_columns(ProcedureContext* c, OutputObject* table);
// Starts output of the table under a template with extra items (dynamics);
// the handle is kept in the context.
void start_output(ProcedureContext* c, OutputObject* table, const char* template_path, int32_t extra_count = 0,
                  OutputAttribute* extra = nullptr);
void add_row(OutputObject* table);
void finish_output(ProcedureContext* c, OutputObject* table, OutputObject* title = nullptr,
                   OutputObject* second_title = nullptr);
// A title object (family "template", kind "title") of one text, justified
// 'l' or 'c', for attaching to a table's output; the caller releases it.
OutputObject* create_title(ProcedureContext* c, HostString* text, char justify = 'l', int32_t line_kind = 0);

// The footnote of an odds-ratio table that prints rows of .A, saying why:
// `kinds` has 1 when the fit does not determine some comparison, 2 when
// some comparison involves no parameter of a conditional model. Null when
// `kinds` is 0; the caller releases it.
OutputObject* not_estimable_footnote(ProcedureContext* c, int32_t kinds);

// Length of a catalogue text; a text that cannot be fetched stops the step (1020).
int32_t message_length(int32_t catalogue, int32_t number);
// Blank-fills the buffer over its width and copies the text in.
void put_message(char* buffer, int32_t width, int32_t catalogue, int32_t number);

// Effect blocks of the working specification.
const DesignSpec* working_spec(const ProcedureContext* c);
int32_t block_count(const ProcedureContext* c);
const DesignFunction& block(const ProcedureContext* c, int32_t e);
bool block_in_model(const ProcedureContext* c, int32_t e);
// After effect selection, one entry per design function: nonzero for a
// function outside the chosen model (for build_design_row_for_model);
// empty without selection.
std::vector<char> functions_left_out(const ProcedureContext* c);
int32_t block_first_parameter(const ProcedureContext* c, int32_t e);
// Parameters per design column of block e: one per response function for an
// effect with unequal slopes, else one.
int32_t block_functions(const ProcedureContext* c, int32_t e);
int32_t block_parameter_count(const ProcedureContext* c, int32_t e);
// Whether block e is one copy of a split effect (an equal-slopes copy
// followed by its unequal-slopes copy) and the other copy is in the model
// too.
bool split_partner_in_model(const ProcedureContext* c, int32_t e);
std::string_view block_name(const ProcedureContext* c, int32_t e);
// Formatted text of a CLASS variable's level, trimmed.
std::string_view level_text(const ProcedureContext* c, int32_t variable, int32_t level);
// Reference level index of a CLASS variable (the last level by default).
int32_t reference_level(const DesignVariable& v);

// Parameter names, membership ('2' outside the current model).
std::string_view parameter_name(const ProcedureContext* c, int32_t i);
std::string_view parameter_label(const ProcedureContext* c, int32_t i);
char membership(const ProcedureContext* c, int32_t i);

// The coefficient of swept parameter j in the combination of the swept
// parameters that equals unswept parameter k, from the packed swept matrix.
double dependency_coefficient(const double* swept, int32_t k, int32_t j);
// A dependence among the parameters: the coefficients that express a
// parameter the fit did not estimate through the estimated ones (0 for a
// coefficient that is no part of it), and the allowance of each: how far
// the dependence leaves that coefficient unfixed, in its own units (0 for
// a parameter outside it).
struct Dependence {
  std::vector<double> coefficients;
  std::vector<double> allowances;
};
// The dependence of the unestimated parameter k on the parameters of the
// model from `first` on that `status` marks swept ('1'), as the packed
// matrix `swept` holds it: the fit's own (FitFields::saved_matrix), a
// conditional fit's or a stored model's, each with the coefficients solved
// on the dependence's own terms (dependence_solve.h) and the allowances
// kept beside them; a matrix of the caller's has no allowances.
Dependence parameter_dependence(const ProcedureContext* c, const char* status, const double* swept, int32_t k,
                                int32_t first);
// The null vector of the dependence of parameter k (p values): 1 at k and
// minus the coefficients elsewhere.
std::vector<double> dependence_null_vector(const Dependence& d, int32_t k);
// A row l against the dependence of parameter k: the product l z, the sum
// of its terms |l_j z_j| and the allowance sum |l_j| a_j
// (dependence_product.h).
DependenceProduct row_against_dependence(const double* l, const Dependence& d, int32_t k, int32_t p);

// Whether the combination l of the p parameters is determined by the fit.
// Each parameter the sweep at the start of the fit found to be a linear
// combination of others gives a null vector z of the information matrix
// (its dependence); l is estimable when l z vanishes for every such z,
// within the dependence's allowance and `tolerance` times the terms of the
// product (product_vanishes). Parameters outside the current model take no
// part. This depends on the used rows alone, not on which parameter of a
// dependent set the sweep happened to set to 0, so every coding marks the
// same quantities.
bool combination_estimable(const ProcedureContext* c, const double* l, double tolerance = kDependenceShare);

// Replaces the `count` rows l (p values each) by a basis of the part of
// their span that passes combination_estimable: each null vector z of the
// fit is eliminated from the rows in turn, and a row used to eliminate one
// is dropped. Returns the number of rows kept, first in l.
int32_t keep_estimable_rows(const ProcedureContext* c, double* l, int32_t count, int32_t p,
                            double tolerance = kDependenceShare);

// Whether the prediction at design row x (the slope columns, without
// intercepts) is determined by the fit: the linear predictor of every
// response function must pass combination_estimable.
bool prediction_row_estimable(const ProcedureContext* c, const double* x);

// Makes sure the per-fit arrays hold p parameters and the Type 3 results one
// triple per design block.
void ensure_fit_arrays(ProcedureContext* c);
double* chisq_row(ProcedureContext* c);

}  // namespace report
