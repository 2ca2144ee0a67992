#include "main/file_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "assets/text_codec.h"

namespace orv {
namespace {

constexpr std::string_view kReadFailed = "無法讀取檔案：";
constexpr std::string_view kSaveFailed = "儲存失敗（檔案可能被其他程式開啟中或沒有寫入權限）：";
constexpr std::size_t kReadChunk = 1 << 20;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// An I/O failure as its system error text.
using IoError = std::optional<std::string>;

IoError errno_error() { return system_error_text(errno); }

// Some file systems cannot flush (EINVAL, ENOTSUP); that is not a failed save.
bool flush_failed(int fd) {
  if (::fsync(fd) == 0) return false;
  return errno != EINVAL && errno != ENOTSUP && errno != EROFS;
}

// Created when missing, emptied when present, mode 0666 before the umask;
// flushed to disk before it is closed.
IoError write_whole_file(const std::string& path, const platform::Bytes& body) {
  if (has_nul(path)) return std::string(NUL_IN_PATH_TEXT);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error();
  std::size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError e = errno_error();
      ::close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  if (flush_failed(fd)) {
    IoError e = errno_error();
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0 && errno != EINTR) return errno_error();
  return std::nullopt;
}

// After a rename the new name lives in the folder's entry; flush it too. A
// failure here does not undo the save, so it is not reported.
void flush_folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

struct Component {
  std::string_view text;
  std::size_t offset;
};

// The path's components as a path library sees them: empty steps and "."
// after the first step vanish.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(pos, end - pos);
    const bool leading = first && pos == 0;
    if (!piece.empty() && (piece != "." || leading)) out.push_back({piece, pos});
    first = false;
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string system_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: answers a pointer to the message, not necessarily into buffer.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

FileRead read_file(const std::string& path) {
  FileRead result;
  const auto fail = [&](std::string text) {
    result.bytes.clear();
    result.error = std::string(kReadFailed) + text;
    return result;
  };
  if (has_nul(path)) return fail(NUL_IN_PATH_TEXT);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));

  // Reserve the file's length, then read through one reused scratch
  // buffer: fresh memory is written once, not zero-filled first and then
  // overwritten, and the kernel copies into memory that is already mapped.
  struct stat st;
  platform::Bytes& out = result.bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(system_error_text(err));
    }
    if (n == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  return result;
}

DecodedPath decode_x_path(const std::map<std::string, std::string>& headers) {
  DecodedPath result;
  const auto it = headers.find("x-path");
  if (it == headers.end()) {
    result.error = "missing path";
    return result;
  }
  for (unsigned char c : it->second) {
    if (c != '\t' && (c < 32 || c > 126)) {
      result.error = "missing path";
      return result;
    }
  }
  std::string decoded = percent_decode(it->second);
  if (auto bad = utf8_check(decoded)) {
    result.error = utf8_error_text(*bad);
    return result;
  }
  result.path = std::move(decoded);
  return result;
}

std::string temporary_sibling(const std::string& path) {
  const std::vector<Component> parts = components(path);
  const bool has_name = !parts.empty() && parts.back().text != "." && parts.back().text != "..";
  if (!has_name) {
    const std::string name = ".~document.orvantile-tmp";
    if (path.empty()) return name;
    return path.back() == '/' ? path + name : path + "/" + name;
  }
  const Component& last = parts.back();
  std::string folder = path.substr(0, last.offset);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string name = ".~" + std::string(last.text) + ".orvantile-tmp";
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::optional<std::string> save_file(const std::string& path, const platform::Bytes& body) {
  const std::string tmp = temporary_sibling(path);

  IoError first = write_whole_file(tmp, body);
  if (!first) {
    if (has_nul(path)) {
      first = std::string(NUL_IN_PATH_TEXT);
    } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
      first = errno_error();
    } else {
      flush_folder_of(path);
      return std::nullopt;
    }
  }

  if (!has_nul(tmp)) ::unlink(tmp.c_str());  // whether this works does not matter
  const IoError direct = write_whole_file(path, body);
  if (!direct) return std::nullopt;
  return std::string(kSaveFailed) + *direct + " / " + *first;
}

std::optional<std::string> write_file(const platform::CommandRequest& request) {
  if (request.args) return std::string("invalid request body");
  DecodedPath target = decode_x_path(request.headers);
  if (target.error) return target.error;
  return save_file(target.path, request.raw);
}

}  // namespace orv
