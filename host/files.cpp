// Host data directory, regular-file reads, atomic writes and report targets
// (see files.h). Everything here goes through POSIX calls whose errors are
// checked: nothing throws, nothing blocks on a FIFO.
#include "host/files.h"

#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#ifndef QOR_SOURCE_DIR
#define QOR_SOURCE_DIR "."
#endif

namespace host::files {
namespace {

std::string reason_of(int err) {
  switch (err) {
    case ENOENT: return "does not exist";
    case ELOOP: return "is a symbolic link loop";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "has a path through something that is not a directory";
    case EACCES: return "cannot be accessed (permission denied)";
    default: return "cannot be opened (" + std::string(std::strerror(err)) + ")";
  }
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

// Writes all of the text to fd; false with errno set on a failed write.
bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// What a temporary file stands for, which decides its name and which
// files of dead runs are swept when it is named: a file's (path.tmpPID),
// a report's (path.tmpPID.report), or one of a pair's, whose dead runs'
// files only their repair may remove.
enum class TempKind { kFile, kReport, kPairFile };

std::string pair_temporary_name(const std::string& path);

// Writes the text to a fresh temporary file, piece by piece as the writer
// makes it; the name goes to *temp. Memory that runs out while the text is
// made fails the write like a full disk, leaving no temporary behind.
bool write_temporary(const std::string& path, const TextWriter& writer, std::string* temp, std::string* why,
                     TempKind kind = TempKind::kFile, uint64_t* checksum = nullptr) {
  *temp = kind == TempKind::kReport     ? report_temporary_name(path)
          : kind == TempKind::kPairFile ? pair_temporary_name(path)
                                        : temporary_name(path);
  int fd = create_temporary(*temp);
  if (fd < 0) {
    *why = "File " + path + " cannot be written (" + std::strerror(errno) + ").";
    return false;
  }
  bool ok = true, out_of_memory = false;
  int err = 0;
  {
    TextSink sink(fd);
    try {
      writer(sink);
      ok = sink.flush();
      if (checksum != nullptr) *checksum = sink.checksum();
    } catch (const std::bad_alloc&) {
      ok = false;
      out_of_memory = true;
    }
    if (!out_of_memory) err = sink.error();
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    discard_temporary(*temp);
    *why = out_of_memory ? "Out of memory: the text of file " + path + " could not be made."
                         : "File " + path + " could not be written completely (" + std::strerror(err) + ").";
  }
  return ok;
}

bool write_temporary(const std::string& path, const std::string& text, std::string* temp, std::string* why,
                     TempKind kind = TempKind::kFile) {
  return write_temporary(path, [&text](TextSink& out) { out.put(text); }, temp, why, kind);
}

struct Protected {
  std::string path;        // as given
  std::string what;
};
std::vector<Protected>& protected_files() {
  static std::vector<Protected> files;
  return files;
}

}  // namespace

std::string data_dir() {
  const char* env = std::getenv("QOR_DATA_DIR");
  return env && *env ? std::string(env) : std::string(QOR_SOURCE_DIR);
}

namespace {

// Temporary files this process has named, for the signal handler: a slot is
// read only while its state is 1, and its path is written while it is 0, so
// the handler never sees half a name.
constexpr int kTemporarySlots = 64;
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TemporarySlot g_temporaries[kTemporarySlots];
std::mutex g_temporaries_mutex;

// Remembers a temporary file name. A slot whose file is gone (renamed into
// place or removed) is taken again.
void track_temporary(const std::string& temp) {
  if (temp.size() >= PATH_MAX) return;
  std::lock_guard lock(g_temporaries_mutex);
  TemporarySlot* free_slot = nullptr;
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load() == 1 && temp == slot.path) return;
    struct stat st {};
    if (free_slot == nullptr && (slot.state.load() == 0 || ::lstat(slot.path, &st) != 0)) free_slot = &slot;
  }
  if (free_slot == nullptr) return;
  free_slot->state.store(0);
  std::memcpy(free_slot->path, temp.c_str(), temp.size() + 1);
  free_slot->state.store(1);
}

// Locks on the temporary files this process is writing: a descriptor of
// its own per file, held from creation until the rename or the removal.
std::map<std::string, int>& temporary_locks() {
  static std::map<std::string, int> locks;
  return locks;
}

// The process number that follows prefix when it is all that follows it
// (at most nine digits), else 0.
pid_t number_after(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.substr(0, prefix.size()) != prefix) return 0;
  const std::string_view number = name.substr(prefix.size());
  if (number.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return static_cast<pid_t>(std::stol(std::string(number)));
}

// The process number in a report's temporary name, NAME.tmpPID.report,
// else 0.
pid_t report_owner_of(std::string_view name) {
  constexpr std::string_view kReport = ".report";
  if (!name.ends_with(kReport)) return 0;
  name.remove_suffix(kReport.size());
  const size_t tmp = name.rfind(".tmp");
  return tmp == std::string_view::npos || tmp == 0 ? 0 : number_after(name, name.substr(0, tmp + 4));
}

// The process number in a name left beside path by a run: path.tmpPID
// (a data set's, a graph's), path.tmpPID.report (a report's) or
// path.oldPID (the previous data set kept while a pair is replaced);
// 0 for any other name.
pid_t owner_of(const std::string& name, const std::string& base) {
  if (const pid_t pid = number_after(name, base + ".tmp")) return pid;
  if (const pid_t pid = number_after(name, base + ".old")) return pid;
  constexpr std::string_view kReport = ".report";
  if (!std::string_view(name).ends_with(kReport)) return 0;
  return number_after(std::string_view(name).substr(0, name.size() - kReport.size()), base + ".tmp");
}

// Removes the files of dead runs in dir whose names owner gives a process
// number for, when no process holds them locked and their process, where
// this run can see it, no longer exists (a run killed by SIGKILL, which no
// handler sees). The lock keeps the files of a live run of another PID
// namespace, to which every process here looks dead. A file with this
// run's own PID that it did not make (left by an earlier process of the
// same number) is stale too.
template <typename Owner>
void remove_stale_files(const std::filesystem::path& dir, const Owner& owner) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const pid_t pid = owner(name);
    if (pid <= 0) continue;
    if (pid != self && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    const std::string file = (dir / name).string();
    {
      std::lock_guard lock(g_temporaries_mutex);
      if (temporary_locks().count(file) != 0) continue;
    }
    // A link is removed, never followed.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && lock_is_held(fd)) {
      ::close(fd);
      continue;
    }
    ::unlink(file.c_str());
    if (fd >= 0) ::close(fd);
  }
  ::closedir(d);
}

std::filesystem::path folder_of(const std::string& path) {
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
}

// Removes the stale files left beside path (see owner_of), and once in
// each folder the run writes to, the stale report temporaries of any name:
// a report's temporary is otherwise found only by a later run naming the
// same report. The files a run killed while it replaced a data set and its
// sidecar left are not report temporaries, and a pair's own are left to its
// repair (beside_path false), which decides on them.
void remove_stale_temporaries(const std::string& path, bool beside_path = true) {
  const std::filesystem::path dir = folder_of(path);
  const std::string base = std::filesystem::path(path).filename().string();
  if (beside_path) remove_stale_files(dir, [&base](const std::string& name) { return owner_of(name, base); });
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  static std::mutex swept_mutex;
  static std::set<std::pair<dev_t, ino_t>> swept;
  {
    std::lock_guard lock(swept_mutex);
    if (!swept.insert({st.st_dev, st.st_ino}).second) return;
  }
  remove_stale_files(dir, [](const std::string& name) { return report_owner_of(name); });
}

// The step's work directory for the signal handler, set whole before it
// is marked present.
std::atomic<int> g_work_directory_set{0};
char g_work_directory[PATH_MAX];

// Empties and removes a directory with system calls only (no allocation),
// as a signal handler may.
void remove_directory_in_handler(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
        unsigned short length = 0;
        std::memcpy(&length, buffer + at + 16, sizeof length);
        const char* name = buffer + at + 19;
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) ::unlinkat(fd, name, 0);
        at += length;
      }
    }
    ::close(fd);
  }
  ::rmdir(path);
}

// A child process of the run (the PNG renderer), killed by the
// termination handler; -1 when there is none.
std::atomic<pid_t> g_child{-1};

// SIGTERM, SIGINT and SIGHUP kill the run's child and wait for it, remove
// the temporary files and the step's work directory, then end the run by
// the same signal.
void end_by_signal(int signal) {
  if (const pid_t child = g_child.load(); child > 0) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (TemporarySlot& slot : g_temporaries)
    if (slot.state.load() == 1) ::unlink(slot.path);
  if (g_work_directory_set.load() == 1) remove_directory_in_handler(g_work_directory);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

// Commits under way (the renames of a data set and its sidecar), and a
// signal that came during one: it takes effect once the commit is whole.
std::atomic<int> g_commits{0};
std::atomic<int> g_deferred_signal{0};

void on_termination_signal(int signal) {
  const int saved = errno;
  if (g_commits.load() > 0) {
    g_deferred_signal.store(signal);
    // The commit may have ended between the test and the store; then
    // whichever of the two takes the signal back acts on it.
    if (g_commits.load() > 0 || g_deferred_signal.exchange(0) == 0) {
      errno = saved;
      return;
    }
  }
  end_by_signal(signal);
}

// Holds termination signals back from a commit: on any thread, the handler
// only records them while a commit is under way; the commit's end acts.
struct CommitGuard {
  CommitGuard() { g_commits.fetch_add(1); }
  ~CommitGuard() {
    if (g_commits.fetch_sub(1) == 1)
      if (const int signal = g_deferred_signal.exchange(0); signal != 0) end_by_signal(signal);
  }
  CommitGuard(const CommitGuard&) = delete;
  CommitGuard& operator=(const CommitGuard&) = delete;
};

}  // namespace

void TextSink::put(std::string_view text) {
  if (error_ != 0) return;
  constexpr size_t kBlock = size_t{1} << 20;
  held_.append(text);
  if (held_.size() >= kBlock) flush();
}

void Checksum::mix(uint64_t word) {
  state_ ^= word * 0x9E3779B97F4A7C15ULL;
  state_ = ((state_ << 31) | (state_ >> 33)) * 0xBF58476D1CE4E5B9ULL;
}

void Checksum::add(std::string_view bytes) {
  length_ += bytes.size();
  size_t at = 0;
  // The bytes of a word in the order they come, whatever the machine's.
  auto byte = [&bytes](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])); };
  while (tail_bytes_ != 0 && at < bytes.size()) {
    tail_ |= byte(at++) << (8 * tail_bytes_);
    if (++tail_bytes_ == 8) {
      mix(tail_);
      tail_ = 0;
      tail_bytes_ = 0;
    }
  }
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    mix(word);
  }
  for (; at < bytes.size(); ++at) tail_ |= byte(at) << (8 * tail_bytes_++);
}

uint64_t Checksum::value() const {
  Checksum last = *this;
  if (last.tail_bytes_ != 0) last.mix(last.tail_);
  uint64_t h = last.state_ ^ length_;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

bool TextSink::flush() {
  checksum_.add(held_);
  if (error_ == 0 && !write_all(fd_, held_)) error_ = errno;
  held_.clear();
  return error_ == 0;
}

bool lock_is_held(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

std::string temporary_name(const std::string& path) {
  remove_stale_temporaries(path);
  std::string temp = path + ".tmp" + std::to_string(::getpid());
  track_temporary(temp);
  return temp;
}

std::string report_temporary_name(const std::string& path) {
  remove_stale_temporaries(path);
  std::string temp = path + ".tmp" + std::to_string(::getpid()) + ".report";
  track_temporary(temp);
  return temp;
}

namespace {

// The name of a temporary of a pair's file (path.tmpPID), its dead runs'
// files left to the pair's repair, which has run before.
std::string pair_temporary_name(const std::string& path) {
  remove_stale_temporaries(path, false);
  std::string temp = path + ".tmp" + std::to_string(::getpid());
  track_temporary(temp);
  return temp;
}

}  // namespace

namespace {

// Locks a file this run made on a descriptor of its own (so that closing
// the written one, checked before the rename, does not drop it) and keeps
// the lock until release_temporary.
void hold_lock(const std::string& file, int mode) {
  const int lock = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lock >= 0 && ::flock(lock, mode | LOCK_NB) == 0) {
    std::lock_guard guard(g_temporaries_mutex);
    int& held = temporary_locks()[file];
    if (held > 0) ::close(held);
    held = lock;
  } else if (lock >= 0) {
    ::close(lock);
  }
}

}  // namespace

int create_temporary(const std::string& temp) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  hold_lock(temp, LOCK_EX);
  return fd;
}

void release_temporary(const std::string& temp) {
  std::lock_guard guard(g_temporaries_mutex);
  auto it = temporary_locks().find(temp);
  if (it == temporary_locks().end()) return;
  ::close(it->second);
  temporary_locks().erase(it);
}

void discard_temporary(const std::string& temp) {
  ::unlink(temp.c_str());
  release_temporary(temp);
}

void set_work_directory_for_signals(const std::string& dir) {
  g_work_directory_set.store(0);
  if (dir.empty() || dir.size() >= PATH_MAX) return;
  std::memcpy(g_work_directory, dir.c_str(), dir.size() + 1);
  g_work_directory_set.store(1);
}

void set_child_for_signals(pid_t pid) { g_child.store(pid > 0 ? pid : -1); }

void install_signal_handling() {
  // A file-size limit makes a write fail with EFBIG, and a pipe whose reader
  // has gone (vrel p.vrel | head) with EPIPE, which every writer reports,
  // rather than killing the run part-way through a file.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = &on_termination_signal;
  // While one of them is handled the others wait.
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller chose to ignore stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

bool termination_deferred() { return g_deferred_signal.load() != 0; }

namespace {

// Opens a regular file for reading without blocking; -1 with the reason in
// *why otherwise. st gets its status.
int open_regular(const std::string& path, std::string* why, bool* missing, struct stat* st) {
  if (missing) *missing = false;
  // Non-blocking, so that opening a FIFO without a writer does not hang.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    *why = reason_of(errno);
    return -1;
  }
  if (::fstat(fd, st) != 0) {
    *why = reason_of(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    *why = kind_of(st->st_mode);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool read_regular_file(const std::string& path, std::string* text, std::string* why, bool* missing, struct stat* read) {
  struct stat st {};
  const int fd = open_regular(path, why, missing, &st);
  if (fd >= 0 && read != nullptr) *read = st;
  if (fd < 0) return false;
  text->clear();
  text->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = "cannot be read (" + std::string(std::strerror(errno)) + ")";
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string* why, bool* missing) {
  struct stat st {};
  const int fd = open_regular(path, why, missing, &st);
  if (fd < 0) return false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  loaded_ = 0;
  data_.reset();
  size_ = static_cast<size_t>(st.st_size);
  modified_ = st.st_mtim;
  path_ = path;
  return true;
}

bool InputFile::is_at_path() const {
  struct stat st {};
  return fd_ >= 0 && ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool InputFile::changed() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return true;
  // Size and modification time: the change time moves with a link made or
  // removed and with a chmod, which change nothing that is read.
  return static_cast<size_t>(st.st_size) != size_ || st.st_mtim.tv_sec != modified_.tv_sec ||
         st.st_mtim.tv_nsec != modified_.tv_nsec;
}

bool InputFile::read_at(size_t offset, char* buffer, size_t n) const {
  if (offset > size_ || n > size_ - offset) return false;
  while (n > 0) {
    const ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;   // an error, or the file shrank
    buffer += got;
    offset += static_cast<size_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool InputFile::load(size_t n, std::string* why) {
  n = std::min(n, size_);
  if (n <= loaded_) return true;
  // Not zeroed first: every byte is read into it.
  auto data = std::make_unique_for_overwrite<char[]>(n);
  if (loaded_ > 0) std::memcpy(data.get(), data_.get(), loaded_);
  size_t at = loaded_;
  while (at < n) {
    const ssize_t got = ::pread(fd_, data.get() + at, n - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = "cannot be read (" + std::string(std::strerror(errno)) + ")";
      return false;
    }
    if (got == 0) {
      *why = "changed while it was read (it is shorter than when it was opened)";
      return false;
    }
    at += static_cast<size_t>(got);
  }
  data_ = std::move(data);
  loaded_ = n;
  return true;
}

namespace {

// A writer's wait for a folder's lock in milliseconds (0: the default).
std::atomic<long long> g_writer_wait_ms{0};

// A lock on the folder of a pair: each commit of a pair and each repair
// hold it exclusively, readers of a pair shared, so that no commit meets
// another or a repair, and no reader meets a commit, half done. It is
// waited for at most the given time, polled, so that a termination signal
// ends the wait as it ends the run: held() tells whether it came,
// timed_out() whether the wait ran out while another run held it, and
// error() the reason (an errno value) where the folder cannot be opened or
// locked at all (no read permission, a file system without a working lock
// service): a pair is then neither committed, repaired nor read.
class FolderLock {
 public:
  FolderLock(const std::filesystem::path& dir, int mode, std::chrono::milliseconds wait)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    auto until = std::chrono::steady_clock::now() + wait;
    for (bool first = true;; first = false) {
      if (::flock(fd_, mode | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = errno;
        return;
      }
      if (first) {
        // Tests only: a run known to be waiting; its wait starts after.
        host::pause_for_test("lock-wait");
        until = std::chrono::steady_clock::now() + wait;
      } else if (std::chrono::steady_clock::now() >= until) {
        timed_out_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }
  bool timed_out() const { return timed_out_; }
  int error() const { return error_; }
  // Whether the descriptor came: only the lock failed.
  bool opened() const { return fd_ >= 0; }

 private:
  int fd_;
  bool held_ = false, timed_out_ = false;
  int error_ = 0;
};

// Why a pair's folder cannot serve a commit, a repair or a read: "folder D
// cannot be opened (Permission denied); a folder of data sets needs ...".
std::string folder_failure_text(const std::filesystem::path& dir, const char* what, int err) {
  return "folder " + dir.string() + " cannot be " + what + " (" + std::strerror(err) +
         "); a folder of data sets needs read, write and search permission and a working lock";
}
std::string folder_failure_text(const std::filesystem::path& dir, const FolderLock& lock) {
  return folder_failure_text(dir, lock.opened() ? "locked" : "opened", lock.error());
}

// A folder that is not there (nor, then, the files of a pair in it): the
// files' own opens say so.
bool folder_missing(int err) { return err == ENOENT || err == ENOTDIR; }

// The names in a folder; false, with the reason (an errno value) in *err,
// where it cannot be listed.
bool folder_names(const std::filesystem::path& dir, std::vector<std::string>* names, int* err) {
  names->clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *err = errno;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    names->push_back(e->d_name);
  }
  *err = errno;
  ::closedir(d);
  return *err == 0;
}

// A process holding a lock on the folder as /proc/locks shows it (lines
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", a waiter's with "->"
// after the number); 0 when none can be seen (another PID namespace, a
// file system whose device /proc/locks names otherwise).
long folder_lock_holder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  const long self = ::getpid();
  long holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    long pid = 0;
    unsigned device_major = 0, device_minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &device_major, &device_minor, &inode) != 5)
      continue;
    if (std::strcmp(kind, "FLOCK") == 0 && pid > 0 && pid != self && device_major == major(st.st_dev) &&
        device_minor == minor(st.st_dev) && inode == st.st_ino)
      holder = pid;
  }
  std::fclose(locks);
  return holder;
}

// "2 seconds", "0.5 seconds".
std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() == 1000) return "1 second";
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " seconds";
  char text[32];
  std::snprintf(text, sizeof text, "%g seconds", static_cast<double>(wait.count()) / 1000);
  return text;
}

// Why a wait for the folder's lock ran out: "the lock of folder D stayed
// held by run N for the 2 seconds a reader waits".
std::string lock_wait_text(const std::filesystem::path& dir, std::chrono::milliseconds wait, const char* who) {
  const long holder = folder_lock_holder(dir);
  return "the lock of folder " + dir.string() + " stayed held by " +
         (holder > 0 ? "run " + std::to_string(holder) : std::string("another run")) + " for the " + wait_text(wait) +
         " " + who + " waits";
}

// Whether a process holds a file locked; one that exists but cannot be
// opened to tell counts as held.
bool held_by_a_live_run(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  const bool held = lock_is_held(fd);
  ::close(fd);
  return held;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the files in order (an empty name: none); false when one stays.
bool remove_files(std::initializer_list<const std::string*> files) {
  for (const std::string* file : files)
    if (!file->empty() && ::unlink(file->c_str()) != 0 && errno != ENOENT) return false;
  return true;
}

// The line a commit adds at the end of its second temporary: the identity
// of its first temporary, which it renames to the first file: its size and
// the checksum of its bytes, made as they were written, and its device,
// inode and modification time ("#first-file D I S T C"). A repair completes
// the pair only while the first file holds those bytes, which it reads
// through to tell. A line of four fields (no checksum, from earlier
// versions) names the file by device, inode, size and time alone. To a reader of the second file the
// line is a comment; it is cut off once the second file is in place.
constexpr std::string_view kFirstFileMark = "#first-file ";

struct FirstFileIdentity {
  unsigned long long device = 0, inode = 0;
  long long size = 0, seconds = 0;
  long nanoseconds = 0;
  bool has_checksum = false;
  unsigned long long checksum = 0;
};

std::string first_file_line(const struct stat& st, uint64_t checksum) {
  char line[160];
  std::snprintf(line, sizeof line, "%llu %llu %lld %lld.%09ld %016llx\n", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                static_cast<unsigned long long>(checksum));
  return std::string(kFirstFileMark) + line;
}

// The identity line at the end of the second file's text: *at gets where it
// starts (npos: it has none), *id what it says; false when there is none
// or it names no file.
bool first_file_line_of(std::string_view text, size_t* at, FirstFileIdentity* id) {
  *at = std::string_view::npos;
  if (text.size() < 2 || text.back() != '\n') return false;
  const size_t end_of_previous = text.find_last_of('\n', text.size() - 2);
  const size_t start = end_of_previous == std::string_view::npos ? 0 : end_of_previous + 1;
  if (!text.substr(start).starts_with(kFirstFileMark)) return false;
  *at = start;
  const std::string fields(text.substr(start + kFirstFileMark.size()));
  const int n = std::sscanf(fields.c_str(), "%llu %llu %lld %lld.%ld %llx", &id->device, &id->inode, &id->size,
                            &id->seconds, &id->nanoseconds, &id->checksum);
  id->has_checksum = n == 6;
  return n >= 5;
}

// Whether the identity of a line without a checksum (an earlier version's)
// holds: the same device, inode, size and modification time.
bool shortcut_holds(const FirstFileIdentity& id, const struct stat& st) {
  return id.device == static_cast<unsigned long long>(st.st_dev) &&
         id.inode == static_cast<unsigned long long>(st.st_ino) && id.size == static_cast<long long>(st.st_size) &&
         id.seconds == static_cast<long long>(st.st_mtim.tv_sec) && id.nanoseconds == st.st_mtim.tv_nsec;
}

// Whether a file's status is as it was: the same file, its size, its
// modification and change times (any write, truncate or touch moves them).
bool status_unchanged(const struct stat& a, const struct stat& b) {
  return same_file(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The checksum of the regular file at path and its status when read; false
// where it cannot be read or changes while it is.
bool checksum_of_file(const std::string& path, struct stat* st, uint64_t* sum) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  Checksum checksum;
  struct stat after {};
  bool ok = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode);
  std::vector<char> buffer(ok ? size_t{1} << 20 : 0);
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    checksum.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ok = ok && ::fstat(fd, &after) == 0 && status_unchanged(*st, after);
  ::close(fd);
  *sum = checksum.value();
  return ok;
}

// Checksums of first files made before a repair took the folder's lock,
// each with the file's status when it was read.
struct ChecksummedFile {
  struct stat status;
  uint64_t sum;
};
std::mutex g_checksummed_mutex;
std::vector<ChecksummedFile> g_checksummed;

// Whether the first file at the path is the one the identity names: a file
// of the size named whose checksum is the one named (same bytes, whatever
// its times: a touch, a copy with its times, a move). Its device, inode and
// modification time prove nothing here, since any program can put a time
// back after an edit in place; only a line of an earlier version, which
// has no checksum, is judged by them. The checksum made before the lock
// serves while the file's status is unchanged since.
bool is_named_first_file(const FirstFileIdentity& id, const std::string& first_path) {
  struct stat first {};
  if (::lstat(first_path.c_str(), &first) != 0 || !S_ISREG(first.st_mode)) return false;
  if (!id.has_checksum) return shortcut_holds(id, first);
  if (static_cast<long long>(first.st_size) != id.size) return false;
  {
    std::lock_guard guard(g_checksummed_mutex);
    for (const ChecksummedFile& f : g_checksummed)
      if (status_unchanged(f.status, first)) return f.sum == id.checksum;
  }
  struct stat read {};
  uint64_t sum = 0;
  return checksum_of_file(first_path, &read, &sum) && same_file(read, first) && sum == id.checksum;
}

// Cuts the identity line off the second file in place (the pair whole, the
// run that wrote it gone).
void cut_first_file_line(const std::string& second_path) {
  std::string text, why;
  size_t at = 0;
  FirstFileIdentity id;
  if (read_regular_file(second_path, &text, &why)) {
    first_file_line_of(text, &at, &id);
    if (at != std::string_view::npos) (void)::truncate(second_path.c_str(), static_cast<off_t>(at));
  }
}

// What dead runs left beside a pair: for each run that left a backup of the
// first file or a temporary of the second, and holds none of its files,
// those files (empty names: not there). Where the folder cannot be listed,
// nothing, with the reason (an errno value) in *err.
std::vector<PairRepair> left_by_dead_runs(const std::string& first_path, const std::string& second_path, int* err) {
  const std::filesystem::path dir = folder_of(first_path);
  const std::string first_base = std::filesystem::path(first_path).filename().string();
  const std::string second_base = std::filesystem::path(second_path).filename().string();
  std::set<pid_t> runs;
  std::vector<std::string> names;
  if (!folder_names(dir, &names, err)) return {};
  for (const std::string& name : names) {
    pid_t run = number_after(name, first_base + ".old");
    if (run == 0) run = number_after(name, second_base + ".tmp");
    if (run > 0) runs.insert(run);
  }
  std::vector<PairRepair> left;
  for (const pid_t run : runs) {
    const std::string number = std::to_string(run);
    PairRepair r;
    r.run = run;
    r.backup = first_path + ".old" + number;
    r.first_temp = first_path + ".tmp" + number;
    r.second_temp = second_path + ".tmp" + number;
    bool held = false;
    for (std::string* file : {&r.backup, &r.first_temp, &r.second_temp}) {
      struct stat st {};
      if (::lstat(file->c_str(), &st) != 0) file->clear();
      else held = held || held_by_a_live_run(*file);
    }
    if (!held && !(r.backup.empty() && r.second_temp.empty())) left.push_back(r);
  }
  return left;
}

// The sidecars that repairs set aside beside a pair (second.orphanN, see
// repair_run); where the folder cannot be listed, none, with the reason in
// *err.
std::vector<std::string> orphans_of(const std::string& second_path, int* err) {
  const std::filesystem::path dir = folder_of(second_path);
  const std::string prefix = std::filesystem::path(second_path).filename().string() + ".orphan";
  std::vector<std::string> names, orphans;
  if (!folder_names(dir, &names, err)) return {};
  for (const std::string& name : names)
    if (number_after(name, prefix) > 0) orphans.push_back((dir / name).string());
  std::sort(orphans.begin(), orphans.end());
  return orphans;
}

// Before a repair takes the folder's lock exclusively: the checksum of the
// first file wherever a dead run's repair will need it (the run's second
// temporary names a first file of that size, and the shortcut fails), so
// that under the lock only a look at the file's status is left to do.
void checksum_before_repair(const std::string& first_path, const std::string& second_path) {
  int err = 0;
  std::vector<ChecksummedFile> made;
  for (const PairRepair& r : left_by_dead_runs(first_path, second_path, &err)) {
    std::string text, why;
    size_t at = 0;
    FirstFileIdentity id;
    struct stat first {};
    if (r.second_temp.empty() || !read_regular_file(r.second_temp, &text, &why) ||
        !first_file_line_of(text, &at, &id) || !id.has_checksum || ::lstat(first_path.c_str(), &first) != 0 ||
        static_cast<long long>(first.st_size) != id.size)
      continue;
    ChecksummedFile f{};
    if (checksum_of_file(first_path, &f.status, &f.sum)) made.push_back(f);
  }
  std::lock_guard guard(g_checksummed_mutex);
  g_checksummed = std::move(made);
}

// Removes the temporaries of the first file that dead runs left without a
// backup or a temporary of the second (killed while they wrote them): they
// change nothing. The sweep's own rules keep a live run's.
void remove_lone_first_temporaries(const std::string& first_path, const std::string& second_path) {
  const std::filesystem::path dir = folder_of(first_path);
  const std::string first_base = std::filesystem::path(first_path).filename().string();
  const std::string second_base = std::filesystem::path(second_path).filename().string();
  remove_stale_files(dir, [&](const std::string& name) -> pid_t {
    const pid_t run = number_after(name, first_base + ".tmp");
    if (run <= 0) return 0;
    const std::string number = std::to_string(run);
    struct stat st {};
    if (::lstat((dir / (first_base + ".old" + number)).c_str(), &st) == 0 ||
        ::lstat((dir / (second_base + ".tmp" + number)).c_str(), &st) == 0)
      return 0;
    return run;
  });
}

// Puts right what one dead run left (see PairRepair), the caller holding
// the folder's lock exclusively; false when its files are no state a run
// leaves (they stay, unless a writer about to replace the pair sweeps
// them), or cannot be removed.
bool repair_run(const std::string& first_path, const std::string& second_path, bool sweep, PairRepair* r) {
  struct stat first {}, backup {}, temp {};
  const bool has_first = ::lstat(first_path.c_str(), &first) == 0;
  bool forward = false;
  if (!r->backup.empty()) {
    // A backup without the first file is no state a run leaves.
    if (!has_first || ::lstat(r->backup.c_str(), &backup) != 0) {
      if (sweep) remove_files({&r->second_temp, &r->first_temp, &r->backup});
      return false;
    }
    // The run's first temporary still there (other than the backup's
    // file, which a failed second rename links back under that name): its
    // first rename never happened.
    const bool before_first_rename =
        !r->first_temp.empty() && ::lstat(r->first_temp.c_str(), &temp) == 0 && !same_file(temp, backup);
    if (same_file(first, backup) || before_first_rename) {
      if (!remove_files({&r->second_temp, &r->first_temp, &r->backup})) return false;
      r->outcome = PairRepair::kKeptPrevious;
    } else if (!r->second_temp.empty()) {
      forward = true;
    } else {
      if (!remove_files({&r->first_temp, &r->backup})) return false;
      cut_first_file_line(second_path);
      r->outcome = PairRepair::kDroppedBackup;
    }
  } else if (!r->first_temp.empty() || !has_first) {
    // No backup: a first file that had none before, or a run killed
    // before its first rename.
    if (!remove_files({&r->second_temp, &r->first_temp})) return false;
    r->outcome = PairRepair::kKeptPrevious;
  } else {
    forward = true;
  }
  if (!forward) return true;
  struct stat second {};
  r->first_version = ::lstat(second_path.c_str(), &second) != 0;
  std::string text, why;
  size_t at = 0;
  FirstFileIdentity id;
  const bool named = read_regular_file(r->second_temp, &text, &why) && first_file_line_of(text, &at, &id) &&
                     is_named_first_file(id, first_path);
  if (!named) {
    // The first file no longer holds the bytes the run renamed there:
    // another program has changed or replaced it since, and which sidecar
    // fits it, the previous one or the run's, is not known. The run's is
    // kept beside the pair under a name of its own, and reads of the pair
    // fail until it is written again (or one of the two is removed).
    r->orphan = second_path + ".orphan" + std::to_string(r->run);
    if (at != std::string_view::npos) (void)::truncate(r->second_temp.c_str(), static_cast<off_t>(at));
    if (std::rename(r->second_temp.c_str(), r->orphan.c_str()) != 0) {
      r->outcome = PairRepair::kCannotComplete;
      r->reason = std::strerror(errno);
      return true;
    }
    r->outcome = PairRepair::kOrphaned;
    remove_files({&r->first_temp, &r->backup});
  } else if (std::rename(r->second_temp.c_str(), second_path.c_str()) != 0) {
    r->outcome = PairRepair::kCannotComplete;
    r->reason = std::strerror(errno);
  } else {
    (void)::truncate(second_path.c_str(), static_cast<off_t>(at));
    r->outcome = PairRepair::kCompleted;
    remove_files({&r->first_temp, &r->backup});
  }
  return true;
}

// Puts right what dead runs left beside the pair, the caller holding the
// folder's lock exclusively, each run once (tried holds the runs met
// before); what was done goes to *repairs. A writer about to replace the
// pair sweeps files that are no state a run leaves. False when a pair
// stays half-replaced (kCannotComplete), or, with the reason in *err, when
// the folder cannot be listed.
bool repair_leftovers(const std::string& first_path, const std::string& second_path, bool sweep, std::set<long>* tried,
                      std::vector<PairRepair>* repairs, int* err) {
  bool whole = true;
  for (PairRepair& r : left_by_dead_runs(first_path, second_path, err)) {
    if (!tried->insert(r.run).second || !repair_run(first_path, second_path, sweep, &r)) continue;
    whole = whole && r.outcome != PairRepair::kCannotComplete;
    repairs->push_back(r);
  }
  if (*err != 0) return false;
  remove_lone_first_temporaries(first_path, second_path);
  return whole;
}

// A dead run whose leftovers beside the pair are not among those tried;
// 0 when there is none (or, with the reason in *err, the folder cannot be
// listed).
long untried_dead_run(const std::string& first_path, const std::string& second_path, const std::set<long>& tried,
                      int* err) {
  for (const PairRepair& r : left_by_dead_runs(first_path, second_path, err))
    if (tried.count(r.run) == 0) return r.run;
  return 0;
}

// A live run that holds a file named `path` followed by `marker` and its
// process number, 0 when there is none (or, with the reason in *err, the
// folder cannot be listed): ".old" for a backup of the first file of a
// pair (the run is within the renames of its commit), ".tmp" for a
// temporary of the second.
pid_t live_run_holding(const std::filesystem::path& dir, const std::string& path, const char* marker, int* err) {
  const std::string prefix = std::filesystem::path(path).filename().string() + marker;
  std::vector<std::string> names;
  if (!folder_names(dir, &names, err)) return 0;
  for (const std::string& name : names) {
    const pid_t run = number_after(name, prefix);
    if (run > 0 && held_by_a_live_run((dir / name).string())) return run;
  }
  return 0;
}

// The file at a path, or none (st_ino 0) when there is none.
struct stat file_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) st = {};
  return st;
}

}  // namespace

std::chrono::milliseconds writer_lock_wait() {
  const long long wait = g_writer_wait_ms.load();
  return std::chrono::milliseconds(wait > 0 ? wait : 60000);
}

void set_writer_lock_wait(std::chrono::milliseconds wait) { g_writer_wait_ms.store(wait.count()); }

bool open_pair(const std::string& first_path, const std::string& second_path, PairReading* pair, std::string* why) {
  // How often a reader opens the pair again where the lock does not come
  // (a commit is two renames, which a slow network file system may take a
  // while over; a run stopped within them is reported rather than waited
  // for), and how many dead runs' leftovers it puts right before it gives up.
  constexpr int kReopenings = 5;
  constexpr auto kReopenPause = std::chrono::milliseconds(100);
  constexpr int kRepairs = 8;
  const std::filesystem::path dir = folder_of(first_path);
  pair->replacing_run = 0;
  pair->first_version = false;
  struct stat second {};
  auto open_both = [&] {
    if (!pair->first.open(first_path, why)) return false;
    second = {};
    pair->second_read = read_regular_file(second_path, &pair->second_text, &pair->second_why, &pair->second_missing, &second);
    return true;
  };
  auto blocked = [&](long run) {
    pair->repair_blocked = true;
    pair->replacing_run = run;
    pair->lock_wait = lock_wait_text(dir, kReaderLockWait, "a reader");
    why->clear();
    return false;
  };
  auto folder_failed = [&](std::string text) {
    pair->folder_failure = std::move(text);
    why->clear();
    return false;
  };
  int err = 0;
  auto not_listed = [&] { return folder_failed(folder_failure_text(dir, "listed", err)); };
  // A sidecar that a repair set aside: which of the two fits the first
  // file is not known, so the pair is not read.
  auto orphaned = [&] {
    const std::vector<std::string> orphans = orphans_of(second_path, &err);
    if (!orphans.empty()) {
      pair->orphan = orphans.front();
      why->clear();
    }
    return !orphans.empty();
  };
  // Every commit holds the folder lock exclusively over its renames: both
  // files opened under it shared come from one commit, whatever names lie
  // in the folder, unless a dead run left the pair half-replaced: that is
  // put right under the lock held exclusively first. A folder that cannot
  // be locked or listed fails the read: a dead run's leftovers, or a commit
  // under way, could not be seen.
  std::set<long> tried;
  for (int repairs = 0;; ++repairs) {
    long due = 0;
    {
      FolderLock shared(dir, LOCK_SH, kReaderLockWait);
      if (!shared.opened() && folder_missing(shared.error())) return open_both();
      if (shared.error() != 0) return folder_failed(folder_failure_text(dir, shared));
      if (!shared.held()) break;
      remove_lone_first_temporaries(first_path, second_path);
      due = untried_dead_run(first_path, second_path, tried, &err);
      if (err != 0) return not_listed();
      if (due == 0) {
        if (orphaned()) return false;
        if (err != 0) return not_listed();
        host::pause_for_test("open");
        return open_both();
      }
    }
    if (repairs == kRepairs) {
      pair->being_replaced = true;
      pair->replacing_run = due;
      return false;
    }
    checksum_before_repair(first_path, second_path);
    FolderLock exclusive(dir, LOCK_EX, kReaderLockWait);
    if (exclusive.error() != 0) return folder_failed(folder_failure_text(dir, exclusive));
    if (exclusive.timed_out()) return blocked(due);
    if (!repair_leftovers(first_path, second_path, false, &tried, &pair->repairs, &err)) {
      if (err != 0) return not_listed();
      why->clear();
      return false;
    }
  }
  // A commit (of this pair or another in the folder) outlasts the wait: a
  // commit of this pair shows by a live run's backup of the first file (a
  // replacement, from before its first rename until after its second), or,
  // for a first version, by a live run's temporary of the second file while
  // that file does not exist yet.
  auto commit_under_way = [&] {
    if (const pid_t live = live_run_holding(dir, first_path, ".old", &err); live != 0) {
      pair->replacing_run = live;
      pair->first_version = false;
      return true;
    }
    if (err == 0 && file_at(second_path).st_ino == 0) {
      if (const pid_t live = live_run_holding(dir, second_path, ".tmp", &err); live != 0) {
        pair->replacing_run = live;
        pair->first_version = true;
        return true;
      }
    }
    return err != 0;
  };
  // No commit came between the two opens when none is under way after
  // them and both files are still the ones opened.
  auto settled = [&] {
    if (commit_under_way()) return false;
    const struct stat now = file_at(second_path);
    return pair->first.is_at_path() && now.st_dev == second.st_dev && now.st_ino == second.st_ino;
  };
  for (int i = 0; i <= kReopenings; ++i) {
    if (i > 0) std::this_thread::sleep_for(kReopenPause);
    const bool under_way = commit_under_way();
    if (err != 0) return not_listed();
    if (under_way) continue;
    // A dead run's leftovers while the lock is held elsewhere: the pair may
    // be half-replaced, and cannot be put right.
    if (const long due = untried_dead_run(first_path, second_path, tried, &err); due != 0) return blocked(due);
    if (err != 0) return not_listed();
    if (orphaned()) return false;
    if (err != 0) return not_listed();
    if (!open_both()) return false;
    const bool whole = settled();
    if (err != 0) return not_listed();
    if (whole) {
      pair->replacing_run = 0;
      pair->first_version = false;
      return true;
    }
  }
  pair->being_replaced = true;
  return false;
}

namespace {

// Copies a regular file to a new file (which must not exist) with the same
// permissions, synced, locked as a temporary is; 0, or the error that
// stopped it (the new file then removed).
int copy_regular_file(const std::string& from, const struct stat& from_status, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = create_temporary(to);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (!write_all(out, std::string_view(buffer, static_cast<size_t>(n)))) {
      err = errno;
      break;
    }
  }
  if (err == 0 && ::fchmod(out, from_status.st_mode & 07777) != 0) err = errno;
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err != 0) discard_temporary(to);
  return err;
}

// A descriptor closed when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool write_pair_atomically(const std::string& first_path, const TextWriter& first_text,
                           const std::string& second_path, const std::string& second_text, std::string* error,
                           std::vector<PairRepair>* repairs) {
  const std::filesystem::path dir = folder_of(first_path);
  const std::chrono::milliseconds wait = writer_lock_wait();
  auto lock_failed = [&] {
    *error = "T" + lock_wait_text(dir, wait, "a writer").substr(1) + ".";
    return false;
  };
  // A folder that cannot be locked or listed: neither a commit side by
  // side with another run's nor a dead run's leftovers could be seen.
  auto folder_failed = [&](const std::string& text) {
    *error = "F" + text.substr(1) + ".";
    return false;
  };
  // A dead run's leftovers are put right before this run's temporaries
  // take names beside them (one of this run's own number included).
  std::set<long> tried;
  int err = 0;
  remove_lone_first_temporaries(first_path, second_path);
  const bool left = !left_by_dead_runs(first_path, second_path, &err).empty();
  if (err != 0 && !folder_missing(err)) return folder_failed(folder_failure_text(dir, "listed", err));
  if (left) {
    checksum_before_repair(first_path, second_path);
    FolderLock repairing(dir, LOCK_EX, wait);
    if (repairing.error() != 0) return folder_failed(folder_failure_text(dir, repairing));
    if (repairing.timed_out()) return lock_failed();
    if (!repair_leftovers(first_path, second_path, true, &tried, repairs, &err)) {
      if (err != 0) return folder_failed(folder_failure_text(dir, "listed", err));
      error->clear();
      return false;
    }
  }
  std::string first_temp, second_temp, why;
  uint64_t checksum = 0;
  if (!write_temporary(first_path, first_text, &first_temp, &why, TempKind::kPairFile, &checksum)) {
    *error = why;
    return false;
  }
  // The second temporary ends in the identity of the first, so that a
  // repair after this run dies between the renames can tell its first file.
  struct stat written {};
  if (::lstat(first_temp.c_str(), &written) != 0) {
    *error = "File " + first_path + " cannot be written (" + std::strerror(errno) + ").";
    discard_temporary(first_temp);
    return false;
  }
  if (!write_temporary(second_path, second_text + first_file_line(written, checksum), &second_temp, &why,
                       TempKind::kPairFile)) {
    discard_temporary(first_temp);
    *error = why;
    return false;
  }
  Descriptor second_written{::open(second_temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)};
  // Commits of the pair one at a time, and none while a reader opens it or
  // a repair runs: the folder lock exclusive. It is waited for before
  // termination signals are held back, so that a run waiting for another's
  // commit still ends on one, its temporaries removed.
  checksum_before_repair(first_path, second_path);
  FolderLock committing(dir, LOCK_EX, wait);
  if (!committing.held()) {
    discard_temporary(second_temp);
    discard_temporary(first_temp);
    return committing.timed_out() ? lock_failed() : folder_failed(folder_failure_text(dir, committing));
  }
  // Runs that died while this one made its files.
  if (!repair_leftovers(first_path, second_path, true, &tried, repairs, &err)) {
    discard_temporary(second_temp);
    discard_temporary(first_temp);
    if (err != 0) return folder_failed(folder_failure_text(dir, "listed", err));
    error->clear();
    return false;
  }
  // Sidecars that repairs set aside (see repair_run) are cleared once this
  // run's pair stands.
  const std::vector<std::string> orphans = orphans_of(second_path, &err);
  // Keep the previous first file under a second name so that it can be put
  // back if the second rename fails: a hard link, or where the file cannot
  // be linked (a file system without hard links, too many links) a copy.
  // It is locked while it exists, as the temporaries are, so that a later
  // run sweeps it only once this one has gone, and removed by a signal
  // before the renames. A run killed outright leaves these names as they
  // stand at that moment, and a repair reads from them how far it came.
  const std::string backup = first_path + ".old" + std::to_string(::getpid());
  ::unlink(backup.c_str());
  auto give_up_before = [&](const std::string& path, int err) {
    discard_temporary(second_temp);
    discard_temporary(first_temp);
    *error = "File " + path + " cannot be replaced (" + std::strerror(err) + ").";
    return false;
  };
  // A first file there (a directory excepted, which the rename refuses):
  // decided by what is at the name, not by whether it could be linked.
  struct stat previous {};
  bool had_first = false;
  if (::lstat(first_path.c_str(), &previous) == 0) had_first = !S_ISDIR(previous.st_mode);
  else if (errno != ENOENT) return give_up_before(first_path, errno);
  if (had_first) {
    track_temporary(backup);
    if (::link(first_path.c_str(), backup.c_str()) == 0) {
      // Shared: the backups of runs replacing one data set one after the
      // other are links of one file.
      hold_lock(backup, LOCK_SH);
    } else {
      // Without a copy of the previous first file the pair could not be put
      // back: refused before anything is renamed.
      const int err = errno;
      if (!S_ISREG(previous.st_mode)) return give_up_before(first_path, err);
      if (const int copy_err = copy_regular_file(first_path, previous, backup); copy_err != 0)
        return give_up_before(first_path, copy_err);
    }
  }
  // A termination signal waits until the pair is whole again: both new,
  // or both as they were.
  CommitGuard commit;
  auto drop_backup = [&] {
    if (had_first) discard_temporary(backup);
  };
  // The second temporary goes first: without it, a backup the same file as
  // the first file or the first temporary still there says that nothing was
  // put in place.
  auto give_up = [&](const std::string& path, int err) {
    discard_temporary(second_temp);
    discard_temporary(first_temp);
    drop_backup();
    *error = "File " + path + " cannot be replaced (" + std::strerror(err) + ").";
    return false;
  };
  host::pause_for_test("commit-start");
  if (std::rename(first_temp.c_str(), first_path.c_str()) != 0) return give_up(first_path, errno);
  host::pause_for_test("commit");
  if (std::rename(second_temp.c_str(), second_path.c_str()) != 0) {
    int err = errno;
    // The previous first file goes back through a new link while the
    // backup stays, so that every moment leaves a pair that a repair can
    // tell (where no link can be made, the backup itself goes back).
    if (!had_first) ::unlink(first_path.c_str());
    else if (::link(backup.c_str(), first_temp.c_str()) != 0 || std::rename(first_temp.c_str(), first_path.c_str()) != 0)
      std::rename(backup.c_str(), first_path.c_str());
    return give_up(second_path, err);
  }
  // The pair is whole: the second file's identity line has served.
  if (second_written.fd >= 0) (void)::ftruncate(second_written.fd, static_cast<off_t>(second_text.size()));
  for (const std::string& orphan : orphans) ::unlink(orphan.c_str());
  host::pause_for_test("commit-end");
  drop_backup();
  release_temporary(first_temp);
  release_temporary(second_temp);
  return true;
}

void protect(const std::string& path, const std::string& what) {
  // A data set read by every step of a long program is kept once.
  static std::unordered_set<std::string> seen;
  if (protected_files().empty()) seen.clear();
  if (!seen.insert(path).second) return;
  protected_files().push_back({path, what});
}

std::string place_of(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // A link at the name stands for the file it names.
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const auto resolved = std::filesystem::weakly_canonical(p, ec);
    if (!ec) p = resolved;
  }
  const std::string name = p.filename().string();
  const std::filesystem::path parent = p.parent_path();
  struct stat dir {};
  if (name.empty() || name == "." || name == ".." || ::stat(parent.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    const auto canonical = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.string() : canonical.string();
  }
  // The directory by its device and inode: a bind mount or another path of
  // it names the same place.
  return "dir:" + std::to_string(dir.st_dev) + ":" + std::to_string(dir.st_ino) + "/" + name;
}

std::string protected_as(const std::string& path) {
  struct stat target {};
  const bool exists = ::stat(path.c_str(), &target) == 0;
  const std::string place = place_of(path);
  for (const Protected& p : protected_files()) {
    struct stat st {};
    if (exists && ::stat(p.path.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return p.what;
    if (place_of(p.path) == place) return p.what;
  }
  return "";
}

void clear_protected() { protected_files().clear(); }

bool report_target(const std::string& path, ReportTarget* target, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    struct stat link {};
    if (err == ENOENT && ::lstat(path.c_str(), &link) == 0) {
      *why = "is a symbolic link to a file that does not exist";
      return false;
    }
    if (err != ENOENT) {
      *why = reason_of(err);
      return false;
    }
    target->kind = ReportTarget::kReplace;
    target->path = path;
  } else if (S_ISREG(st.st_mode)) {
    // A link is kept: the file it names is replaced.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      *why = reason_of(errno);
      return false;
    }
    target->kind = ReportTarget::kReplace;
    target->path = resolved;
  } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    target->kind = ReportTarget::kWriteThrough;
    target->path = path;
  } else {
    *why = kind_of(st.st_mode);
    return false;
  }
  if (std::string what = protected_as(target->path); !what.empty()) {
    *why = "is " + what;
    return false;
  }
  return true;
}

bool write_report(const ReportTarget& target, const std::string& text, std::string* why) {
  if (target.kind == ReportTarget::kReplace) {
    std::string temp;
    if (!write_temporary(target.path, text, &temp, why, TempKind::kReport)) return false;
    return replace_with(temp, target.path, why);
  }
  // A FIFO without a reader refuses at once rather than blocking.
  int fd = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "File " + target.path + " cannot be written (" + std::strerror(errno) + ").";
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  bool ok = write_all(fd, text);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) *why = "File " + target.path + " could not be written completely (" + std::strerror(err) + ").";
  return ok;
}

bool replace_with(const std::string& temp, const std::string& path, std::string* why) {
  if (std::string what = protected_as(path); !what.empty()) {
    discard_temporary(temp);
    *why = "File " + path + " was not replaced: it is " + what + ".";
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    discard_temporary(temp);
    *why = "File " + path + " cannot be replaced (" + std::strerror(err) + ").";
    return false;
  }
  release_temporary(temp);
  return true;
}

bool write_made_up_file(const std::string& path, const std::string& text, std::string* why, bool* refused) {
  *refused = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : errno != ENOENT) {
    *why = S_ISDIR(st.st_mode) ? std::string("is a directory") : reason_of(errno);
    *refused = true;
    return false;
  }
  std::string temp;
  if (!write_temporary(path, text, &temp, why)) return false;
  return replace_with(temp, path, why);
}

ReportWriter::~ReportWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) discard_temporary(temp_);
}

bool ReportWriter::open(const ReportTarget& target, std::string* why) {
  target_ = target;
  if (target.kind == ReportTarget::kReplace) {
    temp_ = report_temporary_name(target.path);
    fd_ = create_temporary(temp_);
    if (fd_ < 0) temp_.clear();
  } else {
    // A FIFO without a reader refuses at once rather than blocking.
    fd_ = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
      int flags = ::fcntl(fd_, F_GETFL);
      if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
  }
  if (fd_ < 0) {
    const int err = errno;
    // The temporary beside the file is what failed (a folder where no file
    // can be made): said so, not taken for the file's own reason.
    *why = target.kind == ReportTarget::kReplace
               ? "File " + target.path + " cannot be written: its temporary file cannot be made in folder " +
                     folder_of(target.path).string() + " (" + std::strerror(err) + ")."
               : "File " + target.path + " cannot be written (" + std::strerror(err) + ").";
    return false;
  }
  return true;
}

void ReportWriter::write(std::string_view text) {
  if (fd_ < 0 || error_ != 0) return;
  if (!write_all(fd_, text)) error_ = errno;
}

bool ReportWriter::commit(std::string* why) {
  if (fd_ < 0) {
    *why = "File " + target_.path + " cannot be written.";
    return false;
  }
  if (error_ == 0 && target_.kind == ReportTarget::kReplace && ::fsync(fd_) != 0) error_ = errno;
  if (::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  if (error_ != 0) {
    *why = "File " + target_.path + " could not be written completely (" + std::strerror(error_) + ").";
    return false;
  }
  if (target_.kind != ReportTarget::kReplace) return true;
  const std::string temp = std::move(temp_);
  temp_.clear();
  return replace_with(temp, target_.path, why);
}

}  // namespace host::files
