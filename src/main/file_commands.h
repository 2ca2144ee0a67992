// Reading a document by path and saving bytes to a path safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/host.h"

namespace orv {

// "{strerror message} (os error {n})".
std::string system_error_text(int error_number);

// "file name contained an unexpected NUL byte": no system call takes such a path.
inline constexpr const char* NUL_IN_PATH_TEXT = "file name contained an unexpected NUL byte";

// The largest document the page can hold: its engine's limit for one
// byte array.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = std::uint64_t{4} << 30;

struct FileRead {
  std::optional<platform::MemoryFile> bytes;  // sealed; set exactly when error is not
  std::optional<std::string> error;           // "無法讀取檔案：{…}"
};

// The whole file, read straight into a memory file that can go to the page
// as it is. Only a regular file is read: opened without blocking (a named
// pipe with no writer must not hang us), and refused before a byte is read
// when it is larger than the page can hold.
FileRead read_file(const std::string& path, std::uint64_t limit = MAX_DOCUMENT_BYTES);

// A path as the page holds it, in the file system's own bytes. Names that
// are not UTF-8 reach the page with U+FFFD in place of their bad bytes; a
// component that holds U+FFFD and names nothing stands for the one entry
// of its folder whose name shows so (left as it is when none or several do).
std::string system_path(const std::string& path);

// What tells one file from another (`file`: device and inode) and one state
// of a file's contents from another (`version`: size and modification
// time). nullopt when nothing is at the path.
struct FileStamp {
  std::string file;
  std::string version;
};
std::optional<FileStamp> file_stamp(const std::string& path);

// The target path of a `write_file` request from its `x-path` header, or the
// error text to answer ("missing path" or the UTF-8 error).
struct DecodedPath {
  std::string path;
  std::optional<std::string> error;
};
DecodedPath decode_x_path(const std::map<std::string, std::string>& headers);

// The sibling that a save writes first: ".~{name}.orvantile-tmp" beside the
// target ("document" when the path has no file name).
std::string temporary_sibling(const std::string& path);

// Writes a new file under the temporary sibling's name (the target's mode,
// owner and group, flushed to disk) and renames it onto the target; a
// symbolic link is saved through to the file it names. An existing file
// that the user may not write is refused untouched. Only a folder that
// takes no new file gets the target written in place, after room for the
// new contents has been claimed. Any other failure leaves the target as it
// was. nullopt on success, else the save error.
// `source`: a file holding the same bytes, copied from in the kernel where it can be; -1 for none.
std::optional<std::string> save_file(const std::string& path, const std::uint8_t* data, std::size_t size,
                                     int source = -1);
std::optional<std::string> save_file(const std::string& path, const platform::Bytes& body);

// The whole `write_file` command: raw body, header `x-path`, then the save.
std::optional<std::string> write_file(const platform::CommandRequest& request);

}  // namespace orv
