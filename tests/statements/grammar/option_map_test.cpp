// Every option and alias of the option map that the grammar compiler writes:
// a statement built from the option's sample sets exactly its flags and slots
// (those of its context plus its own) and nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "host/parser/parser.h"
#include "tests/statements/grammar/parse_support.h"

namespace {

using namespace grammar_test;

// Turns each row of the generated options.map into a step, parses it and compares the node with
// the flags and slots that the row promises. read_map splits the rows, add_effects turns their
// effect texts into an Expect, and compare returns the differences as text, empty when there are
// none. An expectation is the effects of the row's context plus those of the option itself.
struct Expect {
  std::set<int> flags;
  struct Slot {
    std::string what;                 // num, kw, text, dataset, per, list
    std::string value;                // num / kw / text value
    int list_kind = 0;
    std::vector<std::string> items;
  };
  std::map<int, Slot> slots;
};

// getline yields no field after a final separator: "a;b;" gives two parts and an empty string
// gives none. Empty parts in the middle are kept.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> v;
  std::stringstream ss(s);
  std::string f;
  while (std::getline(ss, f, sep)) v.push_back(f);
  return v;
}

// Reads parts such as "flag 4;slot 2 num 0.5", which add flag 4 and a number 0.5 expected in slot
// 2. The first word matters only when it is "flag". A slot named again replaces the earlier
// expectation, so the order of calls counts.
void add_effects(Expect& e, const std::string& text) {
  for (std::string part : split(text, ';')) {
    std::stringstream ss(part);
    std::string head;
    // Skips blank parts, such as one between two semicolons.
    if (!(ss >> head)) continue;
    if (head == "flag") {
      int b;
      ss >> b;
      e.flags.insert(b);
      continue;
    }
    int slot;
    ss >> slot;
    Expect::Slot s;
    ss >> s.what;
    if (s.what == "list") {
      ss >> s.list_kind;
      std::string it;
      while (ss >> it) s.items.push_back(it);
    } else if (s.what != "dataset" && s.what != "per" && s.what != "missing") {
      ss >> s.value;
    }
    e.slots[slot] = s;
  }
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The fields stand in the column order of the map, because read_map fills them by position.
struct MapEntry {
  std::string block, node, context, base, option, forms, sample, effects, line;
};

// Returns an empty list if the file cannot be opened; the size check in the test then reports it.
std::vector<MapEntry> read_map() {
  std::filesystem::path dir = std::filesystem::path(QOR_MODULE).parent_path();
  std::ifstream in(dir / "generated" / "options.map");
  std::vector<MapEntry> v;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto f = split(line, '\t');
    // split drops an empty last column, so short rows are filled up to nine fields before they are
    // indexed.
    f.resize(9);
    v.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
  }
  return v;
}

// Compares one node with what the entry expects; returns the differences.
std::string compare(const StatementNode* n, const Expect& e) {
  // Differences are collected rather than returned at the first one, so a failure shows all that
  // is wrong with the node.
  std::string diff;
  std::vector<int> gf = flags_of(n);
  std::set<int> got(gf.begin(), gf.end());
  if (got != e.flags) {
    diff += " flags:";
    for (int b : gf) diff += " " + std::to_string(b);
  }
  for (int s = 0; s <= n->highest_slot; ++s) {
    const OptionValueSlot& sl = n->slots[s];
    auto it = e.slots.find(s);
    if (it == e.slots.end()) {
      // A slot the row does not mention must be unset; this is what catches an option that writes
      // more than it should.
      if (sl.kind) diff += " slot " + std::to_string(s) + " set (kind " + std::to_string(sl.kind) + ")";
      continue;
    }
    const Expect::Slot& x = it->second;
    auto bad = [&](const std::string& why) { diff += " slot " + std::to_string(s) + ": " + why; };
    if (x.what == "num") {
      if (sl.kind != kSlotNumber || std::fabs(sl.value.number - std::stod(x.value)) > 1e-12) bad("number");
    } else if (x.what == "missing") {
      if (sl.kind != kSlotNumber || !std::isnan(sl.value.number)) bad("missing value");
    } else if (x.what == "kw") {
      // Keyword values sit in the number field as well, but are compared exactly, unlike the
      // numbers above.
      if (sl.kind != kSlotKeyword || sl.value.number != std::stod(x.value)) bad("keyword value");
    } else if (x.what == "text") {
      if (sl.kind != kSlotText || upper(host::parser::slot_text(sl)) != upper(x.value)) bad("text");
    } else if (x.what == "dataset") {
      if (sl.kind != kSlotDataSet || !sl.value.pointer) bad("data set");
    } else if (x.what == "per") {
      if (sl.kind != kSlotCodeList) bad("per-item list");
    } else if (x.what == "list") {
      // The kind decides how the list's memory is read, so after a mismatch the items are not
      // touched.
      if (sl.kind != x.list_kind) {
        bad("list kind " + std::to_string(sl.kind));
        continue;
      }
      if (sl.kind == kSlotEffectList) continue;  // filled by the effect-term builder
      // Checked before the loop, which indexes the parsed list by the positions of the expected
      // items.
      if (sl.value.list.count != static_cast<int32_t>(x.items.size())) {
        bad("list count " + std::to_string(sl.value.list.count));
        continue;
      }
      for (size_t i = 0; i < x.items.size(); ++i) {
        const std::string& w = x.items[i];
        bool ok = true;
        switch (sl.kind) {
          // Keyword codes arrive negated; counts ("n") as they are.
          case kSlotCodeList:
            // The letter in front tells how to read the item: "c3" expects -3, while "n3" and
            // plain "3" expect 3.
            ok = ints(sl)[i] == (w[0] == 'c' ? -std::stoi(w.substr(1)) : std::stoi(w[0] == 'n' ? w.substr(1) : w));
            break;
          case kSlotVariableList: ok = ints(sl)[i] == std::stoi(w); break;
          case kSlotNumberList: ok = std::fabs(numbers(sl)[i] - std::stod(w)) < 1e-12; break;
          case kSlotNameList: ok = upper(host::parser::listed_names(sl)[i]) == upper(w); break;
          case kSlotTextList: {
            // slot_text works on a slot, so the i-th text is wrapped in a temporary one. Unlike
            // single texts and names, these are compared with their case.
            OptionValueSlot t{};
            t.kind = kSlotText;
            t.second = static_cast<void* const*>(sl.second)[i];
            ok = host::parser::slot_text(t) == w;
            break;
          }
          default: break;
        }
        if (!ok) bad("item " + std::to_string(i));
      }
    }
  }
  return diff;
}

TEST(OptionMap, EveryOptionSetsExactlyItsFlagsAndSlots) {
  std::vector<MapEntry> map = read_map();
  // Guards against passing without testing anything when the map is absent or cut short.
  ASSERT_GT(map.size(), 300u) << "the option map is missing or short";
  int failures = 0;
  for (const MapEntry& m : map) {
    std::string text = m.context;
    // The context is a whole step with a % where the option goes: "PROC PELKANOR %;" becomes a
    // PROC statement holding the sample.
    text.replace(text.find('%'), 1, m.sample);
    Parsed p = parse(text);
    const StatementNode* n = p.node(m.node, 0);
    // Several nodes of one keyword never occur in these contexts; the last
    // statement of the context is the one under test when it has a node.
    Expect e;
    add_effects(e, m.base);
    // Added after the base effects, so where both name a slot the option's own value wins.
    add_effects(e, m.effects);
    std::string diff;
    if (p.result != 0 || p.state.error) diff = " parse failed: " + p.log;
    else if (!n) diff = " no node " + m.node;
    else diff = compare(n, e);
    if (!diff.empty()) {
      ADD_FAILURE() << m.block << " (grammar line " << m.line << ") " << text << ":" << diff;
      // Gives up at the 41st failure, since one mistake in the grammar can break a great many
      // rows.
      if (++failures > 40) return;
    }
  }
}

}  // namespace
