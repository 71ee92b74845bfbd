// The host log: message catalogues, the message formatter, and the NOTE /
// WARNING / ERROR lines written to standard error, the --log file and kept in
// memory for the structured report.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::log {

enum Severity : int32_t { kPlain = 0, kError = 1, kWarning = 2, kNote = 3 };

// The BY variables and formatted values of a BY group.
// One BY variable's value as a log line's group carries it: the formatted
// text the log shows, and the number of a numeric variable (the JSON
// report gives a BY value one type wherever it stands).
struct ByTag {
  std::string name;
  std::string text;
  bool numeric = false;
  double number = 0;
  // Numbers compare by their bits: a missing value is a NaN.
  bool operator==(const ByTag& other) const;
};
using ByValues = std::vector<ByTag>;

struct Entry {
  Severity severity = kPlain;
  int32_t catalogue = 0;   // 0 for inline texts
  int32_t number = 0;      // 0 for inline texts
  std::string text;    // without the severity word
  ByValues by;         // the BY group the line was written in (empty: none)
  int32_t step = -1;   // index of the step it was written in (-1: outside steps)
  std::vector<std::string> path;  // the output groups open when it was written
  int64_t sequence = 0;  // order among the run's log lines and output blocks
  // A NOTE that counts the lines of one text not written (see
  // kRepeatLimit): their severity and number (0: none).
  Severity repeated = kPlain;
  int64_t repeats = 0;
};

// One counter orders log lines and output blocks of a run together.
int64_t next_sequence();
void reset_sequence();  // a new run starts from 1
// Fills an entry's step and group path as it is written (the output system
// knows them).
void set_entry_context_hook(void (*hook)(Entry*));

// Formats with the host's directives: %*s (int length, text), %k (host
// string), %i %d %u %x %c %g %f %e with widths and precisions, %li, %*z and
// %Nz (severity directive, consumed; reported through *severity). A missing
// value given to %g, %f or %e prints as "." or its class letter.
std::string format(const char* fmt, va_list ap, Severity* severity);
std::string formatf(const char* fmt, ...);

// The catalogue text of a message, or empty when the catalogue has none.
std::string_view catalogue_text(int32_t catalogue, int32_t number);
// The text a message would print: the catalogue text formatted with its
// arguments, or "CAT/NUM" followed by the arguments when there is no text.
std::string message_text(int32_t catalogue, int32_t number, va_list ap, Severity* severity);

void write(Severity severity, int32_t catalogue, int32_t number, const std::string& text);
// A line that needs no memory: written to standard error and the log file
// only, not kept, for a message that must reach the user when the log
// itself cannot grow (memory that ran out).
void write_unkept(Severity severity, const char* text);
// write, for a NOTE that stands for `repeats` lines of severity `repeated`
// that were not written.
void write_line(Severity severity, int32_t catalogue, int32_t number, const std::string& text, Severity repeated,
                int64_t repeats);
// A NOTE, WARNING or ERROR line of one text (the same but for the file,
// line and column it names) is written at most this many times in a step
// (in each of its BY groups),
// or in the run outside steps; the lines after are counted, and one NOTE
// at the end of the step (end_step_repeats) or of the run
// (end_run_repeats) says how many were not written. The entries of the
// lines not written are not kept either: the NOTE's says how many.
constexpr int64_t kRepeatLimit = 100;
// The lines written from now on belong to a step.
void start_step_repeats();
// The step's NOTEs of lines not written; lines from now on are outside steps.
void end_step_repeats();
// The same for the step under way, if any, and for the lines outside steps.
void end_run_repeats();
// Writes a catalogue message with its arguments, as the module's
// host_issue_message does (a NOTE unless its text says otherwise).
void issue(int32_t catalogue, int32_t number, ...);
// A heading line ("-- Step 2, line 6: proc ... --") that the text log writes
// before the next line written, so that a step's lines can be told apart in
// a program of several steps; empty clears it.
void set_step_heading(std::string heading);
// The BY group that the lines written from now on belong to (empty: none).
void set_by_group(ByValues values);
// The BY group the text log heads the lines written from now on with: a
// group the step does not walk (of_step false) heads them there, and the
// lines belong to no group of the step.
void name_group(ByValues values, bool of_step);
// Called before an ERROR or WARNING line of a BY group is written, so that
// the listing can show the group's BY heading before it.
void set_by_heading_hook(void (*hook)());
// While set (non-empty), ERROR lines are placed: the prefix ("Line 3,
// column 9: ") goes before the text and the suffix (a hint) after it. The
// parser sets it while the module acts on a token.
void set_error_site(std::string prefix, std::string suffix);
// An ERROR line of the host's own (no catalogue).
inline void error(const std::string& text) { write(kError, 0, 0, text); }
// The lines kept in memory: all of them, unless set_keep_entries(false)
// (the runner's, whose reports take each line as it is written through the
// line hook, so that the log's memory does not grow with its lines).
const std::vector<Entry>& entries();
void clear_entries();
void set_keep_entries(bool keep);
// Called with each line as it is written (under the log's lock, from any
// thread); it must not throw.
using LineHook = void (*)(const Entry&) noexcept;
void set_line_hook(LineHook hook);
// What is counted of every line written, kept or not: the lines so far (a
// mark for written_since), the ERROR or WARNING lines so far, whether a
// catalogue message was written since a mark, and the catalogue and number
// of the last line (0, 0: an inline text).
int64_t lines_written();
int64_t lines_of(Severity severity);
bool written_since(int64_t mark, int32_t catalogue, int32_t number);
std::pair<int32_t, int32_t> last_message();

// Where lines go. The log file is refused (false, with the reason) when it
// is a directory, a link loop or the program or a data set of the run; a
// regular file is replaced only when close_log_file succeeds, a device or
// FIFO is written through.
bool open_log_file(const std::string& path, std::string* why);
bool close_log_file(std::string* why);
void set_stderr(bool on);
// Why a log line could not be written (empty when every line was).
const std::string& sink_failure();
// Whether a line could not be written to standard error (closed, or a full
// device).
bool stderr_failed();

}  // namespace host::log
