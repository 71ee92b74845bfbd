// Definitions of the OUTPUT statement's OUT= data set and of the OUTDESIGN=
// data set, made once per step by the output set-up. Every OUT= variable is
// bound to storage of the context (the observation statistics row, the
// predicted-probability block, the _LEVEL_ field) that the diagnostics pass
// fills for each row it writes.
#include "module/diagnostics/diagnostics.h"
#include "module/frame/message_word.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/data/pass_fields.h"
#include "module/diagnostics/diagnostics_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_datasets.h"
#include "module/frame/text.h"
#include "module/model/data_access.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/naming_support.h"
#include "module/model/parameter_names.h"
#include "platform/grammar.h"

namespace {

// Slots of the OUTPUT statement node.
enum : int32_t {
  // These values index the node's slots array directly. The drop table in
  // define_output_dataset_variables is indexed by them too and has 20 entries, so a slot numbered
  // 20 or above needs a larger table.
  kSlotP = 3, kSlotLower = 4, kSlotUpper = 5, kSlotResChi = 6, kSlotResDev = 7, kSlotH = 8, kSlotDfbetas = 9,
  kSlotC = 10, kSlotCbar = 11, kSlotDifDev = 12, kSlotDifChisq = 13, kSlotXbeta = 14, kSlotStdXbeta = 15,
  kSlotPredProbs = 16, kSlotStdResChi = 17, kSlotStdResDev = 18, kSlotResLik = 19,
};

// The tests run left to right, so the array is read only after the node, the array and the range
// are known to be good. A slot above highest_slot counts as not given.
bool slot_given(const StatementNode* n, int32_t slot) {
  return n && n->slots && slot <= n->highest_slot && n->slots[slot].kind != kSlotAbsent && n->slots[slot].given;
}

int32_t list_count(const StatementNode* n, int32_t slot) {
  return slot_given(n, slot) ? static_cast<int32_t>(n->slots[slot].value.list.count) : 0;
}

// Gives an empty string when the slot is absent or the lookup returns nonzero. The name is built
// from its length, so it does not depend on a terminator.
std::string listed_name(const StatementNode* n, int32_t slot, int32_t index) {
  const char* text = nullptr;
  int32_t length = 0;
  if (!slot_given(n, slot) ||
      get_listed_name(static_cast<const NameBlockList*>(n->slots[slot].second), index, &text, &length) != 0)
    return {};
  return std::string(text, static_cast<size_t>(length));
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The catalogue text of a label, formatted with its arguments, cut to 256.
template <typename... Args>
std::string label_text(int32_t number, Args... args) {
  char buffer[260];
  const int32_t n = host_get_message_text(buffer, 257, 372, number, args...);
  if (n < 0) {
    host_report_status(0, n);
    host_stop_procedure(kStopCatalogueText, 0);
  }
  // The clamp caps the copy at 256 bytes, within the 260-byte buffer, and keeps a negative count
  // from turning into a huge size_t.
  return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, 256)));
}

// Describes one variable and ties it to address, which has to stay valid while rows are written.
// The length argument counts only for character variables, since numeric ones are set to 8. The
// descriptor points into name and label, which many callers pass as temporaries that end with the
// calling statement. A refused definition is logged and stops the procedure.
void define(OutputBinding* binding, const std::string& name, const std::string& label, uint8_t type, int32_t length,
            void* address) {
  VariableDescriptor d;
  host_ds_init_descriptor(&d);
  d.name = name.c_str();
  d.name_length = static_cast<int16_t>(name.size());
  d.type = type;
  d.length = type == kVarNumeric ? 8 : length;
  d.label = label.c_str();
  d.label_length = static_cast<int16_t>(label.size());
  if (host_ds_define_variable(binding, &d, 0, address) != 0) {
    host_log_printf("%1zThe variable %s of the OUTPUT data set cannot be defined.", name.c_str());
    host_stop_procedure(kStopDataSetError, 0);
  }
}

// PREDPROBS= items: the probability kinds asked for; 0 for an item that is
// none of the words, letters or letter combinations.
int32_t predprobs_item_bits(std::string item) {
  item = upper(item.substr(0, 32));
  if (item.size() == 1) return item == "C" ? kPredCumulative : item == "I" ? kPredIndividual : item == "X" ? kPredCrossValidated : 0;
  const struct { const char* word; int32_t bits; } words[] = {
      {"CUMULATIVE", kPredCumulative}, {"INDIVIDUAL", kPredIndividual},
      {"XVALIDATE", kPredCrossValidated}, {"CROSSVALIDATE", kPredCrossValidated}};
  for (const auto& w : words) {
    // Only the shorter of the two lengths is compared, so CUM and CUMULATIVES both select the
    // cumulative kind. The pairs tested below, such as CI or XC, are not the start of any of these
    // words, so they get past this loop.
    const size_t n = std::min(item.size(), std::strlen(w.word));
    if (item.compare(0, n, w.word, n) == 0) return w.bits;
  }
  if (item == "CI" || item == "IC") return kPredCumulative | kPredIndividual;
  if (item == "CX" || item == "XC") return kPredCumulative | kPredCrossValidated;
  if (item == "XI" || item == "IX") return kPredIndividual | kPredCrossValidated;
  // Sorting the letters lets one comparison accept all six orders: XIC becomes CIX, while CCI
  // becomes CCI and is refused.
  if (item.size() == 3) {
    std::string sorted = item;
    std::sort(sorted.begin(), sorted.end());
    if (sorted == "CIX") return kPredIndividual | kPredCumulative | kPredCrossValidated;
  }
  return 0;
}

// Drops trailing blanks and NULs, then leading blanks. A field of width 6 holding two blanks, AB,
// a blank and a NUL gives n = 4 and s = 2, hence AB; an all-blank field gives an empty string.
std::string trimmed(const char* text, int32_t width) {
  int32_t n = width;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  int32_t s = 0;
  while (s < n && text[s] == ' ') ++s;
  return std::string(text + s, static_cast<size_t>(n - s));
}

// IP_/CP_/XP_ followed by the level text, legal and at most the host's
// name length, cut between characters.
std::string level_variable_name(const char* prefix, const std::string& level, int32_t max_length) {
  // With a three-character prefix, 29 bytes of level text make 32. The longer DFBETA_ prefix makes
  // at most 36, which still leaves the zeroed 40-byte buffer a terminator for the strlen below.
  std::string name = prefix + level.substr(0, whole_characters(level, 29));
  char buffer[40] = {};
  std::memcpy(buffer, name.data(), name.size());
  host_legalize_name(0, buffer, static_cast<int64_t>(name.size()));
  name.assign(buffer, std::strlen(buffer));
  // The cut comes after legalizing, because that step may change the length. It matters mainly for
  // DFBETA_, whose 36 bytes exceed a limit of 32.
  if (max_length > 0) name.resize(whole_characters(name, static_cast<size_t>(max_length)));
  return name;
}

// Label of a per-level variable: the response's name and the level value,
// shortened in proportion (between characters) when the text would pass
// 256 bytes.
std::string level_variable_label(int32_t number, std::string name, std::string value) {
  // Formatting with empty arguments measures the fixed part of the catalogue text. It is at most
  // 256 bytes, so a total above 256 means name or value is not empty and the division below cannot
  // be by zero.
  const std::string bare = label_text(number, 0, "", 0, "");
  const int64_t total = static_cast<int64_t>(bare.size()) + static_cast<int64_t>(name.size() + value.size());
  if (total > 256) {
    const double e = static_cast<double>(total - 256);
    const double g = static_cast<double>(value.size()) / static_cast<double>(value.size() + name.size());
    // The excess e is split by the share of each text, rounded up for the value and down for the
    // name so that the parts add up to e. With 30 fixed bytes, a name of 100 and a value of 200, e
    // is 74: the value loses 50 and keeps 150, the name loses 24 and keeps 76, and the sum is 256.
    const auto keep_value = std::max<int64_t>(0, static_cast<int64_t>(value.size()) - static_cast<int64_t>(std::ceil(e * g)));
    const auto keep_name = std::max<int64_t>(0, static_cast<int64_t>(name.size()) - static_cast<int64_t>(std::floor(e * (1 - g))));
    value.resize(whole_characters(value, static_cast<size_t>(keep_value)));
    name.resize(whole_characters(name, static_cast<size_t>(keep_name)));
  }
  return label_text(number, static_cast<int32_t>(name.size()), name.c_str(), static_cast<int32_t>(value.size()),
                    value.c_str());
}

const DesignSpec* spec_of(const ProcedureContext* c) { return c->design ? c->design->spec : nullptr; }

// Events/trials syntax has no single response variable to count levels from, so its two outcomes
// are fixed here. Without a response the count is 0.
int32_t response_level_count(const ProcedureContext* c) {
  if (c->events_trials) return 2;
  return c->response_variable ? c->response_variable->level_count : 0;
}

}  // namespace

// Creates the fields on the first call and returns the same object afterwards, so what the set-up
// stores here is what later callers read. The assignment gives the raw pool memory its initial
// values.
DiagnosticsFields* diagnostics_fields(ProcedureContext* c) {
  if (c->diagnostics == nullptr) {
    c->diagnostics = static_cast<DiagnosticsFields*>(alloc_or_stop(c->step_pool, sizeof(DiagnosticsFields), 0));
    *c->diagnostics = DiagnosticsFields{};
  }
  return c->diagnostics;
}

// Settles which requests stand, then creates the binding, defines the variables and finishes it.
// Returns 0 on success and 1 when there is no output object or statement, or when the binding
// cannot be created or finished. The decisions come first because the variable count passed at
// creation depends on them.
int32_t define_output_dataset_variables(ProcedureContext* c, StatementNode* node) {
  DiagnosticsFields* g = diagnostics_fields(c);
  DataSetObject* out = c->output_out;
  if (out == nullptr || node == nullptr) return 1;
  const DesignSpec* spec = spec_of(c);
  const int32_t cols = spec ? spec->total_columns : 0;
  const int32_t k = response_level_count(c);
  // There is one response function fewer than there are levels, for example 2 for 3 levels. The
  // lower bound of 1 keeps the sizes and the division by m below valid when there are fewer than
  // two levels.
  const int32_t m = std::max(k - 1, 1);
  const bool conditional = c->strata_count > 0 || c->conditional;
  const int32_t max_name = 32;

  // Slope parameters under unequal slopes: every column has one per
  // response function.
  const int32_t s = c->unequal_slopes ? m * cols : cols;
  // The DFBETA positions follow the step's parameter list (as OUTEST=
  // does): under unequal slopes an equal-slope effect's columns count once.
  const auto* step_names = static_cast<const ParameterText*>(c->parameter_names);
  // Without a parameter list the count is intercepts plus slopes: 3 levels and 4 columns under
  // unequal slopes give m = 2, s = 8 and P = 10. D fixes where the values after the DFBETAs lie in
  // the row, so it must not change once variables are bound.
  const int32_t P = step_names != nullptr && c->parameter_count > 0 ? c->parameter_count : m + s;
  const int32_t D = P;
  g->dfbeta_positions = D;

  // Statistics the conditional analysis does not provide are dropped and
  // listed once.
  bool drop[20] = {};
  if (conditional) {
    const struct { int32_t slot; const char* text; } dropped[] = {
        {kSlotC, " C"}, {kSlotCbar, " CBAR"}, {kSlotDifChisq, " DIFCHISQ"}, {kSlotDifDev, " DIFDEV"},
        {kSlotLower, " LOWER"}, {kSlotPredProbs, " PREDPROBS"}, {kSlotResDev, " RESDEV"},
        {kSlotStdXbeta, " STDXBETA"}, {kSlotUpper, " UPPER"}, {kSlotXbeta, " XBETA"},
        {kSlotStdResDev, " STDRESDEV"}, {kSlotResLik, " RESLIK"}};
    bool any = false;
    // A first look through the table keeps the message from being started when none of these
    // statistics was requested.
    for (const auto& d : dropped) any = any || slot_given(node, d.slot);
    if (any) {
      host_set_line_mode(0, -1);
      host_begin_message(372, 168);
      for (const auto& d : dropped)
        if (slot_given(node, d.slot)) {
          host_append_message("%s", d.text);
          drop[d.slot] = true;
        }
      host_append_message(".");
      host_put_message_line(0);
      host_set_line_mode(0, 0);
    }
  }
  // From here on requests are tested with wanted, not slot_given, so that a dropped statistic
  // counts as not requested in the flags, the definitions and the variance switch alike.
  auto wanted = [&](int32_t slot) { return slot_given(node, slot) && !drop[slot]; };

  // A statistic keyword names one variable: given again, its later names
  // are not used, which the user is told.
  {
    const struct { int32_t slot; const char* keyword; } single[] = {
        {kSlotP, "P"},           {kSlotLower, "LOWER"},       {kSlotUpper, "UPPER"},         {kSlotResChi, "RESCHI"},
        {kSlotResDev, "RESDEV"}, {kSlotH, "H"},               {kSlotC, "C"},                 {kSlotCbar, "CBAR"},
        {kSlotDifDev, "DIFDEV"}, {kSlotDifChisq, "DIFCHISQ"}, {kSlotXbeta, "XBETA"},         {kSlotStdXbeta, "STDXBETA"},
        {kSlotStdResChi, "STDRESCHI"}, {kSlotStdResDev, "STDRESDEV"}, {kSlotResLik, "RESLIK"}};
    // The loop variable k is a table entry and hides the level count k inside this loop. PREDPROBS
    // and DFBETAS are left out of the table because they take lists.
    for (const auto& k : single) {
      if (!wanted(k.slot) || list_count(node, k.slot) < 2) continue;
      const std::string first = listed_name(node, k.slot, 0);
      host_log_printf("%2zThe OUTPUT statement gives %s= %d times; only its first variable, %s, is written.", k.keyword,
                      list_count(node, k.slot), first.c_str());
    }
  }

  // The request word.
  int32_t flags = 0;
  // kPredLevel leads to the _LEVEL_ variable further down. Residuals or the hat value alone do not
  // set it.
  if (wanted(kSlotP) || (!conditional && (wanted(kSlotLower) || wanted(kSlotUpper) || wanted(kSlotXbeta) ||
                                          wanted(kSlotStdXbeta))))
    flags |= kPredLevel;
  if (wanted(kSlotPredProbs)) {
    // Set even when no item is listed, because this bit alone decides whether the probability
    // block is allocated. The kinds are then combined with OR, so repeating one changes nothing.
    flags |= kPredGiven;
    for (int32_t i = 0; i < list_count(node, kSlotPredProbs); ++i) {
      const std::string item = listed_name(node, kSlotPredProbs, i);
      const int32_t bits = predprobs_item_bits(item);
      if (bits == 0) {
        host_issue_message(372, 481, static_cast<int32_t>(item.size()), item.c_str());
        host_stop_procedure(kStopDataSetError, 0);
      }
      flags |= bits;
    }
  }

  // DFBETA names.
  int32_t dfbeta_count = 0;
  if (wanted(kSlotDfbetas)) {
    const int32_t listed = list_count(node, kSlotDfbetas);
    // _ALL_ is recognized only as the first item of the list. Mode 2 generates the variable names
    // from the parameters, while mode 1 takes them from the statement.
    if (listed > 0 && upper(listed_name(node, kSlotDfbetas, 0)) == "_ALL_") {
      // With a parameter list the count is its length, less the intercepts under NOINT. Without
      // one it is built from m and s: 2 intercepts and 8 slopes give 10, or 8 under NOINT.
      dfbeta_count = step_names != nullptr ? P - (c->noint ? c->intercept_count : 0) : (c->noint ? 0 : m) + s;
      c->dfbetas_mode = 2;
    } else {
      // The names go to the parameters in order: the first intercept (unless
      // NOINT), then every slope parameter, of which unequal slopes have
      // one per response function.
      const int32_t slopes = step_names != nullptr && c->unequal_slopes ? P - std::clamp(m, 0, P) : cols;
      // Names beyond the last parameter are not used: with 4 slopes and an intercept, 7 listed
      // names define 5 variables. A shorter list defines only as many variables as it has names.
      dfbeta_count = std::min(listed, c->noint ? slopes : slopes + 1);
      c->dfbetas_mode = 1;
    }
  }

  // Label of the data set.
  {
    const std::string text = label_text(45);
    // The label is passed as a two-byte length followed by the text without a terminator. The
    // buffer suffices because label_text returns at most 256 bytes. A refused label only issues a
    // message, and the set-up goes on.
    char label[2 + 256];
    const auto length = static_cast<uint16_t>(text.size());
    std::memcpy(label, &length, 2);
    std::memcpy(label + 2, text.data(), text.size());
    if (host_ds_attribute(out, kDsAttrSetLabel, label) != 0) host_issue_message(212, 15);
  }

  int32_t input_count = 0;
  if (c->data) host_ds_attribute(c->data, kDsAttrVariableCount, &input_count);
  // This must be no smaller than the number of variables defined below: the input's, up to 2 + 3k
  // for the probabilities (9 for events/trials, where k is 2), _LEVEL_, 15 single statistics and
  // the DFBETAs. A variable added below has to be covered here too.
  const int32_t total = input_count + 2 + 3 * k + 2 + 1 + 16 + dfbeta_count + 8;
  OutputBinding* binding = nullptr;
  if (host_ds_create_output_binding(out, total, 32, &binding) != 0 || binding == nullptr) {
    const int32_t size = host_get_alloc_failure();
    if (size > 0) host_report_alloc_failure(size);
    return 1;
  }
  if (c->data) open_output_with_keep_list(binding, c->data, nullptr, 0, 0);

  // Response width and the level texts.
  const DesignVariable* response = c->response_variable;
  const ModelVariableInfo* rinfo = response ? response->descriptor : nullptr;
  // A numeric response gets at least 8 bytes and a character one at least 1, so a formatted width
  // of 5 gives 8 or 5. Both _FROM_ and _INTO_ use this width.
  const int32_t w = c->events_trials ? 8 : (rinfo && rinfo->type == 1 ? std::max(8, response->formatted_width)
                                                                      : std::max(1, response ? response->formatted_width : 8));
  g->response_width = w;

  if (flags & kPredGiven) {
    // The block holds k doubles for each of three kinds. Events/trials needs two more, since its
    // cross-validated kind has four values: with k = 2 they take positions 4 to 7 of 8.
    const int32_t doubles = 3 * k + (c->events_trials ? 2 : 0);
    // Room for two texts of w bytes, rounded up to a multiple of 8: w = 5 needs 10 bytes and gets
    // 16.
    const int32_t text_bytes = (2 * w + 7) / 8 * 8;
    auto* block = static_cast<double*>(alloc_or_stop(c->step_pool2, int64_t{doubles} * 8 + text_bytes, 0x3004));
    // Starting from missing means that a probability no later step fills is written as missing and
    // not as leftover memory.
    for (int32_t i = 0; i < doubles; ++i) block[i] = missing_dot();
    g->pred_probs = block;
    g->pred_doubles = doubles;
    // The texts follow the doubles in the same allocation. Characters need no alignment, so the
    // doubles stay aligned at the front, and _INTO_ starts w bytes after _FROM_.
    g->from_text = reinterpret_cast<char*>(block + doubles);
    g->into_text = g->from_text + w;
    std::memset(g->from_text, ' ', static_cast<size_t>(2 * w));
    const std::string rname = rinfo ? std::string(rinfo->name, static_cast<size_t>(rinfo->name_length)) : "";
    if (!c->events_trials) {
      define(binding, "_FROM_", label_text(451), kVarCharacter, w, g->from_text);
      define(binding, "_INTO_", label_text(453), kVarCharacter, w, g->into_text);
      const struct { int32_t bit; const char* prefix; int32_t label; int32_t offset; } kinds[] = {
          {kPredIndividual, "IP_", 462, 0}, {kPredCumulative, "CP_", 463, k}, {kPredCrossValidated, "XP_", 464, 2 * k}};
      g->pred_levels = k;
      g->pred_level_texts = static_cast<char**>(alloc_or_stop(c->step_pool2, int64_t{8} * k, 0x3004));
      g->pred_level_lengths = static_cast<int32_t*>(alloc_or_stop(c->step_pool2, int64_t{4} * k, 0x3004));
      g->pred_map = static_cast<int32_t*>(alloc_or_stop(c->step_pool2, int64_t{4} * k, 0x3004));
      // Three doubles of working space for each level.
      g->pred_scratch = static_cast<double*>(alloc_or_stop(c->step_pool2, int64_t{24} * k, 0x3004));
      for (int32_t l = 0; l < k; ++l) {
        const std::string level = trimmed(response->level_texts[l], response->formatted_width);
        // The trimmed text is a local string that ends with this iteration, so a copy with its
        // terminator goes to the pool for use after the set-up returns.
        g->pred_level_texts[l] = static_cast<char*>(alloc_or_stop(c->step_pool2, static_cast<int64_t>(level.size()) + 1, 0x3004));
        std::memcpy(g->pred_level_texts[l], level.c_str(), level.size() + 1);
        g->pred_level_lengths[l] = static_cast<int32_t>(level.size());
      }
      // Levels that agree in their first 29 characters, or whose names
      // become equal when made legal, get distinct names.
      std::vector<std::string> used;
      // The list of used names spans all three kinds, so names stay distinct across prefixes as
      // well. Each kind has its own run of k doubles: with k = 3, CP_ of the second level is
      // block[4] and XP_ of the first is block[6].
      for (const auto& kind : kinds) {
        if (!(flags & kind.bit)) continue;
        for (int32_t l = 0; l < k; ++l) {
          const std::string level = trimmed(response->level_texts[l], response->formatted_width);
          define(binding, distinct_generated_name(level_variable_name(kind.prefix, level, max_name), &used, max_name),
                 level_variable_label(kind.label, rname, level), kVarNumeric, 8, block + kind.offset + l);
        }
      }
    } else {
      // Events/trials defines no _FROM_ variable. The literal 8 matches the response width chosen
      // for this syntax above.
      define(binding, "_INTO_", label_text(452), kVarCharacter, 8, g->into_text);
      if (flags & kPredIndividual) {
        define(binding, "IP_Event", label_text(454), kVarNumeric, 8, block + 0);
        define(binding, "IP_Nonevent", label_text(455), kVarNumeric, 8, block + 1);
      }
      if (flags & kPredCumulative) {
        define(binding, "CP_Event", label_text(456), kVarNumeric, 8, block + k);
        define(binding, "CP_Nonevent", label_text(457), kVarNumeric, 8, block + k + 1);
      }
      if (flags & kPredCrossValidated) {
        define(binding, "XP_Event_R1E", label_text(458), kVarNumeric, 8, block + 2 * k);
        define(binding, "XP_Nonevent_R1E", label_text(460), kVarNumeric, 8, block + 2 * k + 1);
        define(binding, "XP_Event_R1N", label_text(459), kVarNumeric, 8, block + 2 * k + 2);
        define(binding, "XP_Nonevent_R1N", label_text(461), kVarNumeric, 8, block + 2 * k + 3);
      }
    }
  }

  if ((flags & kPredLevel) && !c->events_trials && rinfo) {
    g->level_numeric = rinfo->type == 1 ? 1 : 0;
    // A numeric level takes 8 bytes whatever the response's stored length; a character level keeps
    // that length, with at least 1 byte.
    g->level_length = g->level_numeric ? 8 : std::max(1, rinfo->length);
    check_text_variable_width("_LEVEL_", "the OUTPUT", rinfo->name, rinfo->name_length, g->level_length);
    g->level_text = static_cast<char*>(alloc_or_stop(c->step_pool, g->level_length + 8, 0));
    if (g->level_numeric) {
      const double missing = missing_dot();
      // The field is a character buffer even when it holds a number, so the double is copied in
      // bytewise.
      std::memcpy(g->level_text, &missing, 8);
    } else {
      std::memset(g->level_text, ' ', static_cast<size_t>(g->level_length));
    }
    VariableDescriptor d;
    // The descriptor starts from the response variable's own, so attributes not overwritten below
    // carry over to _LEVEL_. That is why define, which starts from an initialized one, is not used
    // here. If the lookup fails, an initialized descriptor serves instead.
    if (host_ds_get_variable_info(c->data, rinfo->number, &d) != 0) host_ds_init_descriptor(&d);
    d.name = "_LEVEL_";
    d.name_length = 7;
    const std::string label = label_text(200);
    d.label = label.c_str();
    d.label_length = static_cast<int16_t>(label.size());
    d.type = g->level_numeric ? kVarNumeric : kVarCharacter;
    d.length = g->level_length;
    if (host_ds_define_variable(binding, &d, 0, g->level_text) != 0) {
      host_log_printf("%1zThe variable _LEVEL_ of the OUTPUT data set cannot be defined.");
      host_stop_procedure(kStopDataSetError, 0);
    }
  }

  // The statistics, bound to a row laid out by the step's parameters; the
  // pass's row is moved there for every OUT= row written.
  g->out_row = static_cast<double*>(alloc_or_stop(c->step_pool, int64_t{8} * (17 + D), 0));
  // The row has 17 fixed values plus D DFBETA positions. All start as missing, and the variables
  // below are bound to addresses inside it, so the row must not be reallocated afterwards.
  for (int32_t i = 0; i < 17 + D; ++i) g->out_row[i] = missing_dot();
  double* row = g->out_row;
  const double alpha = std::clamp(c->output_alpha, 0.0001, 0.9999);
  // The confidence level in percent, used in the labels of the two limits: an alpha of 0.05 gives
  // 95. The bounds hold it between 0.01 and 99.99, so an alpha of 0 is shown as 99.99.
  const double level = 100 * std::min(std::max(1 - c->output_alpha, 0.0001), 0.9999);
  (void)alpha;
  // Defines one statistic under its first listed name, or nothing when it is not wanted. Only the
  // labels of LOWER and UPPER take a number, so the others are formatted without one.
  auto stat = [&](int32_t slot, int32_t position, int32_t label, double arg = 0, bool with_arg = false) {
    if (!wanted(slot)) return;
    define(binding, listed_name(node, slot, 0), with_arg ? label_text(label, arg) : label_text(label), kVarNumeric, 8,
           row + position);
  };
  // Values placed after the DFBETAs move with D: for D = 5, XBETA is row[19] and STDXBETA is
  // row[20] of 22.
  stat(kSlotXbeta, 14 + D, 201);
  stat(kSlotStdXbeta, 15 + D, 202);
  stat(kSlotP, kDiagProb, 203);
  stat(kSlotLower, kDiagLower, 204, level, true);
  stat(kSlotUpper, kDiagUpper, 205, level, true);
  stat(kSlotResChi, kDiagResChi, 206);
  stat(kSlotResDev, kDiagResDev, 207);
  stat(kSlotH, kDiagHat, 208);
  stat(kSlotStdResChi, kDiagStdResChi, 1172);
  stat(kSlotStdResDev, kDiagStdResDev, 1178);
  stat(kSlotResLik, kDiagResLik, 1182);
  if (dfbeta_count > 0 && c->dfbetas_mode == 2 && step_names != nullptr) {
    // One variable per parameter, named DFBETA_ and the parameter's name,
    // made legal and distinct (a response level with a blank, levels or
    // covariate names that share their first characters).
    std::vector<std::string> used;
    const int32_t u = std::clamp(c->intercept_count, 0, P);
    // NOINT skips the intercepts, but j remains the index in the full parameter list, so each
    // slope is bound to the same row position with or without intercepts.
    for (int32_t j = c->noint ? u : 0; j < P; ++j) {
      const std::string parameter(step_names[j].text, static_cast<size_t>(std::max<int64_t>(step_names[j].length, 0)));
      const std::string name = distinct_generated_name(level_variable_name("DFBETA_", parameter, max_name), &used, max_name);
      const std::string label =
          j < u ? label_text(260) : label_text(213, static_cast<int32_t>(parameter.size()), parameter.c_str());
      define(binding, name, label, kVarNumeric, 8, row + kDiagDfbeta + j);
    }
  } else if (dfbeta_count > 0) {
    // Handles listed names, and _ALL_ when there is no parameter list. The first counter ends the
    // slope loop at dfbeta_count; the second walks the listed names and moves only in mode 1.
    int32_t defined = 0, next_name = 0;
    auto generated = [&](const std::string& parameter) {
      std::string name = "DFBETA_" + parameter;
      name.resize(whole_characters(name, static_cast<size_t>(std::max(max_name, 0))));
      return name;
    };
    // Response function i is named by its level, the reference level left
    // out, as in the parameter names.
    const int32_t reference = response && !c->events_trials ? reference_level_index(response) : INT32_MAX;
    auto function_level = [&](int32_t i) {
      // Skips the reference level: with three levels and reference 1, functions 0 and 1 are named
      // by levels 0 and 2. An index past the last level gives an empty string.
      const int32_t l = i >= reference ? i + 1 : i;
      return l < response->level_count ? trimmed(response->level_texts[l], response->formatted_width) : std::string();
    };
    if (!c->noint) {
      if (c->dfbetas_mode == 2) {
        for (int32_t i = 0; i < m; ++i) {
          std::string parameter = "Intercept";
          if (m > 1 && response) parameter += "_" + function_level(i);
          define(binding, generated(parameter), label_text(260), kVarNumeric, 8, row + kDiagDfbeta + i);
          ++defined;
        }
      } else {
        // A list of names covers only the first intercept, even when there are several response
        // functions. The slopes below still start after all m intercept positions.
        define(binding, listed_name(node, kSlotDfbetas, next_name++), label_text(260), kVarNumeric, 8, row + kDiagDfbeta);
        ++defined;
      }
    }
    // The loop ends on defined, which already includes the intercepts, while j counts slopes from
    // 0. Slope j lies at m + j past the start of the DFBETAs, under NOINT too.
    for (int32_t j = 0; defined < dfbeta_count; ++j, ++defined) {
      std::string parameter;
      if (c->unequal_slopes && step_names != nullptr && m + j < P) {
        // The step's own parameter list: under unequal slopes an
        // equal-slope effect's columns have one parameter each.
        parameter.assign(step_names[m + j].text, static_cast<size_t>(std::max<int64_t>(step_names[m + j].length, 0)));
      } else {
        // Under unequal slopes the response function varies fastest: with m = 2, j = 5 is column 2
        // and function 1. Column names are read one entry further on, so column 0 uses entry 1,
        // and a column without a name gives an empty string.
        const int32_t column = c->unequal_slopes ? j / m : j;
        parameter = spec && spec->column_names && column < cols && spec->column_names[column + 1]
                        ? spec->column_names[column + 1] : "";
        if (c->unequal_slopes && m > 1 && response) parameter += "_" + function_level(j % m);
      }
      const std::string label = label_text(213, static_cast<int32_t>(parameter.size()), parameter.c_str());
      const std::string name = c->dfbetas_mode == 2 ? generated(parameter) : listed_name(node, kSlotDfbetas, next_name++);
      define(binding, name, label, kVarNumeric, 8, row + kDiagDfbeta + m + j);
    }
  }
  // These four follow the DFBETAs in the row, so D is part of their position. Being defined last,
  // they also come after the DFBETA variables in definition order.
  stat(kSlotC, 10 + D + kDiagC, 209);
  stat(kSlotCbar, 10 + D + kDiagCbar, 210);
  stat(kSlotDifDev, 10 + D + kDiagDifDev, 211);
  stat(kSlotDifChisq, 10 + D + kDiagDifChisq, 212);
  if (host_ds_finish_output_binding(binding) != 0) return 1;
  // The binding and the flags are stored only once the binding has been finished, so a return of 1
  // leaves both fields as they were.
  g->out_binding = binding;
  g->pred_flags = flags;
  // The standard error and both confidence limits depend on a variance, so any one of them turns
  // this on. Those dropped for a conditional analysis do not count.
  g->out_variances = wanted(kSlotStdXbeta) || wanted(kSlotLower) || wanted(kSlotUpper);
  if (c->pass) c->pass->output_request_bits = flags;
  return 0;
}

