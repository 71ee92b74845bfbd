// CSV files as R and pandas write them: which spellings are missing in
// which columns, the row-name column and names that are not valid names,
// and a file that shrinks while it is read (the chunked and the serial
// reader alike give a named error, never a signal).
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/data/model.h"
#include "host/options/options.h"
#include "tests/data/data_fixture.h"

namespace {

class RFilesTest : public DataTest {
 protected:
  void TearDown() override {
    host::options::reset_to_defaults();
    DataTest::TearDown();
  }
  // The NOTE lines logged since the test began.
  std::string notes() const {
    std::string all;
    const auto& e = host::log::entries();
    for (size_t i = first_entry_; i < e.size(); ++i)
      if (e[i].severity == host::log::kNote) all += e[i].text + "\n";
    return all;
  }
  std::vector<std::string> names(DataSetObject* ds) {
    std::vector<std::string> out;
    for (const auto& v : host::data::state(ds)->variables) out.push_back(v.name);
    return out;
  }
};

// An unquoted NA is missing in a column of numbers and in a column of
// texts; a quoted "NA" stays the text NA (a level can be spelled so); the
// other missing spellings hold in numeric columns only.
TEST_F(RFilesTest, UnquotedNaIsMissingInEveryColumn) {
  write("na.csv",
        "n,t,q,d\n"
        "1,\"white\",\"a\",1\n"
        "NA,NA,\"NA\",.\n"
        " NA ,black,NA,.A\n"
        "2,\"NA\",b,\n"
        "3,.,\"\",NA\n");
  DataSetObject* ds = open("na");
  ASSERT_NE(ds, nullptr) << errors();
  const host::data::DataSet& d = *host::data::state(ds);
  ASSERT_EQ(d.row_count, 5u);
  ASSERT_EQ(d.variables[0].type, kVarNumeric);
  ASSERT_EQ(d.variables[1].type, kVarCharacter);
  ASSERT_EQ(d.variables[2].type, kVarCharacter);
  ASSERT_EQ(d.variables[3].type, kVarNumeric);
  const bool n_missing[] = {false, true, true, false, false};
  for (size_t r = 0; r < 5; ++r) EXPECT_EQ(host::data::is_missing(host::data::number_at(d, r, 0)), n_missing[r]) << r;
  const char* t[] = {"white", "", "black", "NA", "."};
  const char* q[] = {"a", "NA", "", "b", ""};
  for (size_t r = 0; r < 5; ++r) {
    EXPECT_EQ(host::data::text_at(d, r, 1), t[r]) << r;
    EXPECT_EQ(host::data::text_at(d, r, 2), q[r]) << r;
  }
  for (size_t r = 1; r < 5; ++r) EXPECT_TRUE(host::data::is_missing(host::data::number_at(d, r, 3))) << r;
  // The NOTE that a column turned character is not given for NA; a NOTE
  // counts the texts an unquoted NA made missing, per column.
  EXPECT_EQ(notes().find("read as character"), std::string::npos) << notes();
  EXPECT_NE(notes().find("na.csv, column 2: 1 value of the character variable t is an unquoted NA, read as missing"),
            std::string::npos)
      << notes();
  EXPECT_NE(notes().find("na.csv, column 3: 1 value of the character variable q is an unquoted NA"), std::string::npos)
      << notes();
  EXPECT_EQ(notes().find("variable n is an unquoted"), std::string::npos) << notes();

  // A text NA written by the host is quoted, so that it reads back as the
  // text, not as missing.
  host::data::DataSet out = d;
  out.path = path("back.csv");
  std::string why;
  ASSERT_TRUE(host::data::write_csv(out, &why)) << why;
  EXPECT_NE(read("back.csv").find("\"NA\""), std::string::npos);
  const size_t notes_before = notes().size();
  DataSetObject* back = open("back");
  ASSERT_NE(back, nullptr) << errors();
  EXPECT_EQ(notes().find("unquoted NA", notes_before), std::string::npos) << notes();
  EXPECT_EQ(host::data::text_at(*host::data::state(back), 3, 1), "NA");
  EXPECT_EQ(host::data::text_at(*host::data::state(back), 1, 1), "");
}

// write.csv(df): the empty first name is R's row names, read as X; names
// that are not valid names are renamed and the names they then share
// (without case) get _2, _3, ...; a NOTE names each old and new name.
TEST_F(RFilesTest, HeaderNamesAreMadeValidWithANote) {
  const std::string long_name(40, 'v');
  write("r.csv", "\"\",\"a.b\",\"a_b\",\"1x\",\"A.B\",\"x\",\"" + long_name + "\",\"gr\xC3\xB6\xC3\x9F" "e\",\"" +
                     long_name + "w\"\n\"1\",1,2,3,4,5,6,7,8\n");
  DataSetObject* ds = open("r");
  ASSERT_NE(ds, nullptr) << errors();
  const std::vector<std::string> expected = {"X_2", "a_b_2", "a_b", "_1x", "A_B_3", "x", std::string(32, 'v'),
                                             "gr__e", std::string(30, 'v') + "_2"};
  EXPECT_EQ(names(ds), expected);
  const std::string n = notes();
  EXPECT_NE(n.find("r.csv, line 1, column 1: the first column has no name (as R's write.csv writes its row names); "
                   "it is read as the variable X_2."),
            std::string::npos)
      << n;
  EXPECT_NE(n.find("column 2: the variable name \"a.b\" is not a valid name; the column is read as the variable a_b_2."),
            std::string::npos)
      << n;
  EXPECT_NE(n.find("column 4: the variable name \"1x\" is not a valid name; the column is read as the variable _1x."),
            std::string::npos)
      << n;
  EXPECT_EQ(n.find("column 3:"), std::string::npos) << n;   // a valid name is kept without a word
  EXPECT_EQ(std::count(n.begin(), n.end(), '\n'), 7) << n;
  host::data::end_step(0);

  // Under VALIDVARNAME=ANY the names are kept as written (only a name
  // longer than the longest is cut); the row-name column is still X.
  host::options::set("VALIDVARNAME", "ANY");
  write("any.csv", "\"\",\"pooled.stratum\",\"my var\",\"" + long_name + "\",\"two\nlines\"\n\"1\",1,2,3,4\n");
  DataSetObject* any = open("any");
  ASSERT_NE(any, nullptr) << errors();
  EXPECT_EQ(names(any),
            (std::vector<std::string>{"X", "pooled.stratum", "my var", std::string(32, 'v'), "two_lines"}));
  host::data::end_step(0);

  // An empty name in any other column is refused; the message says what to
  // do.
  host::options::reset_to_defaults();
  for (const char* csv : {"a,,b\n1,2,3\n", "\"\"\n1\n"}) {
    write("empty.csv", csv);
    EXPECT_EQ(open("empty"), nullptr) << csv;
    EXPECT_NE(errors().find("the header has an empty variable name: name the column in the header row."),
              std::string::npos)
        << errors();
  }
}

// The file shrinks between the reader's open and its reading (the realistic
// case: another program rewrites it): a named error, for the chunked
// reader (a large plain file), the serial reader of a large file (a quote
// sends it there) and a small file.
std::string g_shrink_path;
off_t g_shrink_to = 0;
void shrink(const std::string& path) {
  if (path == g_shrink_path) {
    ASSERT_EQ(::truncate(path.c_str(), g_shrink_to), 0);
  }
}

TEST_F(RFilesTest, AFileThatShrinksWhileItIsReadIsANamedError) {
  std::string big = "id,x,y\n";
  for (int64_t i = 0; big.size() < (18 << 16); ++i) big += std::to_string(i) + "," + std::to_string(i % 1000) + ".5,7\n";
  std::string quoted = big;
  quoted.replace(quoted.find("\n1,") + 1, 1, "\"1\"");
  const struct {
    const char* name;
    std::string text;
    off_t to;
  } cases[] = {{"chunked", big, static_cast<off_t>(big.size() / 2)},
               {"chunked, to its header", big, 10},
               {"serial", quoted, static_cast<off_t>(big.size() / 3)},
               {"small", "a,b\n1,2\n3,4\n", 6},
               {"emptied", "a,b\n1,2\n", 0}};
  host::data::csv_opened_for_testing = shrink;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("s.csv", c.text);
    g_shrink_path = path("s.csv");
    g_shrink_to = c.to;
    const size_t before = host::log::entries().size();
    EXPECT_EQ(open("s"), nullptr);
    ASSERT_GT(host::log::entries().size(), before);
    EXPECT_NE(errors().find("File " + path("s.csv") + " changed while it was read"), std::string::npos) << errors();
    host::data::end_step(0);
  }
  host::data::csv_opened_for_testing = nullptr;
  // Untouched, the same files read.
  write("s.csv", big);
  EXPECT_NE(open("s"), nullptr) << errors();
}

}  // namespace
