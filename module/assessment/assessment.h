// Fit assessment of one BY group: the association of predicted probabilities
// and observed responses (exact pair counts from sorted probabilities for a
// binary response, binned mean scores otherwise) and the score test of the
// equal-slopes assumption of a cumulative model. The model-building driver
// calls these after each fit; the result tables read what they leave in the
// context.
#pragma once
#include <string>
#include <vector>
#include <cstdint>

struct ProcedureContext;

// Forgets the group arrays of the previous BY group (their pool is gone).
void reset_assessment_for_group(ProcedureContext* context);

// After every usable fit: the equal-slopes score statistic (cumulative model
// with equal slopes) and the association pair counts, left in the context.
// `estimates` are the intercepts followed by the slopes. Returns 0.
int32_t compute_equal_slopes_and_association(ProcedureContext* context, const double* estimates);
// The bin count b capped by the step's memory limit (1024 KB when the host
// cannot tell it), with note 372/1001 when it is capped.
int32_t cap_association_bins(ProcedureContext* context, int32_t bins);
// Prints the equal-slopes test row of the last fit when it applies.
void print_equal_slopes_test(ProcedureContext* context);

// Deviance and Pearson statistics over the covariate profiles of the final
// model and the SCALE= factor, which multiplies the packed covariance.
// Returns 0.
int32_t print_goodness_of_fit(ProcedureContext* context, const double* estimates);

// The further tests of the GOF option (binary response): the gate (messages
// for a fit they cannot be computed for; false when no table is to be
// printed at all), the Osius-Rojek terms of one aggregated profile, and the
// pass that computes the tests (per_observation: every observation is its
// own profile). Results go to the assessment fields' GofTests.
bool setup_extra_fit_tests(ProcedureContext* context);
void add_osius_rojek_terms(ProcedureContext* context, const double* design, const double* counts, double* pi);
void compute_extra_fit_tests(ProcedureContext* context, bool per_observation);

// Hosmer-Lemeshow partition test of the final model (LACKFIT). Returns 0.
int32_t run_hosmer_lemeshow_test(ProcedureContext* context);

// Classification table (CTABLE) of a binary model from the one-step
// cross-validated event probabilities. Returns 0.
int32_t print_classification_table(ProcedureContext* context);

// One pass over the observations of a binary response: predicted event
// probabilities sorted in decreasing order, then the concordant, discordant
// and tied pair counts and the area under the ROC curve. Mode 2 fills
// triple[0..2] = (discordant, tied, concordant); mode 0 also keeps the area.
// Returns 0, also when the pass has nothing to count.
int32_t compute_roc_and_association(ProcedureContext* context, int32_t mode, double* triple);

// The records of the association pass (unsorted) in the group pool:
// predicted event probabilities of `estimates`, or with `predictor` > 0 the
// values of that input variable (a PRED= curve). Returns their count.
int64_t collect_roc_records(ProcedureContext* context, const double* estimates, int32_t predictor);

// Writes the ROC points of the last association pass (mode 0) to the
// OUTROC= data set: one row per group of tied probabilities, from the
// highest probability down.
void write_roc_points(ProcedureContext* context);
// Defines the OUTROC= variables (BY variables of `input`, then the ROC
// point variables bound to the assessment's ROC row); `score` leaves out
// _SOURCE_ (SCORE statements).
struct OutputBinding;
struct DataSetObject;
void define_outroc_variables(ProcedureContext* context, DataSetObject* input, DataSetObject* outroc, int32_t stepping,
                             OutputBinding** slot, int32_t score);
// When the step computes no ROC curve (SELECTION=SCORE; NOFIT without ROC
// statements; without BY, a response of more than two levels), says so in a
// warning and gives up the OUTROC= data set unwritten, so that a data set
// already stored under its name stays as it is. True when it did.
bool release_outroc_without_curve(ProcedureContext* context);
// Messages about OUTROC= data sets without rows: none written in the step
// under BY, or without; none in one BY group, whose response has more than
// two levels or which has no usable model; none because the response has
// more than two levels.
constexpr int32_t kOutrocNoGroupCurve = 4903, kOutrocGroupManyLevels = 4904, kOutrocGroupWithoutModel = 4905,
                  kOutrocNoCurve = 4906, kOutrocManyLevels = 4907;
// Whether the model's curves go to an OUTROC= data set (whose variables are
// defined with the first curve written).
bool outroc_wanted(const ProcedureContext* context);
// Issues catalogue message 372/`number` naming OUTROC=`outroc`.
void issue_outroc_message(int32_t number, DataSetObject* outroc);
// At the end of a BY group: a note when the group wrote no row to the
// model's OUTROC= data set (its response has more than two levels, or no
// usable model was fitted).
void note_group_without_roc_rows(ProcedureContext* context);
// At the end of the step: an OUTROC= data set that no curve was written to
// is given up unwritten with a warning, so that a data set already stored
// under its name stays as it is.
void release_outroc_without_rows(ProcedureContext* context);
// Walks the ROC points of the last association pass, from the highest
// probability down; each point is (_PROB_, _POS_, _FALNEG_, _FALPOS_, _NEG_,
// _SENSIT_, _1MSPEC_, case number of the group's first record).
void walk_roc_points(ProcedureContext* context, void (*sink)(void* data, const double* point), void* data);

// ROC plots (PLOTS=ROC): the fitted model's ROCCurve graph in mode 0, drawn
// from the points of the last association pass.
void emit_roc_plots(ProcedureContext* context, int32_t mode);
// Writes the points of the last association pass, with the origin first, as
// a graph data object of that name; gives the name.
struct HostString;
// With a label the overlay's legend names the curve by it.
HostString* write_roc_curve_data(ProcedureContext* context, const char* name, HostString* label = nullptr);
// The ROCCurve graph of a SCORE statement's scored data (PLOTS=ROC): its
// points (highest probability first; columns _PROB_, _POS_, _FALNEG_,
// _FALPOS_, _NEG_, _SENSIT_, _1MSPEC_ and the case number of each point's
// first record), the curve label, the scored data set's name for the title
// and the area under the curve.
// With the ID identification code the points are labelled with
// `id_texts` (the scored data set's ID text per case number; none when it
// is empty), or with the fitted data's ID texts when it is null.
void emit_scored_roc_plot(ProcedureContext* context, const double* const points[8], int64_t count,
                          const char* curve_label, const char* data_set_name, int32_t name_length, double area,
                          const std::vector<std::string>* id_texts = nullptr);
// Effect selection: the ROC curve of the step just fitted is kept, and
// after the selection the curves of all steps are overlaid.
void record_selection_step_curve(ProcedureContext* context);
void emit_selection_roc_overlay(ProcedureContext* context);
// The ROCOverlay graph of several curves (graph data objects written by
// write_roc_curve_data); null entries are left out, fewer than two curves
// draw nothing.
void emit_roc_overlay(ProcedureContext* context, HostString** curves, int32_t count, HostString* title,
                      HostString* description);
// The ROCCurve graph of the ROC statement being evaluated (its curve is the
// last one kept), and, after all ROC statements, the ROCOverlay of every
// kept curve of the group (the model's when it takes part, then the
// statements').
void emit_roc_statement_curve(ProcedureContext* context);
void emit_roc_comparison_overlay(ProcedureContext* context);

// The ROC statements of the BY group, evaluated after the main model
// (`main_result` is its fit status): each curve's sub-model is refitted and
// printed in its own group (or its PRED= variable read), and the areas are
// compared (ROCAssociation, ROCCov, the ROCCONTRAST tables). The main
// model's settings are restored afterwards.
void print_roc_model_info(ProcedureContext* context, int32_t main_result);
// The curves the last print_roc_model_info computed (for the ROC plots):
// each with its points and area. Valid until the BY group ends.
struct RocCurve;
const RocCurve* roc_curves(const ProcedureContext* context, int32_t* count);

// F, f and f' of the link (0 logit, 1 probit, 2 complementary log-log) at x;
// any other link code writes nothing.
void evaluate_link_cdf_derivs(int32_t link, double x, double* F, double* f, double* fprime);
// Packed lower triangle of v v' (row i = v[i] times v[0..i]) into out.
void scale_triangular_rows(double* out, const double* v, int32_t m);

// The association walk over records sorted by decreasing probability:
// probabilities within eps of a group's first one form a tied group.
// Single-trial records are classed by `event_of_level` (null: events/trials
// records carrying both weights). Writes (discordant, tied, concordant) and
// returns the area (C + T/2) / (X W), missing when X or W is 0.
struct RocProbRecord;
// Sorts association records by decreasing probability, then decreasing case
// number; a missing probability (or -infinity) sorts last.
void sort_association_records(RocProbRecord* records, int64_t count);
// The worker count of the association passes over the records held in
// memory (0: they run on the calling thread): the host's thread settings,
// and the test switch "_testthreadassoc" that forces them on or off.
int32_t association_workers(int64_t rows);
double walk_association(const RocProbRecord* records, int64_t count, double eps, const int32_t* event_of_level,
                        double* triple);
