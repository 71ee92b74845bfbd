// The BY values of a data set's rows as keys, to match the BY groups of a
// scored data set with those that have a model, and as "name=value" texts
// to name a group in messages. Used by scoring and by the INMODEL= reader.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"

// The BY values of the current row of a data set: a key made of the raw
// values (numbers by their bits, texts without trailing blanks) to match
// groups of two data sets, and a "name=value" text to name the group.
class ByKeys {
 public:
  // The step's BY variables (numbered in `reference`, the data set the
  // step reads its model from) found by name in `ds`.
  ByKeys(ProcedureContext* c, DataSetObject* reference, DataSetObject* ds) {
    if (c->by_count <= 0 || !reference || !ds || !c->by_variable_numbers) return;
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < c->by_count; ++i) {
      // The BY list holds a DESCENDING variable's number negated and ends
      // with a 0 under NOTSORTED.
      const int32_t listed = c->by_variable_numbers[i] < 0 ? -c->by_variable_numbers[i] : c->by_variable_numbers[i];
      if (listed == 0) continue;
      VariableDescriptor stored;
      if (host_ds_get_variable_info(reference, listed, &stored) != 0) return;
      int32_t number = 0;
      if (host_ds_find_variable(ds, stored.name, stored.name_length, &number, 0) != 0 || number <= 0) return;
      VariableDescriptor own;
      if (host_ds_get_variable_info(ds, number, &own) != 0) return;
      Item item;
      item.name.assign(own.name, static_cast<size_t>(std::max<int16_t>(own.name_length, 0)));
      item.numeric = own.type == kVarNumeric;
      item.raw_width = item.numeric ? 8 : std::max(own.length, 1);
      item.text_width = std::clamp(own.formatted_width > 0 ? own.formatted_width : own.length, 1, 32767);
      items_.push_back(std::move(item));
      numbers.push_back(number);
    }
    int64_t total = 0;
    for (Item& item : items_) {
      item.raw_offset = total;
      total += item.raw_width;
      item.text_offset = total;
      total += item.text_width;
    }
    buffer_.assign(static_cast<size_t>(total), ' ');
    if (host_ds_create_binding(ds, 2 * static_cast<int32_t>(items_.size()), &binding_) != 0 || !binding_) {
      items_.clear();
      return;
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item& item = items_[i];
      host_ds_bind_variable(binding_, numbers[i], 0, buffer_.data() + item.raw_offset, item.raw_width, kBindRaw, 0, 0);
      host_ds_bind_variable(binding_, numbers[i], 0, buffer_.data() + item.text_offset, item.text_width,
                            kBindFormatted, 0, 0);
    }
    host_ds_finish_binding(binding_);
  }
  bool usable() const { return binding_ != nullptr && !items_.empty(); }
  // Loads the current row's values.
  void load() { host_ds_load_bound_values(binding_, nullptr); }
  std::string key() const {
    std::string k;
    for (const Item& item : items_) {
      const char* raw = buffer_.data() + item.raw_offset;
      int64_t n = item.raw_width;
      if (!item.numeric)
        while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0')) --n;
      // -0 and 0 are one BY value, as the host's groups have it.
      static constexpr char kZero[8] = {};
      double number = 0;
      if (item.numeric) std::memcpy(&number, raw, 8);
      if (item.numeric && number == 0) raw = kZero;
      k.append(raw, static_cast<size_t>(n));
      k.push_back('\0');
    }
    return k;
  }
  // The group as a message names it: "name=value ...", each value cut.
  std::string name() const {
    std::string t;
    for (const Item& item : items_) {
      std::string_view v(buffer_.data() + item.text_offset, static_cast<size_t>(item.text_width));
      while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      if (!t.empty()) t += ' ';
      t += item.name + "=" + cut_for_message(v);
    }
    return t;
  }

 private:
  struct Item {
    std::string name;
    bool numeric = true;
    int32_t raw_width = 8, text_width = 8;
    int64_t raw_offset = 0, text_offset = 0;
  };
  std::vector<Item> items_;
  std::vector<char> buffer_;
  InputBinding* binding_ = nullptr;
};
