// BY groups over input data sets: ascending and DESCENDING keys, NOTSORTED,
// refusal of unsorted data, rewinding a group, empty data sets, and the BY
// checks between two data sets.
#include <vector>

#include "host/host.h"
#include "tests/data/data_fixture.h"

namespace {

class ByGroupTest : public DataTest {
 protected:
  // Walks every BY group, rewinding each once, and returns the v values per group.
  std::vector<std::vector<double>> groups(DataSetObject* ds) {
    std::vector<std::vector<double>> all;
    EXPECT_EQ(host_ds_control(ds, kDsControlByGroups), 0);
    while (host_ds_next_by_group(ds)) {
      std::vector<double> values;
      while (next(ds)) values.push_back(num(ds, "v"));
      // Rewinding gives the same rows again.
      EXPECT_EQ(host_ds_control(ds, kDsControlRewindGroup), 0);
      std::vector<double> again;
      while (next(ds)) again.push_back(num(ds, "v"));
      EXPECT_EQ(again, values);
      all.push_back(values);
    }
    return all;
  }
};

using Groups = std::vector<std::vector<double>>;

TEST_F(ByGroupTest, SortedByTwoVariablesOneDescending) {
  // h is descending: the missing value (lowest) comes last within g = b.
  write("s.csv", "g,h,v\na,3,1\na,3,2\na,1,3\nb,2,4\nb,.,5\nc,5,6\n");
  DataSetObject* ds = open("s");
  ASSERT_NE(ds, nullptr);
  ASSERT_TRUE(host::data::set_by_variables(ds, {{"g", false}, {"H", true}}, false));
  EXPECT_EQ(groups(ds), (Groups{{1, 2}, {3}, {4}, {5}, {6}}));
  EXPECT_EQ(errors(), "");
  EXPECT_TRUE(host::data::current_by_values().empty());   // past the last group

  // The values a BY-group line shows.
  ASSERT_EQ(host_ds_control(ds, kDsControlByGroups), 0);
  ASSERT_TRUE(host_ds_next_by_group(ds));
  ASSERT_TRUE(host_ds_next_by_group(ds));
  auto by = host::data::current_by_values();
  ASSERT_EQ(by.size(), 2u);
  EXPECT_EQ(by[0].name, "g");
  EXPECT_EQ(by[0].text, "a");
  EXPECT_FALSE(by[0].numeric);
  EXPECT_EQ(by[1].name, "h");
  EXPECT_EQ(by[1].text, "1");
  EXPECT_EQ(by[1].number, 1);
}

TEST_F(ByGroupTest, NotsortedGroupsAreRunsOfEqualValues) {
  write("n.csv", "g,v\na,1\na,2\nb,3\na,4\n");
  DataSetObject* ds = open("n");
  ASSERT_TRUE(host::data::set_by_variables(ds, {{"g", false}}, true));
  EXPECT_EQ(groups(ds), (Groups{{1, 2}, {3}, {4}}));
}

TEST_F(ByGroupTest, UnsortedDataStopsTheStepNamingVariableAndObservation) {
  const struct {
    const char* csv;
    bool descending;
    const char* message;
  } cases[] = {
      {"g,v\na,1\nb,2\na,3\n", false,
       "not sorted in ascending sequence of the BY variable G: observation 3 (line 4 of"},
      {"g,v\n1,1\n2,2\n", true, "not sorted in descending sequence of the BY variable G: observation 2 (line 3 of"},
  };
  for (const auto& c : cases) {
    write("u.csv", c.csv);
    DataSetObject* ds = open("u");
    ASSERT_TRUE(host::data::set_by_variables(ds, {{"g", c.descending}}, false));
    ASSERT_EQ(host_ds_control(ds, kDsControlByGroups), 0);
    int32_t seen = 0, stop = 0;
    try {
      while (host_ds_next_by_group(ds)) ++seen;
    } catch (const host::StepStop& s) {
      stop = s.code;
    }
    EXPECT_EQ(stop, 3000);
    EXPECT_EQ(seen, 0);   // the order is checked before the first group is handed out
    EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
  }
}

TEST_F(ByGroupTest, EmptyDataHasNoGroupAndNoByIsOneGroup) {
  write("e.csv", "g,v\n");
  DataSetObject* empty = open("e");
  ASSERT_NE(empty, nullptr);
  ASSERT_TRUE(host::data::set_by_variables(empty, {{"g", false}}, false));
  EXPECT_EQ(groups(empty), Groups{});
  DataSetObject* empty_no_by = open("e");
  EXPECT_EQ(groups(empty_no_by), Groups{});

  write("w.csv", "g,v\nb,1\na,2\n");
  EXPECT_EQ(groups(open("w")), (Groups{{1, 2}}));
  EXPECT_FALSE(host::data::set_by_variables(open("w"), {{"nope", false}}, false));
  EXPECT_NE(errors().find("BY variable NOPE is not on data set WORK.W"), std::string::npos);
}

TEST_F(ByGroupTest, TheThreeReadProtocolsAgree) {
  write("r.csv", "g,v\n1,1\n1,2\n2,3\n");
  DataSetObject* ds = open("r");
  ASSERT_TRUE(host::data::set_by_variables(ds, {{"g", false}}, false));
  ASSERT_EQ(host_ds_control(ds, kDsControlByGroups), 0);
  ASSERT_TRUE(host_ds_next_by_group(ds));
  // host_ds_request (start) and host_ds_fetch (next row), as the design reader does.
  DataSetReadRequest request{};
  request.data_set = ds;
  request.operation = kReadOpStart;
  EXPECT_EQ(host_ds_request(&request), 0);
  std::vector<double> fetched;
  for (;;) {
    DataSetReadRequest next_row{};
    next_row.data_set = ds;
    next_row.operation = kReadOpNext;
    if (host_ds_fetch(&next_row) != 0) break;
    fetched.push_back(num(ds, "v"));
  }
  EXPECT_EQ(fetched, (std::vector<double>{1, 2}));
  EXPECT_EQ(ds->current_row, nullptr);
  // host_ds_read_next, as for data sets held in memory, counts the rows.
  ASSERT_EQ(host_ds_control(ds, kDsControlRewindGroup), 0);
  int64_t before = ds->row_count;
  std::vector<double> read;
  for (;;) {
    DataSetReadRequest next_row{};
    next_row.data_set = ds;
    next_row.operation = kReadOpNext;
    host_ds_read_next(&next_row);
    if (!ds->memory_row) break;
    read.push_back(num(ds, "v"));
  }
  EXPECT_EQ(read, fetched);
  EXPECT_EQ(before, 2);                   // host_ds_fetch counted its rows
  EXPECT_EQ(ds->row_count - before, 2);
  EXPECT_EQ(errors(), "");
}

TEST_F(ByGroupTest, BeforeTheFirstGroupTheWholeDataSetIsRead) {
  // The step's one-time set-up reads the input after BY-group processing has
  // started but before the first group: it must see every row, then the
  // groups follow as usual.
  write("p.csv", "g,v\n1,1\n1,2\n2,3\n");
  DataSetObject* ds = open("p");
  ASSERT_TRUE(host::data::set_by_variables(ds, {{"g", false}}, false));
  ASSERT_EQ(host_ds_control(ds, kDsControlByGroups), 0);
  DataSetReadRequest start{};
  start.data_set = ds;
  start.operation = kReadOpStart;
  EXPECT_EQ(host_ds_request(&start), 0);
  std::vector<double> all;
  for (;;) {
    DataSetReadRequest next_row{};
    next_row.data_set = ds;
    next_row.operation = kReadOpNext;
    if (host_ds_fetch(&next_row) != 0) break;
    all.push_back(num(ds, "v"));
  }
  EXPECT_EQ(all, (std::vector<double>{1, 2, 3}));
  std::vector<std::vector<double>> seen;
  while (host_ds_next_by_group(ds)) {
    std::vector<double> values;
    while (next(ds)) values.push_back(num(ds, "v"));
    seen.push_back(values);
  }
  EXPECT_EQ(seen, (Groups{{1, 2}, {3}}));
}

TEST_F(ByGroupTest, ChecksBetweenTwoDataSets) {
  write("a.csv", "g,s,v\n1,x,1\n1,x,2\n2,y,3\n");
  write("b.csv", "s,g,p\nx,2,9\nx,2,8\n");
  write("c.csv", "g,p\nq,1\n");
  write("d.csv", "p\n1\n");
  write("f.csv", "g,s,p\n1,xyz,5\n");
  DataSetObject* a = open("a");
  ASSERT_TRUE(host::data::set_by_variables(a, {{"g", false}, {"s", false}}, false));
  EXPECT_EQ(host_ds_check_conflict(a, open("b")), 0);
  EXPECT_EQ(host_ds_check_conflict(a, open("c")), 1);    // G is character there
  EXPECT_EQ(host_ds_check_conflict(a, open("d")), 1);    // G is missing
  // Values are matched whole, so a length that differs is no conflict.
  EXPECT_EQ(host_ds_check_conflict(a, open("f")), 0);    // S has another length
  EXPECT_NE(errors().find("BY variable G is not on data set WORK.D"), std::string::npos);
  // Nor is the order of the rows (a data set looked up by value need not
  // follow it); a caller that writes the rows in their order asks whether
  // they follow the BY order, DESCENDING included, and NOTSORTED asks none.
  write("u.csv", "g,s\n2,a\n1,x\n");
  DataSetObject* u = open("u");
  EXPECT_EQ(host_ds_check_conflict(a, u), 0);
  EXPECT_EQ(errors().find("WORK.U"), std::string::npos);
  EXPECT_NE(host_ds_attribute(u, kDsAttrFollowsByOrder, &a), 0);
  EXPECT_NE(errors().find("Data set WORK.U is not sorted in ascending sequence of the BY variable G: observation 2"),
            std::string::npos);
  write("down.csv", "g,s,v\n2,y,1\n1,x,2\n");
  DataSetObject* down = open("down");
  ASSERT_TRUE(host::data::set_by_variables(down, {{"g", true}}, false));
  EXPECT_EQ(host_ds_attribute(u, kDsAttrFollowsByOrder, &down), 0);
  EXPECT_EQ(host_ds_check_conflict(down, open("f")), 0);
  write("any.csv", "g,s,v\n1,x,1\n2,y,2\n1,x,3\n");
  DataSetObject* any = open("any");
  ASSERT_TRUE(host::data::set_by_variables(any, {{"g", false}}, true));
  EXPECT_EQ(host_ds_attribute(u, kDsAttrFollowsByOrder, &any), 0);

  // Matching the second data set to the first one's current group.
  DataSetObject* b = open("b");
  ASSERT_EQ(host_ds_control(a, kDsControlByGroups), 0);
  ASSERT_TRUE(host_ds_next_by_group(a));                // g=1, s=x
  EXPECT_EQ(host_ds_same_data(a, a), 0);
  EXPECT_EQ(host_ds_same_data(a, b), 1);                // b has no g=1 rows
  EXPECT_EQ(host_ds_same_data(a, open("d")), 2);
  ASSERT_TRUE(host_ds_next_by_group(a));                // g=2, s=y
  EXPECT_EQ(host_ds_same_data(a, b), 1);
  write("b2.csv", "s,g,p\nx,1,7\ny,2,9\ny,2,8\n");
  DataSetObject* b2 = open("b2");
  ASSERT_EQ(host_ds_same_data(a, b2), 0);
  std::vector<double> p;
  while (next(b2)) p.push_back(num(b2, "p"));
  EXPECT_EQ(p, (std::vector<double>{9, 8}));

  // The rows of the matched group, and other rows made the current group.
  int64_t rows[2] = {-1, -1};
  ASSERT_EQ(host_ds_attribute(b2, kDsAttrGroupRows, rows), 0);
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[1], 3);
  int64_t first[2] = {0, 2};
  ASSERT_EQ(host_ds_attribute(b2, kDsAttrSetGroupRows, first), 0);
  p.clear();
  while (next(b2)) p.push_back(num(b2, "p"));
  EXPECT_EQ(p, (std::vector<double>{7, 9}));
  int64_t beyond[2] = {2, 4};
  EXPECT_NE(host_ds_attribute(b2, kDsAttrSetGroupRows, beyond), 0);
}

}  // namespace
