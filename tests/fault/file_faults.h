// Control of the file-system interposer linked into the save fault tests:
// definitions of libc's open, write, fchown, fsync, linkat, close and rename in the test
// executable itself (ahead of libc and of any sanitizer runtime in the
// lookup order), forwarding to the real ones. A file created in the watched
// folder is a temporary model file: its descriptor is tracked by the path it
// was opened with, and only its operations, and the fsync of the folder,
// are recorded and can be made to fail or to end the process.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace arbor_fault {

enum class FilePoint { none, create, write, fchown, fsync, link, close, rename, after_rename, folder_sync };

struct FileFault {
  FilePoint point = FilePoint::none;
  // For write: the bytes that still reach the file (the last of them in a
  // short write) before the next write fails or the process ends.
  std::size_t after_bytes = 0;
  int error = 0;      // errno of the failing call
  bool kill = false;  // end the process with killed_status there instead
  // The file systems refuse files without a name (O_TMPFILE fails with
  // EOPNOTSUPP in any folder), so that the save and the private copies of
  // forced files are named from the start.
  bool no_unnamed_files = false;
};

inline constexpr int killed_status = 86;

// Starts watching folder (the path as the library composes it) with fault
// armed; clears what was recorded before.
void watch_folder(const std::filesystem::path& folder, const FileFault& fault = {});

// What happened to temporary files in the watched folder, in order:
// "create" (a file without a name) or "create <name>", "write <bytes>",
// "fchown", "fsync", "link <name>", "close", "rename <target>",
// "fsync folder"; a failed or injected call ends with " failed".
std::vector<std::string> file_events();
std::size_t bytes_written();

}  // namespace arbor_fault
