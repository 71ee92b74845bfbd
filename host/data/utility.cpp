// Utility files: work files of fixed-length records in the step's temporary
// directory, addressed by byte offsets; the host_util_* services.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "host/data/step_files.h"
#include "host/files.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/vector/services.h"

namespace host::data {
namespace {

// Bytes of each work file's stream buffer: record-at-a-time reads and
// writes of a large file then cost one system call per buffer rather than
// per few records (the C library's default is a page).
constexpr size_t kStreamBufferBytes = size_t{256} << 10;

struct FileState {
  std::FILE* stream = nullptr;
  std::string path;
  std::unique_ptr<char[]> buffer;
  // Whether the stream may hold written bytes the file has not yet got;
  // positional reads flush them first (once, under the lock).
  std::atomic<bool> unflushed{false};
  std::mutex flush_lock;
  // Where the stream stands and whether it last wrote: sequential reads and
  // writes then go without a seek, which costs system calls per record. A
  // seek still comes between a write and a read, as the C streams require.
  int64_t stream_position = 0;
  bool last_was_write = false;
};

// Brings the stream to the file's logical position before a read or write.
bool place_stream(FileState* s, int64_t position, bool writing) {
  if (s->stream_position == position && s->last_was_write == writing) return true;
  if (std::fseek(s->stream, static_cast<long>(position), SEEK_SET) != 0) return false;
  s->stream_position = position;
  s->last_was_write = writing;
  return true;
}

std::string g_temp_dir;
std::set<UtilityFile*>& files() {
  static std::set<UtilityFile*> all;
  return all;
}
int64_t g_counter = 0;

FileState* fs(UtilityFile* file) { return static_cast<FileState*>(file->host); }

bool known(UtilityFile* file) { return file && files().count(file) != 0; }

}  // namespace

namespace {

// The name of the lock in a work directory, and the lock itself: held from
// the directory's first moment until it is removed, so that a later run,
// in this PID namespace or another, removes only directories of runs that
// are gone (killed by SIGKILL, say).
constexpr const char* kWorkLock = "lock";
int g_work_lock = -1;

// Removes the work directories in base of runs that no longer exist: ours
// (same owner), real directories, holding a lock file nobody holds.
void remove_dead_work_directories(const std::string& base) {
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return;
  const uid_t self = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("qorwork.", 0) != 0) continue;
    const std::string dir = base + "/" + name;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != self) continue;
    const int lock = ::open((dir + "/" + kWorkLock).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lock < 0) continue;   // being made, or not one of ours
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    ::close(lock);
  }
  ::closedir(d);
}

}  // namespace

std::string step_temp_dir() {
  if (!g_temp_dir.empty()) return g_temp_dir;
  const char* base = std::getenv("TMPDIR");
  const std::string parent = base && *base ? base : "/tmp";
  remove_dead_work_directories(parent);
  std::string tmpl = parent + "/qorwork.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    host::log::error("The temporary directory for work files cannot be created in " + parent + ".");
    return "";
  }
  g_temp_dir = buf.data();
  // The lock is made under another name and renamed into place locked, so
  // that no sweep ever sees it unlocked while this run lives.
  const std::string making = g_temp_dir + "/" + kWorkLock + ".new";
  g_work_lock = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (g_work_lock >= 0 && ::flock(g_work_lock, LOCK_EX | LOCK_NB) == 0)
    ::rename(making.c_str(), (g_temp_dir + "/" + kWorkLock).c_str());
  host::files::set_work_directory_for_signals(g_temp_dir);
  host::pause_for_test("work-directory");
  return g_temp_dir;
}

UtilityFile* create_utility_file(const char member_type[8], uint32_t flags) {
  std::string dir = step_temp_dir();
  if (dir.empty()) return nullptr;
  auto* state = new FileState;
  state->path = dir + "/work" + std::to_string(++g_counter) + ".dat";
  state->stream = std::fopen(state->path.c_str(), "w+b");
  if (!state->stream) {
    host::log::error("The work file " + state->path + " cannot be created.");
    delete state;
    return nullptr;
  }
  // A larger buffer where it can be had; the default one otherwise.
  state->buffer.reset(new (std::nothrow) char[kStreamBufferBytes]);
  if (state->buffer && std::setvbuf(state->stream, state->buffer.get(), _IOFBF, kStreamBufferBytes) != 0)
    state->buffer.reset();
  // Work files are written and read front to back: a longer read-ahead.
  (void)posix_fadvise(fileno(state->stream), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto* file = new UtilityFile{};
  file->flags = flags;
  std::memcpy(file->member_type, member_type ? member_type : "UTILITY ", 8);
  file->host = state;
  files().insert(file);
  return file;
}

void close_utility_file(UtilityFile* file) {
  if (!known(file)) return;
  FileState* s = fs(file);
  std::fclose(s->stream);
  std::remove(s->path.c_str());
  delete s;
  files().erase(file);
  delete file;
}

void close_step_files() {
  while (!files().empty()) close_utility_file(*files().begin());
  if (!g_temp_dir.empty()) {
    host::files::set_work_directory_for_signals("");
    std::error_code ec;
    std::filesystem::remove_all(g_temp_dir, ec);
    g_temp_dir.clear();
    if (g_work_lock >= 0) ::close(g_work_lock);
    g_work_lock = -1;
  }
}

}  // namespace host::data

namespace hostimpl {
using host::data::fs;

int32_t host_util_create(UtilityFile** file, const UtilityFileDescription* description) {
  if (!file) return -1;
  *file = host::data::create_utility_file(description ? description->member_type : nullptr, description ? description->flags : 0);
  return *file ? 0 : -1;
}

int32_t host_util_position(UtilityFile* file, int64_t position) {
  if (!host::data::known(file)) return -1;
  if (position == kUtilEmpty) {
    std::fflush(fs(file)->stream);
    if (ftruncate(fileno(fs(file)->stream), 0) != 0) return -1;
    if (!host::data::place_stream(fs(file), 0, false)) return -1;
    file->size = 0;
    file->position = 0;
    return 0;
  }
  if (position < 0 || position > file->size) return -1;
  file->position = position;
  return 0;
}

int32_t host_util_get_position(UtilityFile* file, int64_t* position) {
  if (!host::data::known(file) || !position) return -1;
  *position = file->position;
  return 0;
}

int32_t host_util_tell(UtilityFile* file, double* position) {
  if (!host::data::known(file) || !position) return -1;
  *position = static_cast<double>(file->position);
  return 0;
}

int32_t host_util_seek(UtilityFile* file, double position) {
  if (!host::data::known(file) || !std::isfinite(position)) return -1;
  return host_util_position(file, static_cast<int64_t>(position));
}

int32_t host_util_read(UtilityFile* file, void* buffer, int64_t length) {
  if (!host::data::known(file) || length < 0) return -1;
  if (length == 0) return 0;
  if (file->position + length > file->size) return kUtilEndOfFile;
  host::data::FileState* state = fs(file);
  if (!host::data::place_stream(state, file->position, false)) return -1;
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), state->stream);
  state->stream_position += static_cast<int64_t>(got);
  if (got != static_cast<size_t>(length)) {
    state->stream_position = -1;
    return -1;
  }
  file->position += length;
  return 0;
}

int32_t host_util_write(UtilityFile* file, const void* buffer, int64_t length) {
  if (!host::data::known(file) || length < 0) return -1;
  if (length == 0) return 0;
  host::data::FileState* state = fs(file);
  errno = 0;
  bool written = host::data::place_stream(state, file->position, true);
  if (written) {
    const size_t put = std::fwrite(buffer, 1, static_cast<size_t>(length), state->stream);
    state->stream_position += static_cast<int64_t>(put);
    written = put == static_cast<size_t>(length);
  }
  if (!written) {
    // The reason as the system gives it: a full disk, a file-size limit.
    const int err = errno;
    state->stream_position = -1;  // unknown: the next transfer seeks
    host::log::write(host::log::kError, 0, 0,
                     "Writing the work file " + fs(file)->path + " failed (" +
                         (err != 0 ? std::string(std::strerror(err)) : std::string("the write was cut short")) + ").");
    return -1;
  }
  file->position += length;
  if (file->position > file->size) file->size = file->position;
  state->unflushed.store(true, std::memory_order_release);
  return 0;
}

int32_t host_util_read_at(UtilityFile* file, int64_t position, void* buffer, int64_t length) {
  if (!host::data::known(file) || position < 0 || length < 0) return -1;
  if (length == 0) return 0;
  if (position > file->size || length > file->size - position) return kUtilEndOfFile;
  host::data::FileState* state = fs(file);
  if (state->unflushed.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> hold(state->flush_lock);
    if (state->unflushed.load(std::memory_order_relaxed)) {
      if (std::fflush(state->stream) != 0) return -1;
      state->unflushed.store(false, std::memory_order_release);
    }
  }
  const int descriptor = fileno(state->stream);
  auto* out = static_cast<char*>(buffer);
  while (length > 0) {
    const ssize_t got = ::pread(descriptor, out, static_cast<size_t>(length), static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    // A file shorter than its recorded size is a failure, not its end.
    if (got <= 0) return -1;
    out += got;
    position += got;
    length -= got;
  }
  return 0;
}

int32_t host_util_close(UtilityFile* file, int32_t mode) {
  (void)mode;   // a work file never outlives its step: closing always deletes it
  if (!host::data::known(file)) return -1;
  host::data::close_utility_file(file);
  return 0;
}

}  // namespace hostimpl
