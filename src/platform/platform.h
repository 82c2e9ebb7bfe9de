// The operating-system services the library needs, behind one interface.
// Each function is implemented once per platform, under posix/ and win32/,
// with the same file names; the build picks the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "mutex.h"      // per-platform platform::Mutex
#include "once_flag.h"  // per-platform platform::OnceFlag
#include "platform/text_buffer.h"

namespace arbor::platform {

// The current user's temporary directory, confirmed as an existing directory
// (links followed). False when it cannot be determined or is not a directory.
bool temp_directory(std::filesystem::path& out) noexcept;

// The name of the current user's temporary directory as the system names it
// now, without asking the file system whether it exists (an open inside a
// missing one fails by itself). Empty when none can be determined. Costs no
// system call on POSIX, where it is read from the environment.
std::filesystem::path::string_type temp_directory_name();

// The trace log file, open for one line. Owns its handle; closing is the
// destructor's job.
class LogFile {
 public:
  // Opens the file for one line: created when missing, every write going to
  // its end, used only when it passes the platform's tests of what it is
  // (owner, other names), and emptied first when it holds more than
  // size_limit bytes (a refused emptying leaves it as it is). One status
  // query of the open file serves all of these tests.
  // path is in the platform's native form (as std::filesystem::path holds it).
  // taken is set when a file is there that cannot be this user's log
  // (another user's file in a shared folder, a link, a FIFO, a file with
  // another name), so that the caller may turn to the user's own name.
  static LogFile open_for_line(const std::filesystem::path::string_type& path, std::uintmax_t size_limit,
                               bool& taken) noexcept;

  // Whether something is at path that cannot be this user's log, as
  // open_for_line would find it (false when nothing is there).
  static bool taken_by_other(const std::filesystem::path::string_type& path) noexcept;

  // What sets the current user's own log name apart from the shared one
  // (arbor.log) when another user's file holds that name in a shared
  // folder: "-" and the user id whose files the log is written to. Empty on
  // Windows, whose temporary folder belongs to its user.
  static std::string user_suffix() noexcept;

  LogFile(LogFile&& other) noexcept : handle_(other.handle_), size_(other.size_) { other.handle_ = nullptr; }
  LogFile& operator=(LogFile&&) = delete;
  LogFile(const LogFile&) = delete;
  ~LogFile();

  bool is_open() const noexcept { return handle_ != nullptr; }
  // Writes head then tail as one line's text and flushes it to the file.
  // Failures are not reported.
  void write_line(std::string_view head, std::string_view tail) noexcept;

 private:
  LogFile(void* handle, std::uintmax_t size) noexcept : handle_(handle), size_(size) {}
  void* handle_;
  std::uintmax_t size_;  // the file's size when it was opened (after any emptying)
};

// Full path of the module that contains address, leaving its reference count
// as it was; at most max_module_path_length characters. Empty on failure.
constexpr std::size_t max_module_path_length = 259;
std::string module_path_containing(const void* address);

// Full path of the already loaded LightGBM library, loading nothing; empty
// when it is not loaded or its path cannot be read.
std::string lightgbm_module_path();

// Runs body once per process through flag. Callers that arrive while the body
// runs wait for it. A body that throws leaves the flag not done and the
// exception goes on to the caller; the next caller runs the body again.
void run_once(OnceFlag& flag, void (*body)());

// The calling thread's OpenMP thread count setting, in the OpenMP runtime
// that LightGBM itself uses (omp_get_max_threads / omp_set_num_threads).
// openmp_setting_is_per_thread() says whether that setting belongs to each
// host thread (so that calls on different threads may set different counts)
// or is one for the process; only in the first case do the other two change
// anything that LightGBM reads.
bool openmp_setting_is_per_thread() noexcept;
int openmp_thread_setting() noexcept;
void set_openmp_thread_setting(int count) noexcept;

// How many threads, up to count, could run at this moment, the calling
// thread among them: starts count - 1 threads with the stack size that the
// OpenMP runtime gives its workers (on POSIX OMP_STACKSIZE, GOMP_STACKSIZE or
// the system's default, as libgomp reads them), all alive at once, and ends
// them. 1 when no other thread could be started.
int startable_threads(int count) noexcept;

// Whether the stacks of count - 1 more threads, of the size that
// startable_threads gives them, could be had at this moment (a reservation
// probe, see memory_available); cheaper than starting them, for a count whose
// threads the OpenMP runtime already holds.
bool thread_stacks_available(int count) noexcept;

// Makes the OpenMP runtime's workers for a region of count threads exist on
// the calling thread, and gives each its own heap, so that LightGBM's regions
// of up to count threads start no thread. Only for a count that
// startable_threads has just confirmed: on POSIX the runtime ends the process
// when it cannot start one. Does nothing where the runtime cannot be asked
// (Win32).
void start_openmp_workers(int count) noexcept;

// The classic "C" locale for the calling thread, for as long as the object
// lives, in the C runtime that LightGBM uses (and the library's own): its
// readers take numbers through strtod and std::stod and its messages go
// through printf, all of which follow the C locale. The destructor gives the
// thread back the locale it had. The process's locale and every other
// thread's stay as they are throughout; a runtime that cannot give one thread
// a locale of its own is left alone.
class ClassicThreadLocale {
 public:
  ClassicThreadLocale();
  ClassicThreadLocale(const ClassicThreadLocale&) = delete;
  ClassicThreadLocale& operator=(const ClassicThreadLocale&) = delete;
  ~ClassicThreadLocale();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Whether the process's C locale, which threads without a locale of their
// own follow (LightGBM's OpenMP workers among them), reads and writes numbers
// as the classic one does: a decimal point '.'. Inside a ClassicThreadLocale
// the answer is still the process's, not the calling thread's.
bool process_locale_reads_numbers_classically() noexcept;

// The wall clock in 100-nanosecond units since 1970-01-01 00:00:00 UTC.
std::int64_t wall_clock_100ns() noexcept;

// Local calendar time of seconds since the epoch. False on failure.
bool local_time(std::int64_t seconds, std::tm& out) noexcept;

// Memory for a call's own copy of a matrix, bytes long, given back with
// release_matrix_memory and the same size. Throws std::bad_alloc when there
// is none. Large blocks are fresh pages of their own, backed by huge pages
// where the system offers them, so that filling them costs fewer faults.
void* allocate_matrix_memory(std::size_t bytes);
void release_matrix_memory(void* memory, std::size_t bytes) noexcept;

struct MatrixMemoryRelease {
  std::size_t bytes = 0;
  void operator()(double* memory) const noexcept { release_matrix_memory(memory, bytes); }
};
// A call's copy of a matrix of float64 values, not initialised.
using MatrixCopy = std::unique_ptr<double[], MatrixMemoryRelease>;
inline MatrixCopy allocate_matrix_copy(std::size_t count) {
  const std::size_t bytes = count * sizeof(double);
  return MatrixCopy(static_cast<double*>(allocate_matrix_memory(bytes)), MatrixMemoryRelease{bytes});
}

// Whole pages of memory of their own, bytes long (a multiple of 64 KiB),
// given back with release_pages and the same size. Throws std::bad_alloc
// when there are none.
void* allocate_pages(std::size_t bytes);
void release_pages(void* memory, std::size_t bytes) noexcept;

// Whether bytes of memory could be had at this moment: reserves them and
// gives them back at once, touching no page. On POSIX a reservation of
// address space (what an address-space limit such as ulimit -v counts), on
// Win32 a commitment (what the system's commit limit counts). A later
// allocation may still fail: another thread can take the memory in between.
bool memory_available(std::size_t bytes) noexcept;

// Reads a narrow path in the platform's encoding for narrow file names.
// False when the text cannot be converted.
bool path_from_narrow(const char* text, std::filesystem::path& out);

// Creates path and every missing folder above it.
bool create_directories(const std::filesystem::path& path, std::error_code& error);

// Replaces the contents of the file at path with bytes, so that the path
// always names either the old file or the complete new one: the bytes go to
// a new temporary file beside it, every write checked and flushed to the
// disk, and only then is it renamed over path. The temporary file goes with
// the process should it end inside the call: on Linux it has no name
// (O_TMPFILE) until it is complete and linked under a unique name
// (temporary_name) just before the rename; elsewhere it is named from the
// start and held locked (POSIX) or open without sharing its deletion
// (Windows), and moved by its handle. Stale ones of processes that ended
// inside a save are removed from the folder first
// (remove_stale_temporary_files). A path that is a symbolic link keeps pointing where it did: the file
// it names is replaced. A replaced file keeps its permission bits, and on
// POSIX its owner and group (a save that cannot keep them fails); a new one
// gets what fopen would give it. False on failure, with the temporary file
// removed, the old file untouched and reason holding the system's reason.
bool replace_file_contents(const std::filesystem::path& path, std::string_view bytes, std::string& reason);

// Whether replace_file_contents could replace the file at path with this
// process's own rights, judged before anything is written: the folder of the
// file that path finally names must let it create a file there, and an
// existing file must be one it may write, as fopen(path, "w") would judge it
// (on Windows: not read-only), whose owner and group its replacement can
// keep. False with reason saying why, e.g. "the file may not be written
// (Permission denied)".
bool check_file_replaceable(const std::filesystem::path& path, std::string& reason);

// A path in the platform's encoding for narrow file names, as a host would
// write it; characters that the encoding lacks become '?'.
std::string narrow_from_path(const std::filesystem::path& path);

// What a path names, links followed, found without opening anything that
// could block (a FIFO, a device): nothing (or nothing that can be examined),
// a regular file, or something else.
enum class PathKind { absent, regular_file, other };
PathKind path_kind(const std::filesystem::path& path) noexcept;

// A whole file in memory: size bytes followed by a NUL, in a buffer of the
// calling thread's cache (text_buffer.h).
struct FileContents {
  TextBuffer bytes;
  std::size_t size = 0;
};
enum class FileRead { done, missing, not_regular_file, unreadable };

// Reads the regular file at a narrow path (in the platform's encoding for
// narrow file names) whole into out. Anything else (a directory, a FIFO, a
// device) is examined before it is opened and refused, so that nothing
// blocks and no device is read. For not_regular_file, reason says what the
// path names ("a directory"); for missing and unreadable, the system's
// reason ("No such file or directory", "Permission denied"). Throws
// std::bad_alloc when the file does not fit in memory.
FileRead read_regular_file(const char* path, FileContents& out, std::string& reason);

// A file of the call's own in the user's temporary directory that LightGBM
// reads by name: created new (an existing entry is never opened), readable
// and writable by the current user only, every write checked, and gone on
// every exit of the call, and with the process should it end inside the
// call. On Linux it is a file without a name (O_TMPFILE), which the system
// frees with its last descriptor, and LightGBM reads it through
// /proc/self/fd/N. Elsewhere (or where the file system or /proc does not
// allow that) it is a named file (temporary_name) that the object keeps open
// and locked (POSIX) or open without sharing its deletion (Windows), removed
// by the destructor, or after the process's end by a later call of another
// process (remove_stale_private_copies). One owner; movable.
class PrivateFile {
 public:
  PrivateFile() = default;
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  PrivateFile(const PrivateFile&) = delete;
  ~PrivateFile();

  // Creates the file holding bytes. False on failure, with nothing left
  // behind and reason holding the step and the system's reason.
  bool create(std::string_view bytes, std::string& reason);
  // Its path as LightGBM's narrow file functions open it (on Windows the
  // short form where the long one has spaces or characters the ANSI code
  // page lacks); empty before create succeeds. It never holds a space.
  const std::string& narrow_path() const noexcept { return narrow_path_; }

 private:
  std::filesystem::path path_;  // empty for a file without a name
  std::string narrow_path_;
  std::intptr_t handle_ = -1;  // the open file (descriptor or HANDLE), -1 for none
};

// Removes from the user's temporary directory the private copies that
// processes of the current user left there when they ended inside a call
// (remove_stale_temporary_files). Failures are not reported.
void remove_stale_private_copies() noexcept;

// Removes from folder the library's temporary files (temporary_name's
// .arbor-*.tmp) that processes of the current user left behind when they
// ended inside a call. A file that its process still holds open (Windows) or
// locked (POSIX, where a process that still runs is never asked either) is
// never touched. Failures are not reported: a file that cannot be removed
// stays for a later call.
void remove_stale_temporary_files(const std::filesystem::path& folder) noexcept;

}  // namespace arbor::platform
