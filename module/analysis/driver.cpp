// Model-building driver of a BY group: fits the intercept-only model and the
// model (or hands the group to effect selection, to the conditional analysis
// of STRATA, or to the exact analysis alone under EXACTONLY), prints the fit
// and runs what follows it: fit assessment, survey variance, hypotheses,
// odds ratios, diagnostics, scoring, the stored model and the graphs. The
// fitted model goes to the post-fitting bridge when the step has
// post-fitting statements, and the group's data to the exact analysis when
// the step has EXACT statements. OUTMODEL= of a model the stored format
// cannot hold is refused with an ERROR and a failed step.
#include "module/analysis/analysis.h"
#include "module/selection/selection_state.h"

#include <cstring>
#include <vector>

#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"
#include "module/conditional/exact_handoff.h"
#include "module/conditional/conditional.h"
#include "module/data/group_cleanup.h"
#include "module/fit/covariance_tables.h"
#include "module/fit/driver.h"
#include "module/fit/intercept_only.h"
#include "module/fit/likelihood.h"
#include "module/data/fit_fields.h"
#include "module/frame/arithmetic_fault.h"
#include "module/frame/missing.h"
#include "module/diagnostics/diagnostics.h"
#include "module/graphics/effect_plots.h"
#include "module/frame/context.h"
#include "module/frame/scale_record.h"
#include "module/frame/host_access.h"
#include "module/frame/assessment_requests.h"
#include "module/frame/oddsratio_requests.h"
#include "module/frame/output_call.h"
#include "module/frame/phase_timing.h"
#include "module/hypotheses/hypotheses.h"
#include "module/oddsratios/oddsratios.h"
#include "platform/dataset.h"
#include "platform/postfit_bridge.h"
#include "module/report/report.h"
#include "module/score/outest.h"
#include "module/score/outmodel_writer.h"
#include "module/score/score.h"
#include "module/survey/survey.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/slopes_layout.h"

namespace {

[[noreturn]] void not_available(ProcedureContext* c, const char* what) {
  raise_worst_status(c, 1012);
  stop_not_available(what);
}

// OUTMODEL= of the two model forms the stored format cannot hold.
void refuse_unstorable_models(ProcedureContext* c) {
  if (c->nofit) return;
  // A common intercept in a slopes list has no stored form here.
  if (c->outmodel_data_set && c->intercepts_in_slopes)
    not_available(c, "Storing a model with intercepts in a slopes list (OUTMODEL=)");
  // The stored format has no link code for the continuation-ratio logit: a
  // model stored under the logit's code would be scored as a cumulative one.
  if (c->outmodel_data_set && c->model_code == 6) not_available(c, "Storing a continuation-ratio model (OUTMODEL=)");
}

// Points the likelihood state at the context's estimate and covariance
// arrays and fits the intercept-only model.
void fit_intercepts(ProcedureContext* c) {
  LoglikState* s = c->loglik;
  const int64_t p = c->parameter_count;
  const int64_t tri = p * (p + 1) / 2;
  s->context = c;
  s->parameters = c->estimates;
  s->information = c->covariance;
  s->gradient = c->covariance + tri;
  s->corner = c->covariance + tri + p;
  // Every evaluation writes the running -2 log L; the intercept-only fit
  // keeps its own value in the intercept-only field, so that the model fit
  // that follows neither overwrites it nor reads a stale value.
  s->neg2_loglik = &c->fit->neg2_loglik;
  fit_intercept_only_model(c);
  c->report->design_row_fill = 1;
}

// A group that was not analysed (`r`, non-zero, says why): the model data
// set has nothing for it, but its OUT= rows are still written with every
// statistic missing, and so are the rows of its SCORE data sets.
void write_unanalysed_group_rows(ProcedureContext* c, int32_t unconditional, int32_t r) {
  if (r != -2 && c->outmodel_data_set) host_issue_message(372, 540);
  if (c->nofit) return;
  run_diagnostics_and_plots(c, unconditional, r);
  if (c->score_head) write_unscored_groups(c);
}

// The group's models are built: the fit work pool goes, and with it every
// per-fit array the result tables took from it.
int32_t release_group_fit(ProcedureContext* c, int32_t result) {
  if (c->fit_pool != nullptr) {
    release_fit_work_arrays(c);
    c->report->array_pool = nullptr;
    c->report->std_errors = nullptr;
  }
  return result;
}


// After a usable fit: the equal-slopes test and the association counts, the
// ROC points of OUTROC=, and the deviance and Pearson statistics with the
// SCALE= factor that every table after them uses. Williams' method has
// reweighted the observations in the data pass; its goodness-of-fit table
// shows the reweighted fit.
// The final model of a selection wrote its curve as the selection's last
// step: `write_curve` is then false.
void assess_fitted_model(ProcedureContext* c, bool write_curve = true) {
  compute_equal_slopes_and_association(c, c->estimates);
  print_equal_slopes_test(c);
  const bool roc_plot = c->graphics_enabled && (c->plot_request & 0x1);
  if ((outroc_wanted(c) || roc_plot) && c->intercept_count == 1) {
    compute_roc_and_association(c, 0, nullptr);
    if (write_curve) write_roc_points(c);
  }
  // The deviance and Pearson statistics, and the SCALE= factor that every
  // table after them uses. Under Williams' method the statistics are those
  // of the reweighted observations and nothing is scaled.
  if (c->scale_given != 0 && c->scale != nullptr && c->scale->kind < 0) print_goodness_of_fit(c, c->estimates);
}

// Prints a fit's results and, unless NOFIT, the odds-ratio plot of the
// model's odds-ratio table.
void print_fit_with_odds_ratio_plot(ProcedureContext* c, int32_t mode) {
  OddsRatioPlotCollector model_odds_ratios;
  // The plot's labels (each comparison's level texts) are made only for a
  // plot that will be drawn.
  // The hooks are cleared after the tables, also when a fault unwinds past.
  {
    const bool plot = !c->nofit && odds_ratio_plot_wanted(c);
    ReportFields* r = c->report;
    const ScopedSetting<decltype(r->odds_ratio_row_sink)> row(r->odds_ratio_row_sink,
                                                              plot ? collect_odds_ratio_row : nullptr);
    const ScopedSetting<decltype(r->odds_ratio_lines_sink)> lines(r->odds_ratio_lines_sink,
                                                                  plot ? collect_odds_ratio_lines : nullptr);
    const ScopedSetting<void*> data(r->odds_ratio_row_data, plot ? &model_odds_ratios : nullptr);
    print_fit_results(c, c->covariance, mode);
  }
  if (c->nofit) return;
  const double alpha = c->model_alpha > 0 ? c->model_alpha : c->alpha > 0 ? c->alpha : 0.05;
  plot_odds_ratio_rows(c, model_odds_ratios, host_make_message_string(372, 1046, 100.0 * (1 - alpha)));
}

// Prints a fit's results with the plots that follow them: the odds-ratio
// plot and, after a usable fit, the ROC curve.
void print_fit_with_plots(ProcedureContext* c, int32_t mode, int32_t result) {
  print_fit_with_odds_ratio_plot(c, mode);
  if (!c->nofit && result == 0 && c->intercept_count == 1) emit_roc_plots(c, 0);
}

// The ODDSRATIO statements and the CLPARM=/CLODDS=/UNITS limits of a
// printed fit.
void print_limit_requests(ProcedureContext* c) {
  if (c->oddsratio_head) print_oddsratio_statements(c);
  print_confidence_limits(c);
}

// The steps that follow the printing of the final model.
void run_fit_tail(ProcedureContext* c, int32_t result) {
  if (result == 0 && (c->covb || c->corrb) && !c->noprint && !c->nofit) print_covb_corrb(c, c->covariance);
  // After the estimates of a printed fit: the ODDSRATIO statements, the
  // CLPARM=/CLODDS=/UNITS limits, then the hypothesis tests.
  if (result <= 0 && !c->nofit && !c->noprint) {
    print_limit_requests(c);
    if (c->contrast_requests) process_contrast_statements(c, 0);
    if (c->test_head && build_test_hypotheses(c) == 0) print_test_results(c);
  }
  if (result == 0 && !c->nofit && c->lackfit_request > 0) run_hosmer_lemeshow_test(c);
  // The post-fitting statements run on the group's fitted model. A bridge
  // that failed to load has no operations: its statements were reported as
  // skipped when it was loaded.
  if (result <= 0 && !c->nofit && c->postfit) {
    if (c->noint && c->slope_column_count == 0) {
      host_issue_message(372, 1168);
      raise_worst_status(c, kStatusWarning);
    } else {
      raise_worst_status(c, export_model_to_bridge(c));
    }
  }
  if (result == 0 && !c->nofit && c->ctable) print_classification_table(c);
  // Only a model that was actually estimated is stored.
  if (result <= 0 && !c->nofit && c->outest) write_outest_data_set(c);
  if (result <= 0 && !c->nofit) write_outmodel_data_set(c);
  // The SCORE statements score with the group's fitted model.
  if (result <= 0 && !c->nofit && c->score_head) run_score_statements(c);
}

// Last of a group's analysis: the curves of the ROC statements and their
// comparison. Their refits overwrite the fit, so every statement that reads
// the MODEL's fit (observation statistics, influence listing and plots,
// effect and calibration plots) has run before them.
void run_roc_statements(ProcedureContext* c, int32_t result) {
  if (c->fit->roc_statement == 0 && (c->roc_options & 0x10)) print_roc_model_info(c, result);
}

// The plots of a fitted model drawn after the observation diagnostics: the
// effect plots, then the calibration plots (not above MAXPOINTS=).
void draw_fitted_model_plots(ProcedureContext* c) {
  // The observation pass may have named the calibration plot already.
  const bool noted = c->maxpoints_noted != 0;
  c->maxpoints_noted = 0;
  if (c->nofit || c->noprint || !c->graphics_enabled) return;
  if ((c->plot_request & 0x40) && c->effect_plot) raise_worst_status(c, produce_effect_plots(c));
  if (c->plot_request & 0x400) {
    if (c->fit->observations_used > c->maxpoints) {
      if (!noted) note_plots_over_maxpoints(c, 0x400);
      return;
    }
    const GofTests& gof = c->assessment->gof;
    raise_worst_status(c, produce_calibration_plots(c, gof.done != 0, gof.done ? gof.spiegelhalter_z : missing_dot()));
  }
}

// Forward selection never removes an effect: every effect of the final
// model whose joint test has 0 DF (the other effects span what it tests,
// whether they entered after it or it was forced in beside them) stays and
// is named. Said once per step and effect, not per BY group.
void note_forward_zero_df_effects(ProcedureContext* c) {
  const int32_t n = selection_effect_count(c);
  if (c->zero_df_noted_count < n) {
    auto* noted = static_cast<uint8_t*>(pool_alloc_zeroed(c->step_pool, n));
    if (c->zero_df_noted_count > 0) std::memcpy(noted, c->zero_df_noted, static_cast<size_t>(c->zero_df_noted_count));
    c->zero_df_noted = noted;
    c->zero_df_noted_count = n;
  }
  const double* wald = c->report->type3_wald_results;
  if (wald == nullptr) return;
  for (int32_t e = 0; e < n; ++e) {
    if (!report::block_in_model(c, e) || report::block(c, e).column_count == 0 ||
        wald[3 * static_cast<int64_t>(e) + 2] != 0 || c->zero_df_noted[e])
      continue;
    const std::string_view name = report::block_name(c, e);
    host_issue_message(372, 4931, static_cast<int32_t>(name.size()), name.data());
    c->zero_df_noted[e] = 1;
  }
}

// Effect selection: the method's loop, then the summary and the final model.
int32_t run_selection(ProcedureContext* c) {
  c->selection_steps_head = c->selection_steps_tail = nullptr;
  c->selection_state = nullptr;
  c->fit->selection_step = 0;
  int32_t result = 0;
  switch (c->selection) {
    case 1:
      for (;;) {
        c->fit->iteration = 0;
        if (run_forward_entry_step(c, 0) != 0) break;
        result = fit_model(c);
        if (result != 0) break;
        print_step_fit(c);
      }
      break;
    case 2: result = select_backward(c, 1); break;
    case 3: result = select_stepwise(c, 1); break;
    default: result = run_best_subsets_selection(c); break;
  }
  if (c->selection == 4) return 0;
  c->report->final_model = 1;
  if (c->any_stepping) {
    if (!c->noprint) {
      close_step_group(c);
      print_selection_summary(c);
    }
    if (result == 0) {
      assess_fitted_model(c, false);
      const bool gof = c->scale_given != 0 && c->scale != nullptr && c->scale->kind < 0;
      const int32_t mode = final_model_print_mode(c, (!gof || c->scale_given == -1) && c->details);
      print_fit_with_plots(c, mode, result);
      emit_selection_roc_overlay(c);
      if (c->selection == 1) note_forward_zero_df_effects(c);
    }
  }
  c->report->model_building_failed = result != 0 ? 1 : 0;
  if (result == 0) run_fit_tail(c, result);
  if (result > 0) write_unanalysed_group_rows(c, 1, result);
  else if (!c->nofit) run_diagnostics_and_plots(c, 1, 0);
  if (result == 0) draw_fitted_model_plots(c);
  if (result == 0) run_roc_statements(c, result);
  return result;
}
}  // namespace

int32_t build_models(ProcedureContext* c, int32_t r) {
  if (r != 0) {
    write_unanalysed_group_rows(c, 1, r);
    return release_group_fit(c, 1);
  }
  // The likelihood state takes the layout the group's data pass made.
  copy_context_to_loglik_state(c);
  refuse_unstorable_models(c);
  collect_exact_data(c);
  reset_assessment_for_group(c);
  // A fresh BY group gets fresh per-fit arrays.
  c->report->array_pool = nullptr;
  c->report->std_errors = nullptr;
  if (c->fit->saved_matrix == nullptr && c->fit_pool) {
    const int64_t order = c->parameter_count + 1;
    c->fit->saved_matrix = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * order * (order + 1) / 2));
    c->fit->saved_allowances = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * order * (order + 1) / 2));
  }
  // The hypothesis workspace depends on the design alone: it is built at the
  // intercept-only model before anything is fitted. Nothing of the previous
  // group's hypothesis work (from its pool) survives.
  *c->hypotheses = HypothesisFields{};
  if (!c->conditional && (c->contrast_requests || c->coding == 1)) setup_contrast_workspace(c);
  PhaseTimer model_building(c, kPhaseModelBuilding);
  fit_intercepts(c);
  if (c->selection != 0 && !c->nofit) {
    const int32_t selected = run_selection(c);
    model_building.stop();
    return release_group_fit(c, selected);
  }
  c->fit->iteration = 0;
  c->report->final_model = 1;
  if (c->fit->roc_statement == 0) c->fit->selection_step = 1;
  const int32_t result = fit_model(c);
  model_building.stop();
  // A model without slopes or without effects reports its -2 log L here,
  // whatever the outcome of its fit.
  // (Not under NOFIT, and not for an offset-only model, which is not fitted.)
  const bool offset_only = c->offset_given && c->slope_column_count == 0 && c->selection == 0;
  if (!c->nofit && !offset_only && (c->slope_column_count == 0 || c->fit->effects_in_model == 0))
    print_neg2loglike_table(c);
  if (result == 0 && !c->nofit) assess_fitted_model(c);
  // A survey analysis replaces the covariance of the estimates by the
  // design-based one before anything is printed with it.
  if (result == 0 && !c->nofit && c->survey_design) {
    const int32_t survey = run_survey_fit_passes(c);
    if (survey > 4) {
      raise_worst_status(c, survey);
      return release_group_fit(c, survey);
    }
  }
  if (result <= 0) print_fit_with_plots(c, 0, result);
  run_fit_tail(c, result);
  c->report->model_building_failed = result > 0 ? 1 : 0;
  // A fit that failed leaves the group without a model: its rows are
  // written as those of a group without usable data.
  if (result > 0) write_unanalysed_group_rows(c, 1, result);
  else if (!c->nofit) run_diagnostics_and_plots(c, 1, 0);
  if (result == 0) draw_fitted_model_plots(c);
  run_roc_statements(c, result);
  return release_group_fit(c, result > 0 ? result : 0);
}

// The conditional model goes to the post-fitting bridge; a model without
// effects under NOINT is not handed over.
void hand_off_conditional_model(ProcedureContext* c) {
  if (!c->postfit) return;
  if (c->noint && c->slope_column_count == 0) {
    host_issue_message(372, 1168);
    raise_worst_status(c, kStatusWarning);
    return;
  }
  raise_worst_status(c, export_model_to_bridge(c));
}

// The output group the data pass opened for the conditional analysis.
void close_conditional_group(ProcedureContext* c) {
  if (RunFrame* frame = c->run_frame; frame && frame->conditional_group) {
    release_output_object(frame->conditional_group);
    frame->conditional_group = nullptr;
  }
}

// A group of a conditional (STRATA) analysis.
int32_t build_conditional_group(ProcedureContext* c, int32_t r) {
  if (r != 0) {
    write_unanalysed_group_rows(c, 0, r);
    close_conditional_group(c);
    return release_group_fit(c, 1);
  }
  collect_exact_data(c);
  c->report->array_pool = nullptr;
  c->report->std_errors = nullptr;
  *c->hypotheses = HypothesisFields{};
  c->report->model_building_failed = 1;
  // Effect selection runs inside the conditional driver; the matrices it
  // keeps for the group come from this group's pool.
  RunFrame* frame = c->run_frame;
  frame->select_effects = select_conditional_effects;
  // The final conditional model's results with its odds-ratio plot (the
  // steps of an effect selection are not plotted).
  frame->print_final_fit = print_fit_with_odds_ratio_plot;
  frame->print_limit_requests = print_limit_requests;
  frame->selection_matrices[0] = frame->selection_matrices[1] = nullptr;
  frame->selection_matrix_size = 0;
  const int32_t result = build_conditional_models(c);
  // A conditional model without explanatory columns cannot be built: the
  // group's ERROR fails the step, so its output data sets are not replaced.
  if (result < 0) raise_worst_status(c, kStopStatementError);
  // After a complete analysis: the post-fitting statements, then the
  // observation diagnostics. A group whose analysis failed still gets its
  // rows in the output data sets, as one without usable data does.
  if (result == 0 && !c->nofit && !c->report->model_building_failed) {
    hand_off_conditional_model(c);
    run_diagnostics_and_plots(c, 0, 0);
  } else if (result > 0) {
    write_unanalysed_group_rows(c, 0, 1);
  }
  close_conditional_group(c);
  return release_group_fit(c, result > 0 ? result : 0);
}

namespace {

// A fault of a checked computation ended the group's analysis part way
// (arithmetic_fault.h). What the group had written to the output data sets
// and left unfinished in the output is dropped, the fields that pointed into
// the unwound frames are cleared, and the group ends as one whose fit
// failed: its OUTPUT and SCORE rows with the statistics missing, nothing in
// OUTEST= or OUTMODEL= (whose response rows then go with a later group).
int32_t end_faulted_group(ProcedureContext* c, uint8_t outmodel_response_written) {
  host_ds_control(c->data, kDsControlDropGroupResults);
  c->outmodel_response_written = outmodel_response_written;
  c->report->model_building_failed = 1;
  FitFields* f = c->fit;
  f->iterations_running = 0;
  f->history_table = nullptr;
  f->current_output = nullptr;
  raise_worst_status(c, kStatusGroupFailed);
  if (c->conditional) {
    write_unanalysed_group_rows(c, 0, 1);
    close_conditional_group(c);
  } else {
    write_unanalysed_group_rows(c, 1, kStatusGroupFailed);
  }
  return release_group_fit(c, kStatusGroupFailed);
}

// The group's models and what follows them, with the exact analysis
// excepted (it takes the group's data whatever the fit gave).
int32_t build_group(ProcedureContext* c, int32_t r) {
  if (c->conditional && !c->exactonly) return build_conditional_group(c, r);
  if (!c->exactonly) return build_models(c, r);
  if (r == 0) {
    // Only the exact analysis: no model is fitted.
    copy_context_to_loglik_state(c);
    refuse_unstorable_models(c);
    collect_exact_data(c);
  }
  return 0;
}

}  // namespace

int32_t run_model_building(ProcedureContext* c, int32_t r) {
  int32_t status = 0;
  // A failed evaluation ends the group it happened in, not the next one.
  if (c->fit) c->fit->group_fit_failed = 0;
  if (c->by_count == 0) {
    status = build_group(c, r);
  } else {
    // Under BY a fault of a checked computation ends this group alone.
    host_ds_control(c->data, kDsControlMarkGroupResults);
    const uint8_t outmodel_response_written = c->outmodel_response_written;
    bool faulted = false;
    try {
      const GroupFaultScope scope;
      status = build_group(c, r);
    } catch (const GroupArithmeticFault&) {
      faulted = true;
    }
    if (faulted) {
      raise_worst_status(c, end_faulted_group(c, outmodel_response_written));
      return 0;
    }
  }
  status = hand_off_exact_analysis(c, r, status);
  raise_worst_status(c, status);
  return 0;
}
