// Test doubles for the data layer and the parser as the model code sees them.
#include "tests/model/fake_parser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "module/model/design_records.h"

namespace fake {
namespace {

// Backs two callback tables with plain vectors and maps, so that effect texts can be parsed in
// memory. install() publishes kData and kParser. run_effects() then tokenizes a text and calls
// handle_effect_parse_action() step by step, while the kParser callbacks read and change the same
// ParseState that the driver is advancing. Two variables hold what a callback cannot learn from
// its arguments: g_ps names the active parse state, and g_item_sizes gives the item width of each
// slot, keyed by statement address. Only one parse state can therefore be in use at a time, and it
// must sit at its final address before install() is called.
ParseState* g_ps = nullptr;

ParseState* S(void* ps) { return static_cast<ParseState*>(ps); }
Statement* N(void* node) { return static_cast<Statement*>(node); }
DataSet* D(void* ds) { return static_cast<DataSet*>(ds); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Slots hold raw bytes without a type, so the width of an item is kept here. The address key goes
// stale whenever a statement is copied or relocated.
std::map<const Statement*, std::map<int32_t, int32_t>> g_item_sizes;

// A slot without an entry counts as 8-byte items, the pointer width that terms() relies on in a
// 64-bit build. Lists of 4-byte numbers need an entry first: 24 bytes are 3 items by default and 6
// once size 4 is recorded.
int32_t item_size(const Statement* st, int32_t slot) {
  auto it = g_item_sizes[st].find(slot);
  return it == g_item_sizes[st].end() ? 8 : it->second;
}

// The lambdas fill the struct by position, so their order must follow its member order.
const ModelDataAccess kData = {
    [](void* ds, int32_t number, ModelVariableInfo* info) -> int32_t {
      auto& vars = D(ds)->variables;
      // Variable numbers start at 1. Number 0 or size + 1 returns 1 before info is touched.
      if (number < 1 || number > static_cast<int32_t>(vars.size())) return 1;
      const Variable& v = vars[static_cast<size_t>(number - 1)];
      *info = ModelVariableInfo{};
      // The name points into the Variable itself, so it is valid only while the data set's
      // variables stay unchanged.
      info->name = v.name.c_str();
      info->name_length = static_cast<int32_t>(v.name.size());
      info->type = v.type;
      info->length = v.length;
      info->has_format = v.format_width > 0;
      info->format_width = v.format_width;
      info->number = number;
      return 0;
    },
    [](void* ds, int32_t, const int32_t* numbers, int32_t count) -> int32_t {
      D(ds)->prepared.emplace_back(numbers, numbers + count);
      return 0;
    },
    [](void* ds, const char* name, int32_t length) -> int32_t {
      // The length is passed separately, so the name needs no terminator. Matching ignores case,
      // and 0 can mean "not found" because the first variable is number 1.
      const std::string key = upper(std::string(name, static_cast<size_t>(length)));
      auto& vars = D(ds)->variables;
      for (size_t i = 0; i < vars.size(); ++i)
        if (upper(vars[i].name) == key) return static_cast<int32_t>(i + 1);
      return 0;
    },
    [](void* ds, int32_t mode, const char* first, int32_t first_length, const char* second, int32_t second_length,
       int32_t** numbers) -> int32_t {
      auto& vars = D(ds)->variables;
      // A null name is read as empty text and must come with length 0.
      const std::string a = upper(std::string(first ? first : "", static_cast<size_t>(first_length)));
      const std::string b = upper(std::string(second ? second : "", static_cast<size_t>(second_length)));
      std::vector<int32_t> out;
      // This helper returns a zero-based index or -1, while the lists handed out hold one-based
      // numbers, hence the + 1 at each use.
      auto index_of = [&](const std::string& n) {
        for (size_t i = 0; i < vars.size(); ++i)
          if (upper(vars[i].name) == n) return static_cast<int32_t>(i);
        return -1;
      };
      if (mode == kListPrefix) {
        for (size_t i = 0; i < vars.size(); ++i)
          if (upper(vars[i].name).rfind(a, 0) == 0) out.push_back(static_cast<int32_t>(i + 1));
      } else if (mode == kListNumeric || mode == kListCharacter) {
        for (size_t i = 0; i < vars.size(); ++i)
          if (vars[i].type == (mode == kListNumeric ? 1 : 2)) out.push_back(static_cast<int32_t>(i + 1));
      } else if (mode == kListRange) {
        // Splits a name into its stem and trailing digits, so X10 becomes X and 10.
        auto split = [](const std::string& s) {
          size_t k = s.size();
          while (k > 0 && std::isdigit(static_cast<unsigned char>(s[k - 1]))) --k;
          return std::make_pair(s.substr(0, k), s.substr(k));
        };
        auto [pa, na] = split(a);
        auto [pb, nb] = split(b);
        if (pa != pb || na.empty() || nb.empty()) return -1;
        // Walks the numeric suffixes, not the data set order: X1 to X3 looks up X1, X2 and X3
        // wherever they are stored, and one missing name fails the whole list with -1.
        for (int i = std::stoi(na); i <= std::stoi(nb); ++i) {
          const int32_t at = index_of(pa + std::to_string(i));
          if (at < 0) return -1;
          out.push_back(at + 1);
        }
      } else {
        // The remaining modes go by data set order. Unknown names or ends in reverse order return
        // -1 before anything is allocated.
        const int32_t ia = index_of(a), ib = index_of(b);
        if (ia < 0 || ib < 0 || ia > ib) return -1;
        for (int32_t i = ia; i <= ib; ++i)
          if (mode == kListPositional || vars[static_cast<size_t>(i)].type == (mode == kListNumericRange ? 1 : 2))
            out.push_back(i + 1);
      }
      *numbers = static_cast<int32_t*>(spec_alloc(static_cast<int64_t>(out.size() + 1) * 4));
      // An empty list still requests 4 bytes from the spare element, and only the copy is skipped.
      if (!out.empty()) std::memcpy(*numbers, out.data(), out.size() * 4);
      return static_cast<int32_t>(out.size());
    },
};

// Filled by position like kData. Callbacks taking a node receive a Statement, those taking ps a
// ParseState. The last one erases the token after the cursor, so the current token stays in place;
// a following token must exist.
const EffectParserAccess kParser = {
    [](void* ps) { return S(ps)->error; },
    [](void* ps, int32_t code) { S(ps)->error = code; },
    [](void* ps) { return S(ps)->effect_state; },
    [](void* ps, EffectListState* st) { S(ps)->effect_state = st; },
    [](void* ps) { return S(ps)->trace; },
    [](void* ps) -> int32_t {
      // A one-time latch: the first call returns 1, and later calls return 0 while hook stays set.
      if (S(ps)->hook) return 0;
      S(ps)->hook = 1;
      return 1;
    },
    [](void* ps) -> void* { return S(ps)->data_set; },
    [](void* ps) -> void* { return S(ps)->statements.empty() ? nullptr : &S(ps)->statements[0]; },
    [](void* ps) -> void* { return &S(ps)->statements[S(ps)->current]; },
    [](void* node) -> void* {
      // A node does not know its vector, so the successor is found through g_ps. The node must be
      // an element of that state's statements; the last one yields null.
      auto& all = g_ps->statements;
      const size_t i = static_cast<size_t>(N(node) - all.data());
      return i + 1 < all.size() ? &all[i + 1] : nullptr;
    },
    [](void* node) -> const char* { return N(node)->keyword.c_str(); },
    [](void* ps) { return S(ps)->slot; },
    [](void* node, int32_t slot) { return N(node)->count(slot); },
    [](void* node, int32_t slot) -> void* {
      // The returned address holds until the slot's byte vector next reallocates.
      auto it = N(node)->slots.find(slot);
      return it == N(node)->slots.end() || it->second.empty() ? nullptr : it->second.data();
    },
    [](void* node, int32_t slot, const void* item, int32_t size) -> int32_t {
      // The latest size applies to the whole slot, so all items in it must share one width. The
      // result is the new item's zero-based index: after a third 8-byte item, 24 / 8 - 1 = 2.
      g_item_sizes[N(node)][slot] = size;
      auto& bytes = N(node)->slots[slot];
      const auto* p = static_cast<const uint8_t*>(item);
      bytes.insert(bytes.end(), p, p + size);
      return static_cast<int32_t>(bytes.size() / static_cast<size_t>(size)) - 1;
    },
    [](void* node, int32_t slot, int32_t count) {
      // Shrinking drops items from the end; growing adds zero bytes.
      N(node)->slots[slot].resize(static_cast<size_t>(count) * static_cast<size_t>(item_size(N(node), slot)));
    },
    [](void* node, int32_t, int32_t index, const char** text, int32_t* length) -> int32_t {
      auto& names = N(node)->names;
      if (index < 0 || index >= static_cast<int32_t>(names.size())) return 1;
      *text = names[static_cast<size_t>(index)].c_str();
      *length = static_cast<int32_t>(names[static_cast<size_t>(index)].size());
      return 0;
    },
    [](void* ps, int32_t ahead, EffectToken* token) -> bool {
      ParseState* s = S(ps);
      // An offset of 0 is the current token. A negative offset looks back through unsigned
      // wraparound: cursor 2 with -1 gives 1.
      const size_t i = s->cursor + static_cast<size_t>(ahead);
      if (i >= s->tokens.size()) return false;
      // The fake tokens carry no positions in a program text.
      *token = EffectToken{s->tokens[i].c_str(), static_cast<int32_t>(s->tokens[i].size()), 0, 0, 0, 0, 0};
      return true;
    },
    [](void* ps) { S(ps)->tokens.erase(S(ps)->tokens.begin() + static_cast<long>(S(ps)->cursor) + 1); },
};

std::vector<std::string> tokenize(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      out.push_back(text.substr(i, j - i));
      i = j;
    } else if (c == '-') {
      size_t j = text.find('-', i + 1);
      // Without a second dash the word stays empty, so the npos position is never used in
      // arithmetic that matters.
      const std::string word = j == std::string::npos ? "" : upper(text.substr(i, j - i + 1));
      if (text.compare(i, 2, "--") == 0) {
        out.push_back("--");
        i += 2;
      } else if (word == "-NUMERIC-" || word == "-CHARACTER-") {
        out.push_back(word);
        i = j + 1;
      } else {
        // Only the dash is consumed, so in a-b-c the b is still read as a word of its own.
        out.push_back("-");
        ++i;
      }
    } else {
      out.push_back(std::string(1, c));
      ++i;
    }
  }
  return out;
}

}  // namespace

int32_t Statement::count(int32_t slot) const {
  auto it = slots.find(slot);
  if (it == slots.end()) return 0;
  return static_cast<int32_t>(it->second.size() / static_cast<size_t>(item_size(this, slot)));
}

// Needs a recorded width of 4, since count() sets how many 4-byte values are copied.
std::vector<int32_t> Statement::ints(int32_t slot) const {
  std::vector<int32_t> out(static_cast<size_t>(count(slot)));
  if (!out.empty()) std::memcpy(out.data(), slots.at(slot).data(), out.size() * 4);
  return out;
}

// Copies the stored addresses, not the terms they point to.
std::vector<EffectTerm*> Statement::terms(int32_t slot) const {
  std::vector<EffectTerm*> out(static_cast<size_t>(count(slot)));
  if (!out.empty()) std::memcpy(out.data(), slots.at(slot).data(), out.size() * sizeof(EffectTerm*));
  return out;
}

void install(ParseState* ps, DataSet* ds) {
  g_ps = ps;
  ps->data_set = ds;
  install_model_data_access(&kData);
  install_effect_parser_access(&kParser);
}

ParseState make_parse_state(DataSet* ds, const std::vector<std::string>& keywords) {
  ParseState ps;
  ps.data_set = ds;
  // Reserving for all statements keeps their addresses fixed while they are added.
  ps.statements.reserve(keywords.size() + 1);
  auto pad = [](std::string k) {
    // Keywords become exactly eight upper-case characters: "model" gains three trailing blanks.
    k = upper(k).substr(0, 8);
    k.resize(8, ' ');
    return k;
  };
  ps.statements.push_back(Statement{pad("PELKANOR"), {}, {}});
  for (const auto& k : keywords) ps.statements.push_back(Statement{pad(k), {}, {}});
  // Discards the widths of every earlier parse state.
  g_item_sizes.clear();
  g_item_sizes[&ps.statements[0]][kProcContinuousSlot] = 4;
  g_item_sizes[&ps.statements[0]][kProcClassSlot] = 4;
  return ps;
}

void declare_class(ParseState& ps, const std::vector<std::string>& names) {
  Statement& proc = ps.statements[0];
  g_item_sizes[&proc][kProcClassSlot] = 4;
  g_item_sizes[&proc][kProcContinuousSlot] = 4;
  for (const auto& n : names) {
    // The lookup uses kData directly and needs only ps.data_set. An unknown name is stored as
    // number 0.
    const int32_t number = kData.find_variable(ps.data_set, n.c_str(), static_cast<int32_t>(n.size()));
    auto& bytes = proc.slots[kProcClassSlot];
    const auto* p = reinterpret_cast<const uint8_t*>(&number);
    bytes.insert(bytes.end(), p, p + 4);
  }
}

void run_effects(ParseState& ps, size_t statement, int32_t slot, const std::string& text, int32_t position,
                 int32_t check, bool single) {
  // Item sizes are keyed by statement address: re-key after the vector moved.
  g_ps = &ps;
  g_item_sizes[&ps.statements[0]][kProcContinuousSlot] = 4;
  g_item_sizes[&ps.statements[0]][kProcClassSlot] = 4;
  ps.current = statement;
  ps.slot = slot;
  ps.tokens = tokenize(text);
  ps.cursor = 0;
  // Reading past the end gives an empty string, so lookahead needs no bounds check.
  auto tok = [&](size_t k = 0) -> std::string {
    const size_t i = ps.cursor + k;
    return i < ps.tokens.size() ? upper(ps.tokens[i]) : std::string();
  };
  auto act = [&](int32_t code, int32_t parameter = 0) {
    EffectToken t{};
    // This local keeps the token text alive for the duration of the action, even if the action
    // erases tokens.
    std::string text_now = ps.cursor < ps.tokens.size() ? ps.tokens[ps.cursor] : std::string();
    t.text = text_now.c_str();
    t.length = static_cast<int32_t>(text_now.size());
    t.number = std::atof(text_now.c_str());
    handle_effect_parse_action(&ps, &t, code, parameter);
  };
  while (ps.cursor < ps.tokens.size()) {
    if (tok() == "INTERCEPT") {
      act(0);
      act(4);
      ++ps.cursor;
      continue;
    }
    act(7, position);
    act(8, check);
    if (tok() == "_NUMERIC_" || tok() == "_CHARACTER_" || tok() == "_CHAR_") {
      act(10, tok() == "_NUMERIC_" ? 6 : 7);
      ++ps.cursor;
      act(6);
      continue;
    }
    // One pass per term. For a|b@2 the actions after 7 and 8 are 0, 1, 5, 10 for a and the bar, 0,
    // 1, 5 for b, then 12 on the 2, and finally 6.
    for (;;) {
      act(0);
      act(1);
      ++ps.cursor;
      while (tok() == "*") {
        ++ps.cursor;
        act(1);
        ++ps.cursor;
      }
      if (tok() == "(") {
        ++ps.cursor;
        // In a(b*c) action 2 runs on b and on c. The size test ends the loop when the parenthesis
        // is never closed.
        while (ps.cursor < ps.tokens.size() && tok() != ")") {
          if (tok() != "*") act(2);
          ++ps.cursor;
        }
        ++ps.cursor;
      }
      if (single) {
        act(4);
        break;
      }
      // The cursor has already moved past the term, so action 5 sees the token that follows it.
      act(5);
      const std::string t = tok();
      const int32_t k = t == "|" ? 0 : t == "-" ? 1 : t == "--" ? 2 : t == "-NUMERIC-" ? 3 : t == "-CHARACTER-" ? 4 : -1;
      if (k >= 0) {
        act(10, k);
        ++ps.cursor;
        continue;
      }
      if (t == ":") {
        act(10, 5);
        ++ps.cursor;
      }
      break;
    }
    if (single) continue;
    if (tok() == "@") {
      // Steps onto the number first, because act() passes the value of the current token.
      ++ps.cursor;
      act(12);
      ++ps.cursor;
    }
    act(6);
  }
}

std::vector<std::string> effect_names(const ParseState& ps, size_t statement, int32_t slot) {
  std::vector<std::string> out;
  for (EffectTerm* t : ps.statements[statement].terms(slot)) out.emplace_back(t->name, static_cast<size_t>(t->name_length));
  return out;
}

}  // namespace fake
