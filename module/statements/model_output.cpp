// MODEL statement scale, confidence-limit and output options: the SCALE= /
// GOF scale record, the confidence-limit request, ALPHA=, the classification
// table cutpoints (PPROB=, PEVENT=), printing and influence switches with
// the plots they imply, lack-of-fit request, CONSTANT$= values, NOOR, the
// OUTROC= data set, the ROC tolerance and the concordance bin count.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/statements/model_setup.h"
#include "module/numeric/expow.h"

namespace model_setup {

namespace {
// Turns MODEL options into fields and step-pool records on the ProcedureContext, which later
// set-up steps such as conflicts then read. setup_model calls scale_options and then
// output_options, but skips both for method 4 and for NOFIT without ROC requests; roc_and_bins
// runs in either case. The link code, the gof switch and the survey design must be settled
// beforehand, since they decide which requests are kept. Most bad values stop the procedure, while
// a bad cutpoint list only makes output_options return 1.
constexpr double kDefaultRocEps = 1.053671212772351e-08;
constexpr double kEpsilon = 1.110223024625157e-16;
// Refusal of a negative ROCEPS=.
constexpr int32_t kMsgNegativeRoceps = 1987;

// Copies a cutpoint list and checks it lies in [0, 1]; 1 when it does not.
int32_t copy_cutpoints(ProcedureContext* c, const double* values, int32_t count, double** out, int32_t message) {
  *out = static_cast<double*>(step_alloc(c, static_cast<int64_t>(count) * 8));
  std::memcpy(*out, values, static_cast<size_t>(count) * 8);
  // The list must hold at least one value, because the minimum of an empty range cannot be
  // dereferenced; both callers test for a zero count first.
  const double lo = *std::min_element(values, values + count);
  const double hi = *std::max_element(values, values + count);
  // The upper slack of 1e-12 matches the window in nudge_ones, so 1.0000000000005 is accepted here
  // and then treated as a 1.
  if (lo < -kEpsilon || hi > 1 + 1e-12) {
    host_issue_message(372, message);
    return 1;
  }
  return 0;
}

// A cutpoint of 1 is moved just above 1 so that a predicted probability of
// exactly 1 still counts as below it; every such value in the list is moved,
// not only the last one.
void nudge_ones(double* values, int32_t count) {
  // The window is two-sided: 0.9999999999995 is moved as well, while 0.999 stays as it is.
  for (int32_t i = 0; i < count; ++i)
    if (std::fabs(values[i] - 1) <= 1e-12) values[i] = 1.000000000001;
}
}  // namespace

void scale_options(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  const OptionValueSlot* sc = slot(n, 30);
  const bool scale_given = sc != nullptr && sc->kind != kSlotAbsent;
  // AGGREGATE alone asks for the goodness-of-fit statistics without scaling.
  const bool aggregate = flag(n, 1);
  if (!scale_given && !c->gof && !aggregate) return;
  // The pool hands out zeroed memory, so a field not set below reads as 0, including kind after an
  // unrecognised keyword.
  auto* rec = static_cast<ScaleRecord*>(step_alloc(c, sizeof(ScaleRecord)));
  c->scale = rec;
  c->scale_given = scale_given ? sc->kind : 0;
  if (!scale_given && !c->gof) {
    // scale_given normally holds the slot kind; -2 marks AGGREGATE alone and -1, set further down,
    // marks GOF without SCALE=. Both go with kind -1, which conflicts does not count as a scale
    // request.
    c->scale_given = -2;
    rec->kind = -1;
  }
  // Aggregation.
  if (flag(n, 1))
    rec->aggregation = (slot(n, 2) != nullptr && slot(n, 2)->kind == kSlotKeyword && slot_number(n, 2, 0) == 1) ? 2 : 0;
  else
    rec->aggregation = c->gof ? 0 : 1;
  // The first letter of a keyword form.
  char letter = 0;
  if (scale_given && sc->kind == kSlotText) {
    int32_t length = 0;
    const char* text = slot_text(n, 30, &length);
    // Only the first letter selects the method. The cast matters because toupper is undefined for
    // a negative char.
    if (text != nullptr && length > 0) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  // GOF tolerates no scaling: apart from a missing SCALE=, only a keyword starting with N passes.
  // A numeric SCALE=2 leaves letter at 0 and so is refused too.
  if (c->gof) {
    if (!scale_given) {
      c->scale_given = -1;
      rec->kind = -1;
    } else if (letter != 'N') {
      host_issue_message(372, 1353);
      host_stop_procedure(kStopSetupFailure, 0);
    }
  }
  if (scale_given && sc->kind == kSlotNumber) {
    const double v = sc->value.number;
    if (v <= 0) {
      host_issue_message(372, 358);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    rec->kind = -2;
    // The record keeps the square of the given number: SCALE=2 is stored as 4 with kind -2.
    rec->value = v * v;
  } else if (letter != 0) {
    switch (letter) {
      case 'P': rec->kind = -4; break;
      case 'D': rec->kind = -3; break;
      case 'N': rec->kind = -1; break;
      case 'W': {
        rec->kind = -5;
        // Without a given weight, value and williams_weight_given both stay 0.
        if (slot_given(n, 39)) {
          const double phi = slot_number(n, 39, 0);
          rec->value = phi;
          rec->williams_weight_given = 1;
          // A weight above 1 is refused here; a negative one is allowed as
          // long as every observation's divisor 1 + (trials - 1) phi stays
          // positive, which the data pass checks.
          if (phi > 1) {
            host_issue_message(372, 404);
            host_stop_procedure(kStopSetupFailure, 0);
          }
        }
        rec->williams_tolerance = 1e-4;
        // The Williams method does not run with aggregation 0, so a plain AGGREGATE is changed to
        // code 1 with a message; code 2 is kept.
        if (rec->aggregation == 0) {
          rec->aggregation = 1;
          host_issue_message(372, 406);
        }
        if (c->normalize) host_issue_message(372, 908);
        break;
      }
      default: break;
    }
  }
  if (rec->kind == -5 && rec->aggregation == 0) rec->aggregation = 1;
  if (c->scale_given != 0 && c->multipass && rec->aggregation == 0) {
    alignas(8) uint8_t answer[64] = {};
    host_ds_attribute(c->data, 56, answer);
    int32_t word;
    std::memcpy(&word, answer + 12, 4);
    // A zero word in the data set's answer ends the procedure; any other value lets it go on with
    // a message.
    if (word == 0) {
      host_issue_message(372, c->gof ? 1349 : 865);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    host_issue_message(372, c->gof ? 1350 : 866);
  }
}

// A bad cutpoint list sets status but does not cut the work short, so the remaining options are
// still processed and setup_model returns the status at its end.
int32_t output_options(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  int32_t status = 0;
  c->rsquare = flag(n, 26) ? 1 : 0;

  if (!c->noprint) {
    // Confidence limits.
    if (slot_count(n, 6) > 0) {
      auto* cl = static_cast<ClOptions*>(step_alloc(c, sizeof(ClOptions)));
      c->cl_options = cl;
      const bool pl = flag(n, 22);
      const int32_t* codes = slot_ints(n, 6);
      for (int32_t k = 0; k < slot_count(n, 6); ++k) {
        // Codes arrive negated, and requests in one list add up. Codes 5 and 6 depend on flag 22:
        // -5 sets profile_oddsratios when it is on and wald_oddsratios when it is off.
        switch (-codes[k]) {
          case 1: case 7: cl->profile_parameters = 1; break;
          case 2: case 8: cl->profile_oddsratios = 1; break;
          case 3: case 9: cl->wald_parameters = 1; break;
          case 4: case 10: cl->wald_oddsratios = 1; break;
          case 5: (pl ? cl->profile_oddsratios : cl->wald_oddsratios) = 1; break;
          case 6: (pl ? cl->profile_parameters : cl->wald_parameters) = 1; break;
          case 11: cl->profile_parameters = cl->wald_parameters = 1; break;
          case 12: cl->profile_oddsratios = cl->wald_oddsratios = 1; break;
          default: break;
        }
      }
      cl->parameter_limits = cl->profile_parameters || cl->wald_parameters;
      cl->oddsratio_limits = cl->profile_oddsratios || cl->wald_oddsratios;
      cl->profile_any = cl->profile_parameters || cl->profile_oddsratios;
      cl->alpha = s.procedure_alpha;
      cl->plconv = 1e-4;
      if (cl->oddsratio_limits && c->link_code != 0) {
        cl->profile_oddsratios = 0;
        cl->wald_oddsratios = 0;
        host_issue_message(372, 313, "CLODDS=", c->link_code == 1 ? "PROBIT" : "CLOGLOG");
        // With no parameter limits left the record is freed and the pointer cleared, because the
        // PLCONV= and ALPHA= steps below take a non-null pointer as a live request.
        if (!cl->parameter_limits) {
          step_free(c, cl);
          c->cl_options = nullptr;
        }
      }
    }
    if (slot_given(n, 24)) {
      // PLCONV= applies only to profile limits; otherwise it just draws a message.
      if (c->cl_options != nullptr && c->cl_options->profile_any)
        c->cl_options->plconv = slot_number(n, 24, 1e-4);
      else
        host_issue_message(372, 301, 7, "PLCONV=");
    }
    c->orpvalue = flag(n, 65) ? 1 : 0;
    if (c->orpvalue && c->firth) {
      host_issue_message(372, 25, "ORPVALUE", "FIRTH");
      c->orpvalue = 0;
    }
  }

  // ALPHA=
  if (slot_given(n, 3) && (c->cl_options != nullptr || c->link_code == 0)) {
    double v = slot_number(n, 3, s.procedure_alpha);
    // Out-of-range values are pulled to the nearest bound rather than refused: ALPHA=0 becomes
    // 0.0001 and ALPHA=1 becomes 0.9999.
    if (v < 1e-4) {
      host_issue_message(372, 353, 1e-4);
      v = 1e-4;
    } else if (v > 1 - 1e-4) {
      host_issue_message(372, 354, 1 - 1e-4);
      v = 1 - 1e-4;
    }
    c->model_alpha = v;
    if (c->cl_options != nullptr) c->cl_options->alpha = v;
  } else if (slot_given(n, 3)) {
    // Reached under a probit or complementary log-log link with no limits record, where the
    // procedure's alpha stays in force.
    host_issue_message(372, 301, 6, "ALPHA=");
    c->model_alpha = s.procedure_alpha;
  } else {
    c->model_alpha = s.procedure_alpha;
  }

  // CTABLE and PPROB=
  c->ctable = flag(n, 5) ? 1 : 0;
  if (!c->ctable) {
    if (slot_given(n, 25)) host_issue_message(372, 234, "PPROB=");
  } else {
    auto* req = static_cast<ClassificationRequest*>(step_alloc(c, sizeof(ClassificationRequest)));
    c->classification = req;
    if (slot_given(n, 25)) {
      const int32_t count = slot_count(n, 25);
      if (count == 0) {
        host_issue_message(372, 218);
        status = 1;
      } else {
        if (copy_cutpoints(c, slot_doubles(n, 25), count, &req->pprob, 217) != 0) status = 1;
        nudge_ones(req->pprob, count);
        req->pprob_count = count;
      }
    }
  }
  // PEVENT=
  if (slot_given(n, 23)) {
    if (c->classification == nullptr && !c->gof) {
      host_issue_message(372, 234, "PEVENT=");
    } else {
      const int32_t count = slot_count(n, 23);
      if (count == 0) {
        host_issue_message(372, 359);
        status = 1;
      } else {
        double* values = nullptr;
        if (copy_cutpoints(c, slot_doubles(n, 23), count, &values, 360) != 0) status = 1;
        if (c->classification != nullptr) {
          // The classification table gets its own nudged copy, since the GOF statistics share the
          // original list: PEVENT=1 becomes 1.000000000001 for the table but stays 1 in
          // gof_pevent.
          double* nudged = static_cast<double*>(step_alloc(c, static_cast<int64_t>(count) * 8));
          std::memcpy(nudged, values, static_cast<size_t>(count) * 8);
          nudge_ones(nudged, count);
          c->classification->pevent = nudged;
          c->classification->pevent_count = count;
        }
        if (c->gof) {
          c->gof_pevent = values;
          c->gof_pevent_count = count;
        }
      }
    }
  }

  // Printing and influence switches.
  c->covb = flag(n, 4) ? 1 : 0;
  // Flags and value slots are numbered separately: flag 3 is this switch, while slot 3 is ALPHA=.
  c->corrb = flag(n, 3) ? 1 : 0;
  c->itprint = flag(n, 13) ? 1 : 0;
  if (c->events_trials) c->events_trials_word = 1;
  const bool survey = c->survey_design != nullptr;
  c->influence = !survey && flag(n, 11) ? 1 : 0;
  c->iplots = !survey && flag(n, 12) ? 1 : 0;
  c->influence_stdres = !survey && flag(n, 34) ? 1 : 0;

  // Plots implied by the requests.
  if (c->graphics_enabled) {
    if (!c->only_byte && (c->influence || c->iplots)) {
      c->plot_request |= 4 | 2;
      if (c->influence_stdres) c->plot_request |= 8;
      if (c->iplots) c->iplots = 2;
      // The value 2 marks influence work that the plots need but the statement's flag did not
      // request.
      if (!c->influence) c->influence = 2;
      if (c->any_plot == 0) c->any_plot = 2;
    } else if (!c->influence && c->any_plot) {
      c->influence = 2;
    }
    // If bit 0x400 is already set, the existing calibration settings are left alone. This must
    // follow the influence step above: setting any_plot earlier would make a calibration plot
    // alone switch influence to 2.
    if (c->gof && !c->gof_noplot && !(c->plot_request & 0x400)) {
      c->plot_request |= 0x400;
      c->calibration_by_default = 1;
      if (c->any_plot == 0) c->any_plot = 2;
      c->calib_range_low = -1;
      c->calib_range_high = -1;
      c->calib_smooth = 0;
      c->calib_nbins = 200;
    }
  }

  c->norankcorr = flag(n, 19) ? 1 : 0;
  // The two sources add up, so the result is 0, 1 or 2; a survey design cancels only the first.
  c->lackfit_request = (flag(n, 14) && !survey ? 1 : 0) + (c->gof && !c->gof_nolackfit ? 1 : 0);
  if (slot_given(n, 4)) host_issue_message(372, 302, 4, "BEST");
  if (slot_count(n, 9) > 0) {
    auto* list = static_cast<ConstantList*>(step_alloc(c, sizeof(ConstantList)));
    list->count = slot_count(n, 9);
    list->values = static_cast<double*>(step_alloc(c, static_cast<int64_t>(list->count) * 8));
    std::memcpy(list->values, slot_doubles(n, 9), static_cast<size_t>(list->count) * 8);
    c->constant_values = list;
  }
  return status;
}

void roc_and_bins(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  if (!c->noprint) c->noor = flag(n, 44) ? 1 : 0;
  const OptionValueSlot* outroc = slot(n, 22);
  if (outroc != nullptr && outroc->kind == kSlotDataSet && outroc->value.pointer != nullptr) {
    // The context holds one OUTROC= data set, so an earlier one is closed before its pointer is
    // overwritten.
    if (c->outroc != nullptr) host_ds_close(c->outroc, 1);
    c->outroc = static_cast<DataSetObject*>(outroc->value.pointer);
    c->roc_options |= 2;
  }
  // ROCEPS=: a tolerance cannot be negative.
  const double v = slot_given(n, 29) ? slot_number(n, 29, -1) : -1;
  if (v > -1 && v < 0) {
    host_issue_message(372, kMsgNegativeRoceps, v);
    host_stop_procedure(kStopStatementError, 0);
  }
  if (v > -1) c->roc_eps = v;
  // Here -1 means still unset, so a tolerance already in the context survives when ROCEPS= is
  // absent, and ROCEPS=0 is kept as 0.
  if (c->roc_eps == -1) c->roc_eps = kDefaultRocEps;
  if (c->graphics_enabled && !c->only_byte && c->outroc != nullptr) {
    c->roc_options |= 4;
    c->roc_output = 1;
    c->plot_request |= 1;
  }
  if (!c->nofit) c->roc_output = 1;

  // Concordance bins: NCONCORDBIN$= or the reciprocal of BINWIDTH=.
  c->concordance_bins = static_cast<int32_t>(slot_number(n, 46, -1));
  const double w = slot_given(n, 61) ? slot_number(n, 61, -1) : -1;
  if (w >= 1) {
    // A width of 1 or more leaves no whole number of bins below it.
    host_issue_message(372, 1002, w);
    host_stop_procedure(kStopDataSetError, 0);
  } else if (w > 0) {
    double r = 0;
    // When round_to_unit returns nonzero the count is rounded up: a width of 0.3 gives 1 / 0.3 =
    // 3.33 and thus 4 bins.
    if (round_to_unit(1 / w, 1, &r) != 0) r = std::ceil(1 / w);
    // The cap comes before the cast, which would overflow for tiny widths: 1e-12 asks for 1e12
    // bins and gets 2147483647.
    const int32_t count = r >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(r);
    c->concordance_bins = count;
    // The message reports the width really used when it differs from the request: 4 bins for 0.3
    // means 0.25, while 0.02 fits 50 bins exactly and stays silent.
    if (std::fabs(w - 1.0 / count) > kEpsilon) host_issue_message(372, 999, 1.0 / count);
  } else if (w == 0) {
    c->concordance_bins = 0;
  }
}

}  // namespace model_setup
