// Effect plots of PLOTS=EFFECT and the calibration plots of PLOTS=CALIBRATION
// (and of GOF): the step's effect-plot request, the per-BY-group driver that
// chooses the X axis, slices and panels and draws one graph per panel from a
// "PhantomFit" data object of fitted values and limits and a "PhantomObs"
// data object of observations, and the calibration plots with their
// "PhantomCal" rows and "PhantomCalObs" histogram.
#pragma once
#include <cstdint>

struct ProcedureContext;

// A list of model variables: CLASS indexes first, then continuous indexes
// (each part ascending), as positions in the working specification.
struct EffectVariableList {
  int32_t class_count;
  int32_t cont_count;
  int32_t vars[16];
};

// The values of one AT variable: numbers of a continuous variable, level
// texts of a CLASS variable, or every level (ALL).
struct EffectAtSetting {
  int32_t is_class;
  int32_t index;            // among the CLASS or the continuous variables
  int32_t count;            // -1: every level (ALL)
  double numbers[16];
  // CLASS levels, whole: each points at text that outlives the drawing
  // (the statement's, or the caller's while it draws).
  const char* texts[16];
  int32_t text_lengths[16];
};

struct EffectPlotRequest {
  // Options of PLOTS=EFFECT(...).
  int32_t show_obs;          // 1 on, 0 off, -1 not given
  int32_t cl_band;           // 1 on, 0 off, -1 not given
  uint8_t cl_bar, cl_given, jitter, connect, smooth, fit_obs_only, poly_bar;
  uint8_t cluster_on, cluster_grid, link_scale, individual, check_estimability;
  double alpha;
  double extend;
  double y_view_min, y_view_max;   // missing when not given
  double cluster_width;            // -3 not given
  int32_t grid_size;
  int32_t max_at_len;
  int32_t y_var_len;
  EffectVariableList slices;
  EffectVariableList plotby;
  int32_t x_group_count;           // 0: chosen automatically for the first BY group
  EffectVariableList x_groups[8];
  int32_t at_count;
  EffectAtSetting at[16];
  // Plots that only the EFFECTPLOT statement asks for: 0 none, 2 a contour
  // of the predictions over X and Y, 4 box plots of the observations'
  // predictions at the X levels, 7 a mosaic of the predicted probabilities.
  int32_t statement_type;
  int32_t y_cont;                  // CONTOUR: the continuous Y variable
  uint8_t mosaic_equal;            // MOSAIC: columns of equal width
  double box_width;                // BOX: 0 the default
  // Settings of the statement's AT and offset options.
  int32_t at_cont_default;         // continuous variables held at 0 the mean, 1 max, 2 min, 3 midrange
  uint8_t at_class_all;            // CLASS variables at every level rather than the reference level
  uint8_t at_order;                // 0 as given, 1 descending, 2 ascending
  uint8_t no_offset;               // predictions without the offset
  // Labels given by the statement (empty: the drawer's): the predicted
  // values, the X axis, the Y axis, the contour's second variable.
  char pred_label[256], x_label[256], y_label[256], x2_label[256];
  int32_t plotby_length;           // longest panel text (0: no limit)
  // Outcome of the last run.
  int32_t plot_counter;            // graphs emitted in the step
  int32_t outcome_bits;
  uint8_t x_group_too_large_noted; // the note on an X group of too many cells was given
};

// Draws the effect plots of the BY group from the context's request; the
// result is the status to fold into the step's (0 when drawn or nothing to
// draw). This is the entry for any caller that holds a filled request.
int32_t produce_effect_plots(ProcedureContext* context);
int32_t draw_effect_plots(ProcedureContext* context, EffectPlotRequest* request);

// The calibration plots of the BY group. gof_done: the goodness-of-fit tests
// were computed for the group; gof_z their calibration z statistic (missing
// when not computed).
int32_t produce_calibration_plots(ProcedureContext* context, bool gof_done, double gof_z);
