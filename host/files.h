// Files the host itself reads and writes: where its data files (message
// catalogues, output templates) live, reading a file that must be a regular
// file, whole-file writes that a reader never sees half done, and the
// report files of a run (which must never replace the program or a data set).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace host::files {

// The directory holding host/log/catalogues and host/output/templates:
// $QOR_DATA_DIR when set, else the source tree the host was built from.
std::string data_dir();

// Reads a whole regular file. Directories, FIFOs, devices, symbolic-link
// loops and missing files are refused without blocking: false with the
// reason in *why ("does not exist", "is a directory", ...), worded to follow
// the file's name. *missing (when given) tells a file that does not exist.
// *read (when given) gets the status of the file read.
bool read_regular_file(const std::string& path, std::string* text, std::string* why, bool* missing = nullptr,
                       struct stat* read = nullptr);

// A regular file read with pread and never mapped, refused for the same
// reasons and with the same words as read_regular_file. A file that another
// program truncates while it is read gives a short read, which is reported,
// rather than a signal on a page past its new end or a tail of zeros; any
// other write to it while it is read (rewritten in place, appended to)
// shows in changed(), which the reader checks after its last read.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  bool open(const std::string& path, std::string* why, bool* missing = nullptr);
  // The file's size when it was opened.
  size_t size() const { return size_; }
  // Copies n bytes from the offset into buffer. False when the file cannot
  // be read or no longer holds them.
  bool read_at(size_t offset, char* buffer, size_t n) const;
  // Reads the first n bytes (the whole file when n is at least its size)
  // into memory, where text() shows them. False, with the reason in *why
  // ("changed while it was read", "cannot be read (...)") when the file no
  // longer holds them or cannot be read.
  bool load(size_t n, std::string* why);
  std::string_view text() const { return {data_.get(), loaded_}; }
  bool whole() const { return loaded_ == size_; }
  // Whether the file's size or modification time differ from what they
  // were when it was opened: another program wrote to it meanwhile. A
  // change of its links or mode alone (a hard link made or removed, as a
  // writer's backup does, a chmod) is no change of what is read.
  bool changed() const;
  // Whether the file at the path is still the one opened.
  bool is_at_path() const;

 private:
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  size_t size_ = 0;
  struct timespec modified_ {};
  std::string path_;
  size_t loaded_ = 0;
  std::unique_ptr<char[]> data_;
};

// A fast 64-bit checksum of a stream of bytes, the same however the bytes
// are split into pieces: it tells a file's bytes from others of its size
// (not a defence against a file made to match on purpose).
class Checksum {
 public:
  void add(std::string_view bytes);
  uint64_t value() const;

 private:
  void mix(uint64_t word);
  uint64_t state_ = 0x243F6A8885A308D3ULL;
  uint64_t tail_ = 0;       // bytes not yet making a whole word, the first lowest
  unsigned tail_bytes_ = 0;
  uint64_t length_ = 0;
};

// Takes a file's text in pieces and writes it out a block at a time, so
// that a large file never needs its whole text in memory; the checksum of
// what was written is kept as it goes.
class TextSink {
 public:
  explicit TextSink(int fd) : fd_(fd) {}
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  void put(std::string_view text);
  void put(char c) { put(std::string_view(&c, 1)); }
  // Writes what is held; false (the reason in error()) when a write failed.
  bool flush();
  int error() const { return error_; }
  // The checksum of the bytes written so far.
  uint64_t checksum() const { return checksum_.value(); }

 private:
  int fd_;
  int error_ = 0;
  std::string held_;
  Checksum checksum_;
};
// Makes a file's text, handing it to the sink piece by piece.
using TextWriter = std::function<void(TextSink&)>;

// How long a run waits for the lock of a pair's folder: a reader 2
// seconds (to open a pair, and again to put right what a dead run left
// beside it), a writer 60 seconds (to put such leftovers right, and to
// commit). A wait that runs out fails the read or the write with a message
// naming the run seen holding the lock ("the lock of folder D stayed held
// by run N for the 60 seconds a writer waits").
constexpr std::chrono::milliseconds kReaderLockWait{2000};
std::chrono::milliseconds writer_lock_wait();
// Tests only: the writer's wait (0 or less: the default).
void set_writer_lock_wait(std::chrono::milliseconds wait);

// What a run that ended part-way through write_pair_atomically (killed
// outright: SIGKILL, the OOM killer, a power cut) left beside a pair, and
// what its repair made of it. Its files are named as the run made them:
// the backup of the previous first file (first.oldPID, a hard link or a
// copy) and the temporaries (first.tmpPID, second.tmpPID); empty when not
// there.
struct PairRepair {
  enum Outcome {
    kKeptPrevious,   // killed before the first rename: the previous pair is whole; its files removed
    kCompleted,      // killed between the renames: the new second file put in place
    kDroppedBackup,  // killed after the second rename: the new pair is whole; the backup removed
    kOrphaned,       // between the renames, but the first file no longer holds the run's bytes: its second
                     // file set aside as `orphan`, its other files removed
    kCannotComplete  // between the renames, and the second file cannot be put in place (or set aside)
  } outcome = kKeptPrevious;
  long run = 0;
  std::string backup, first_temp, second_temp;
  std::string orphan;  // kOrphaned (kCannotComplete: where it was to go): second.orphanRUN
  std::string reason;  // kCannotComplete: why the rename failed
  bool first_version = false;  // between the renames of a first version: no previous second file beside the first
};
// How a dead run's leftovers are put right (by open_pair before it opens a
// pair, by write_pair_atomically before it writes and again, under its
// lock, before its renames): under the folder's lock held exclusively, so
// that no commit is under way meanwhile, once no process holds any of the
// run's files locked (the lock alone decides: after a power cut a process
// number may belong to another process). The files left decide: the first
// file the same as the backup, or the run's first temporary still there
// (before the first rename: the run's files removed), the second
// temporary still there (between the renames: renamed into place, but
// only while the first file holds the bytes the run renamed there, as the
// identity of its first temporary written into its second temporary
// shows: its size and checksum, whatever its times; otherwise another
// program has changed or replaced
// the first file since, and the run's second file is set aside beside the
// pair as second.orphanRUN, which fails every read of the pair until a
// writer replaces it), or neither (after the second rename: the backup
// removed). A temporary of the first file alone (a run killed while it
// wrote it) changes nothing and is removed. Every repair, commit and read
// needs the folder's lock and a listing of the folder: where the folder
// cannot be opened, locked or listed (no read permission, a network file
// system without a lock service) they fail, naming the folder.

// Writes two files that belong together (a data set, then its sidecar):
// both go to temporary files first; only when both are complete are they
// renamed into place, the second last, so that a reader never finds a new
// second file beside an old first one. The renames are made under the
// folder's lock held exclusively, so that the commits of two runs writing
// one pair come one after the other (the later one's pair stands) and no
// reader (open_pair) or repair meets one half done; what a dead run left
// beside the pair is put right first (*repairs says what was done). On any
// failure the previous pair stays as it was: the previous first file is
// kept (a hard link, or a copy where it cannot be linked) until both
// renames are done. The first file's text is written as it is made; memory
// that runs out meanwhile fails the write ("Out of memory: ..." in
// *error). A lock that does not come within the writer's wait fails it
// (the reason in *error), and so does a folder that cannot be locked or
// listed ("Folder D cannot be ... (reason); ...") and a dead run's pair
// that cannot be put right (a kCannotComplete repair, *error empty). Once
// the pair is in place, the second files that repairs set aside are
// removed.
bool write_pair_atomically(const std::string& first_path, const TextWriter& first_text,
                           const std::string& second_path, const std::string& second_text, std::string* error,
                           std::vector<PairRepair>* repairs);

// A pair opened for reading: the first file open, the second read whole.
struct PairReading {
  InputFile first;
  bool second_read = false;     // false: second_why says why (second_missing: it does not exist)
  bool second_missing = false;
  std::string second_text, second_why;
  std::vector<PairRepair> repairs;  // what dead runs left beside the pair, put right before it was opened
  bool being_replaced = false;  // open_pair failed as the pair stays half-replaced ...
  long replacing_run = 0;       // ... by this run (0: a run not known)
  bool first_version = false;   // ... which is writing its first version
  bool repair_blocked = false;  // open_pair failed as what replacing_run, which has ended, left cannot be put right:
  std::string lock_wait;        // ... the wait for the folder's lock ran out: why, as above
  std::string folder_failure;   // open_pair failed as the folder cannot be locked or listed: why ("folder D ...")
  std::string orphan;           // open_pair failed as a repair set this second file aside (see PairRepair)
};
// Opens the first file of a pair and reads the second so that both come
// from one commit, never a new first file beside an old second one (nor a
// first version's first file without its second): both are opened under
// the folder lock held shared (every commit holds it exclusively over its
// renames), waiting at most kReaderLockWait for a commit under way to end.
// What a dead run left beside the pair is put right first (pair->repairs;
// a kCannotComplete repair fails the open with *why empty). Where the wait
// for the lock runs out, the files are opened when no live run shows a
// commit of this pair under way (its backup of the first file, or its
// temporary of a second file not there yet) and neither file changed
// meanwhile, trying again a few times. False with the first file's reason
// in *why ("does not exist", ...), with pair->being_replaced when a commit
// stays under way, with pair->repair_blocked when a dead run's leftovers
// need the lock and it does not come, with pair->folder_failure where the
// folder cannot be locked or listed, or with pair->orphan while a second
// file a repair set aside lies beside the pair.
bool open_pair(const std::string& first_path, const std::string& second_path, PairReading* pair, std::string* why);

// Files a report must not replace: the program and every data set the run
// reads or writes. The check compares the files themselves, so another
// spelling of the same path or a link to it is caught as well.
void protect(const std::string& path, const std::string& what);
// What the file is ("the program file", "data set WORK.A") when protected,
// else empty. Names are compared by place (see place_of), existing files
// by device and inode as well.
std::string protected_as(const std::string& path);
void clear_protected();
// Where a file is or would be: its directory's device and inode and its
// name (a link at the name followed first), as a key that every path of
// that directory (a link, a bind mount) gives alike; the canonical path
// when the directory does not exist.
std::string place_of(const std::string& path);

// A report file of the run (--json, --html, --log): where its text finally
// goes. A regular file (or a link to one) is replaced atomically at the file
// the link names, so the link survives; a device or FIFO is written through;
// directories, link loops, dangling links and protected files are refused.
struct ReportTarget {
  enum Kind { kReplace, kWriteThrough } kind = kReplace;
  std::string path;   // the file to replace or to open
};
bool report_target(const std::string& path, ReportTarget* target, std::string* why);
// Writes the whole text to the target: replace atomically or write through.
bool write_report(const ReportTarget& target, const std::string& text, std::string* why);
// Writes a file whose name the run makes up (a graph file) as data sets are
// written: a temporary file renamed over the name, so that a symbolic link
// there is replaced, never followed. A directory at the name, or a path
// through a non-directory, is refused: false with the reason in *why
// ("is a directory", ...) worded to follow "it"; a failed write: false with
// a sentence naming the file.
bool write_made_up_file(const std::string& path, const std::string& text, std::string* why, bool* refused);
// A report written in pieces: to a temporary file renamed into place by
// commit (or to the device or FIFO itself). Until commit succeeds the
// previous file stays; a writer dropped without commit leaves nothing.
class ReportWriter {
 public:
  ReportWriter() = default;
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter();
  bool open(const ReportTarget& target, std::string* why);
  // Appends text; a failure is remembered and reported by commit.
  void write(std::string_view text);
  bool commit(std::string* why);
  // The file written (a link's target resolved).
  const std::string& path() const { return target_.path; }

 private:
  ReportTarget target_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
};
// Renames a finished temporary file over path unless path is protected; the
// temporary file is removed on failure.
bool replace_with(const std::string& temp, const std::string& path, std::string* why);
// A temporary file name next to path, unique to this process (path.tmpPID).
// Temporaries left beside path by runs that no longer exist are removed
// first, and the name is remembered for the signal handler.
std::string temporary_name(const std::string& path);
// The same for a report file (path.tmpPID.report): a name that no data-set
// or graph writer uses for its own temporary.
std::string report_temporary_name(const std::string& path);
// Creates the temporary file (it must not exist) for writing and locks it
// until release_temporary or discard_temporary: a run of another PID
// namespace, to which this process looks dead, then leaves it alone. The
// descriptor for writing, or -1 with errno set.
int create_temporary(const std::string& temp);
// Drops the lock once the temporary has been renamed into place.
void release_temporary(const std::string& temp);
// Removes the temporary and drops its lock.
void discard_temporary(const std::string& temp);
// Whether a file or directory lock is held by some process; takes and
// keeps no lock when it is. For the sweeps of files left by dead runs.
bool lock_is_held(int fd);
// The step's work directory, emptied and removed by the signal handler
// (an empty path: none).
void set_work_directory_for_signals(const std::string& dir);
// A child process of the run, killed (SIGKILL) and waited for by the
// signal handler before it removes the temporaries (-1: none). Set to -1
// before the child is waited for elsewhere, so that the handler never
// signals another process that got its number.
void set_child_for_signals(pid_t pid);
// For the runner, once at start-up: SIGXFSZ and SIGPIPE are ignored (a
// file-size limit or a closed pipe then fails the write like a full disk),
// and SIGTERM, SIGINT and SIGHUP end this process's child (the renderer)
// and remove its temporary files and the step's work directory before they
// end the run. One that comes while
// a data set and its sidecar are renamed into place, on any thread, takes
// effect once both are.
void install_signal_handling();
// Whether a termination signal is waiting for a commit under way to end.
bool termination_deferred();

}  // namespace host::files
