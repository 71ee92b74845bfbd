// A result table of the bridge, printed under the module's output root
// through the output-object protocol: columns are declared with the value
// they show, rows are added after the values are set.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "platform/output.h"
#include "platform/postfit_bridge.h"

namespace postfit {

class Table {
 public:
  // A table under the output record's root; nothing is printed when the
  // record has no root (NOPRINT).
  Table(const PostfitOutput* output, const std::string& name, const std::string& label);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Columns; each gives the index whose value set() writes.
  int text(const std::string& name, const std::string& label, int width);
  int number(const std::string& name, const std::string& label = {});
  int integer(const std::string& name, const std::string& label = {});
  void set(int column, double value);
  void set(int column, const std::string& value);
  // Ends the columns and starts output under template <family>.<procedure>.<name>.
  void start();
  void row();
  // A line printed under the table (before finish()).
  void footnote(const std::string& text) { footnote_ = text; }
  void finish();

 private:
  struct Column {
    int kind;
    int width;
    double number = 0;
    int32_t integer = 0;
    std::vector<char> text;
  };
  void add(Column& c, int type, const std::string& name, const std::string& label);
  int column(int kind, const std::string& name, const std::string& label, int width);
  const PostfitOutput* out_;
  OutputObject* table_ = nullptr;
  OutputObject* handle_ = nullptr;
  std::string name_;
  std::string footnote_;
  std::deque<Column> columns_;
};

}  // namespace postfit
