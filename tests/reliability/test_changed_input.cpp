// A CSV file that another program writes to while it is read: saved in
// place over the same bytes, truncated and written again (as cp does), or
// appended to. Whatever was read is thrown away and the step gets a named
// error, for the serial reader and the chunked one alike; a new file
// renamed over the name, and a link to the file made or removed with its
// mode changed (which move only its change time), leave the opened file to
// be read whole. The change happens at the reader's test hook, right after
// the open, so no timing is involved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "host/data/model.h"
#include "tests/data/data_fixture.h"

namespace {

enum class Change { kInPlace, kTruncateAndWrite, kAppend, kRenameOver, kLinked, kUnlinked };

struct ChangeCase {
  const char* name;
  Change change;
  bool chunked;   // a file large enough for the chunked reader
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// What the hook does, set by the test before the read.
std::string g_path, g_other;
Change g_change = Change::kInPlace;

void write_all(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
}

void change_file(const std::string& path) {
  if (path != g_path) return;
  switch (g_change) {
    case Change::kInPlace: {
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      write_all(fd, g_other);   // same size: no truncation
      ::close(fd);
      break;
    }
    case Change::kTruncateAndWrite: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
      ASSERT_GE(fd, 0);
      write_all(fd, g_other);
      ::close(fd);
      break;
    }
    case Change::kAppend: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      write_all(fd, "1,1,1\n");
      ::close(fd);
      break;
    }
    case Change::kLinked:
    case Change::kUnlinked: {
      // The file's links and mode change, not what it holds.
      const int linked = g_change == Change::kLinked ? ::link(path.c_str(), (path + ".2").c_str())
                                                     : ::unlink((path + ".2").c_str());
      ASSERT_EQ(linked, 0);
      ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
      break;
    }
    case Change::kRenameOver: {
      const std::string fresh = path + ".new";
      const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      write_all(fd, g_other);
      ::close(fd);
      ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
      break;
    }
  }
}

// Rows "i,x,y" with y = 1 in `first` and 0 in `second`: two versions of one
// size whose mixture no whole file gives. 18 MB reaches the chunked reader.
// A block of lines repeated keeps the making of 18 MB cheap.
std::string version(size_t bytes, char y) {
  std::string block;
  for (int i = 0; i < 1000; ++i) block += std::to_string(100000 + i) + "," + std::to_string(i % 97) + ".5," + y + "\n";
  std::string text = "id,x,y\n";
  text.reserve(bytes + block.size());
  while (text.size() < bytes) text += block;
  return text;
}

class ChangedInput : public DataTest, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  void TearDown() override {
    host::data::csv_opened_for_testing = nullptr;
    DataTest::TearDown();
  }
};

TEST_P(ChangedInput, IsANamedErrorWhenWhatIsReadChanges) {
  const ChangeCase& c = GetParam();
  const size_t bytes = c.chunked ? size_t{18} << 20 : 200;
  const std::string first = version(bytes, '1');
  g_other = version(bytes, '0');
  ASSERT_EQ(first.size(), g_other.size());
  write("s.csv", first);
  // A modification time well in the past: a write in the same clock tick
  // as the file's making would otherwise leave it as it was.
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("s.csv").c_str(), past, 0), 0);
  if (c.change == Change::kUnlinked) {
    ASSERT_EQ(::link(path("s.csv").c_str(), path("s.csv.2").c_str()), 0);
  }
  g_path = path("s.csv");
  g_change = c.change;
  host::data::csv_opened_for_testing = change_file;
  DataSetObject* ds = open("s");
  if (c.change == Change::kRenameOver || c.change == Change::kLinked || c.change == Change::kUnlinked) {
    // The file opened is read whole: every y is 1.
    ASSERT_NE(ds, nullptr) << errors();
    const host::data::DataSet& d = *host::data::state(ds);
    EXPECT_EQ(errors(), "");
    ASSERT_GT(d.row_count, 0u);
    for (size_t r = 0; r < d.row_count; r += d.row_count / 7 + 1) EXPECT_EQ(host::data::number_at(d, r, 2), 1.0) << r;
    EXPECT_EQ(host::data::number_at(d, d.row_count - 1, 2), 1.0);
    return;
  }
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(errors(), "File " + path("s.csv") + " changed while it was read.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedInput,
    ::testing::Values(ChangeCase{"serial_in_place", Change::kInPlace, false},
                      ChangeCase{"serial_truncated_and_written", Change::kTruncateAndWrite, false},
                      ChangeCase{"serial_appended", Change::kAppend, false},
                      ChangeCase{"serial_renamed_over", Change::kRenameOver, false},
                      ChangeCase{"serial_linked", Change::kLinked, false},
                      ChangeCase{"serial_unlinked", Change::kUnlinked, false},
                      ChangeCase{"chunked_in_place", Change::kInPlace, true},
                      ChangeCase{"chunked_truncated_and_written", Change::kTruncateAndWrite, true},
                      ChangeCase{"chunked_appended", Change::kAppend, true},
                      ChangeCase{"chunked_renamed_over", Change::kRenameOver, true},
                      ChangeCase{"chunked_linked", Change::kLinked, true}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

}  // namespace
