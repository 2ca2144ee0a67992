#include "main/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "main/text_codec.h"

namespace orv {
namespace {

constexpr std::string_view kReadFailed = "無法讀取檔案：";
constexpr std::string_view kSaveFailed = "儲存失敗：";

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Why a file could not be read or written, said after its quoted path.
std::string cause_text(int error_number, bool writing) {
  switch (error_number) {
    case -1:
      return "的名稱含有系統不接受的字元（NUL）";
    case ENOENT:
      return writing ? "所在的資料夾不存在（可能已移動、改名或刪除）" : "不存在（可能已移動、改名或刪除）";
    case EACCES:
    case EPERM:
      return writing ? "沒有寫入權限" : "沒有讀取權限";
    case EROFS:
      return "位於唯讀的磁碟或檔案系統，無法寫入";
    case ENOSPC:
    case EDQUOT:
      return "所在的磁碟空間不足";
    case EISDIR:
      return "是資料夾，不是檔案";
    case ENOTDIR:
      return "的路徑中有一段不是資料夾";
    case ENAMETOOLONG:
      return "的名稱或路徑太長";
    case ELOOP:
      return "的符號連結層數過多，或連結成了迴圈";
    case ETXTBSY:
    case EBUSY:
      return "正被其他程式使用中";
    case EFBIG:
      return "太大，所在的檔案系統無法容納";
    case EEXIST:
      return "旁的暫存檔名已被其他項目佔用";
    case EIO:
      return writing ? "寫入時發生磁碟錯誤" : "讀取時發生磁碟錯誤";
    case ENOMEM:
      return "所需的記憶體不足";
    default:
      return (writing ? "無法寫入：" : "無法讀取：") + system_error_text(error_number);
  }
}

std::string quoted(const std::string& path) { return "「" + path + "」"; }

std::string read_error(const std::string& path, int error_number) {
  return quoted(path) + cause_text(error_number, false);
}

std::string save_error(const std::string& path, int error_number) {
  return std::string(kSaveFailed) + quoted(path) + cause_text(error_number, true);
}

// An I/O failure as its error number (kNulInPath for a path no system call takes).
using IoError = std::optional<int>;
constexpr int kNulInPath = -1;

IoError errno_error() { return errno; }

// Some file systems cannot flush (EINVAL, ENOTSUP); that is not a failed save.
bool flush_failed(int fd) {
  if (::fsync(fd) == 0) return false;
  return errno != EINVAL && errno != ENOTSUP && errno != EROFS;
}

// Writes all of `data` from the file's start, which is where `fd` stands.
// With `source`, a file of the same bytes, the kernel copies them over
// (page by page of a mapping costs more than the copy); what it will not
// copy is written from memory.
IoError write_all(int fd, const std::uint8_t* data, std::size_t size, int source = -1) {
  std::size_t done = 0;
  off_t from = 0;
  while (source >= 0 && done < size) {
    const ssize_t n = ::sendfile(fd, source, &from, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

IoError flush_and_close(int fd) {
  if (flush_failed(fd)) {
    IoError e = errno_error();
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0 && errno != EINTR) return errno_error();
  return std::nullopt;
}

// Room for `size` bytes in an open file of `old_size` bytes, claimed before
// a byte of it changes, so that a full disk fails the save while the file
// is still whole. 0 or the errno that refused the room.
int reserve_room(int fd, off_t old_size, std::size_t size) {
  if (size == 0) return 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // No reservation without growing the file: grow it past its end only,
  // and cut it back when that fails.
  if (static_cast<off_t>(size) <= old_size) return 0;
  const int r = ::posix_fallocate(fd, old_size, static_cast<off_t>(size) - old_size);
  if (r == 0) return 0;
  if (::ftruncate(fd, old_size) != 0) {
  }  // it held no more than zeros past its end
  return r == EINVAL || r == EOPNOTSUPP ? 0 : r;
}

// Writes the target itself, for a folder that takes no new file: room for
// the new contents first, then the bytes over the old ones, then the end
// cut where the new contents end.
IoError write_in_place(const std::string& path, const std::uint8_t* data, std::size_t size, int source) {
  if (has_nul(path)) return kNulInPath;
  // Not blocking: a named pipe without a reader must not hang the save.
  // Created only when missing: an existing file of another user in a
  // shared sticky folder opens for writing only without O_CREAT.
  constexpr int flags_to_write = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags_to_write);
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), flags_to_write | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return errno_error();
  const auto fail = [fd](int error_number) {
    ::close(fd);
    return IoError(error_number);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const bool regular = S_ISREG(st.st_mode);
  if (regular) {
    if (const int refused = reserve_room(fd, st.st_size, size)) return fail(refused);
  }
  if (IoError e = write_all(fd, data, size, source)) {
    ::close(fd);
    return e;
  }
  if (regular && ::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(errno);
  return flush_and_close(fd);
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

// "3.2 GB", "640 KB": a size as the read errors show it.
std::string size_text(std::uint64_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 || value >= 100 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

// --- The temporary route.

// The file that a chain of symbolic links ends at (the path itself when
// it is no link), so that a save replaces that file and keeps the link.
std::string resolve_links(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {  // a longer chain is a loop: the save then fails with ELOOP
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n <= 0) return current;
    link.resize(static_cast<std::size_t>(n));
    const std::size_t slash = current.rfind('/');
    if (link.front() == '/' || slash == std::string::npos) {
      current = link;
    } else {
      current.resize(slash + 1);
      current += link;
    }
  }
  return current;
}

// Saves to one file run one at a time: two at once would share the
// temporary name. Saves to different files do not wait for each other.
class TargetLock {
 public:
  explicit TargetLock(std::string target) : target_(std::move(target)) {
    std::unique_lock lock(mutex());
    released().wait(lock, [&] { return !busy().count(target_); });
    busy().insert(target_);
  }
  ~TargetLock() {
    {
      std::lock_guard lock(mutex());
      busy().erase(target_);
    }
    released().notify_all();
  }
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& released() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::string>& busy() {
    static std::set<std::string> s;
    return s;
  }
  std::string target_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary name only while it still names the file we made.
void remove_if_ours(const std::string& tmp, const struct stat& ours) {
  struct stat now;
  if (::lstat(tmp.c_str(), &now) == 0 && same_file(now, ours)) ::unlink(tmp.c_str());
}

struct TemporaryRoute {
  IoError error;
  // The folder refused the new file (or there is none): writing the target
  // itself is the one way left, and cannot lose it.
  bool may_write_directly = false;
};

bool permission_refused(int error_number) { return error_number == EACCES || error_number == EPERM; }

// A new file under the temporary name, with the target's mode, owner and
// group, filled and flushed, then renamed onto the target. Only a file
// this save created is ever renamed: a name planted beforehand is
// removed, and one that appears again fails the save.
TemporaryRoute save_through_temporary(const std::string& target, const std::string& tmp, const std::uint8_t* data,
                                      std::size_t size, int source) {
  if (has_nul(target) || has_nul(tmp)) return {kNulInPath, true};
  struct stat old;
  const bool replaces = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  struct stat stale;
  if (::lstat(tmp.c_str(), &stale) == 0 && !S_ISDIR(stale.st_mode)) ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666);
  if (fd < 0) {
    const int e = errno;
    // ENOENT: no such folder, so the direct write cannot touch a file either.
    return {e, permission_refused(e) || e == ENOENT};
  }
  struct stat ours;
  if (::fstat(fd, &ours) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return {e};
  }
  const auto fail = [&](IoError error, bool may_write_directly = false) {
    remove_if_ours(tmp, ours);
    return TemporaryRoute{error, may_write_directly};
  };
  if (replaces) {
    // Owner first: a change of owner clears the set-id bits that the mode restores.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      IoError e = errno_error();
      ::close(fd);
      return fail(e);
    }
  }
  if (IoError e = write_all(fd, data, size, source)) {
    ::close(fd);
    return fail(e);
  }
  if (IoError e = flush_and_close(fd)) return fail(e);

  struct stat now;
  if (::lstat(tmp.c_str(), &now) != 0 || !same_file(now, ours)) return {EEXIST};
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    // A folder that lets us add a file but not replace this one (sticky).
    return fail(e, permission_refused(e));
  }
  flush_folder_of(target);
  return {};
}

}  // namespace

std::string system_path(const std::string& path) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (path.find(kReplacement) == std::string::npos || has_nul(path)) return path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return path;  // the name really holds U+FFFD
  std::string out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string piece = path.substr(pos, end - pos);
    const std::string folder = out.empty() ? (pos == 0 ? "." : "/") : out;
    std::string chosen = piece;
    std::string probe = out;
    if (pos != 0) probe += '/';
    probe += piece;
    if (piece.find(kReplacement) != std::string::npos && ::lstat(probe.c_str(), &st) != 0) {
      // The one entry whose name shows as this piece; none or several: the piece as it is.
      if (DIR* dir = ::opendir(folder.c_str())) {
        int found = 0;
        std::string match;
        while (const dirent* entry = ::readdir(dir)) {
          if (utf8_lossy(entry->d_name) == piece && ++found == 1) match = entry->d_name;
        }
        ::closedir(dir);
        if (found == 1) chosen = match;
      }
    }
    if (pos > 0) out += '/';
    out += chosen;
    pos = end + 1;
  }
  return out;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  struct stat st;
  if (::stat(system_path(path).c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.file = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  stamp.version =
      std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return stamp;
}

std::string system_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: answers a pointer to the message, not necessarily into buffer.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

FileRead read_file(const std::string& path, std::uint64_t limit) {
  FileRead result;
  const auto fail = [&](const std::string& text) {
    result.bytes.reset();
    result.error = std::string(kReadFailed) + text;
    return std::move(result);
  };
  if (has_nul(path)) return fail(read_error(path, kNulInPath));
  const int fd = ::open(system_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(read_error(path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(read_error(path, errno));
  if (S_ISDIR(st.st_mode)) return fail(read_error(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("「" + path + "」不是一般檔案，無法開啟");
  const auto too_large = [&](std::uint64_t size) {
    return fail("「" + path + "」有 " + size_text(size) + "，超過可開啟的上限 " + size_text(limit));
  };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large(static_cast<std::uint64_t>(st.st_size));

  // Read into memory of the file's size; a file that grows meanwhile gets
  // more room, one that shrinks is cut where it ends.
  auto room = platform::MemoryFile::create(static_cast<std::size_t>(st.st_size));
  if (!room) return fail(read_error(path, ENOMEM));
  std::size_t done = 0;
  bool copy_in_kernel = room->fd() >= 0;
  for (;;) {
    if (done == room->size()) {
      std::uint8_t probe[64 * 1024];
      const ssize_t n = ::read(fd, probe, sizeof probe);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(read_error(path, errno));
      if (n == 0) break;
      if (done + static_cast<std::size_t>(n) > limit) return too_large(done + static_cast<std::size_t>(n));
      if (!room->resize(std::max(done + static_cast<std::size_t>(n), std::min<std::size_t>(done * 2, limit)))) {
        return fail(read_error(path, ENOMEM));
      }
      std::memcpy(room->data() + done, probe, static_cast<std::size_t>(n));
      done += static_cast<std::size_t>(n);
      continue;
    }
    ssize_t n = -1;
    if (copy_in_kernel) {
      // The kernel fills the memory file's pages from the file's own: no
      // fault for each page of the mapping, which costs far more than the copy.
      off_t at = static_cast<off_t>(done);
      n = ::lseek(room->fd(), at, SEEK_SET) == at ? ::sendfile(room->fd(), fd, nullptr, room->size() - done) : -1;
      if (n < 0 && errno != EINTR) {
        copy_in_kernel = false;  // not for these files: read() into the mapping
        continue;
      }
    } else {
      n = ::read(fd, room->data() + done, room->size() - done);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_error(path, errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if ((done != room->size() && !room->resize(done)) || !room->seal()) return fail(read_error(path, ENOMEM));
  result.bytes = std::move(room);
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
    std::string name = ".~document.orvantile-tmp";
    if (path.empty()) return name;
    return path.back() == '/' ? path + name : path + "/" + name;
  }
  const Component& last = parts.back();
  std::string folder = path.substr(0, last.offset);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string name = ".~" + std::string(last.text) + ".orvantile-tmp";
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::optional<std::string> save_file(const std::string& path, const platform::Bytes& body) {
  return save_file(path, body.data(), body.size());
}

std::optional<std::string> save_file(const std::string& path, const std::uint8_t* data, std::size_t size, int source) {
  const std::string target = has_nul(path) ? path : resolve_links(system_path(path));
  const TargetLock lock(target);
  // A rename would replace a file that its user may not write (read-only,
  // or another user's in a folder of ours): never write over such a file.
  struct stat existing;
  if (!has_nul(target) && ::stat(target.c_str(), &existing) == 0 &&
      ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) return save_error(path, errno);
  }
  const TemporaryRoute route = save_through_temporary(target, temporary_sibling(target), data, size, source);
  if (!route.error) return std::nullopt;
  if (!route.may_write_directly) return save_error(path, *route.error);
  const IoError direct = write_in_place(target, data, size, source);
  if (!direct) return std::nullopt;
  // The direct write was the last way left: its cause is the answer, the
  // folder's only when it says something more.
  std::string text = save_error(path, *direct);
  if (*route.error != *direct && !(permission_refused(*route.error) && permission_refused(*direct))) {
    text += "；資料夾中也無法建立暫存檔（" + cause_text(*route.error, true) + "）";
  }
  return text;
}

std::optional<std::string> write_file(const platform::CommandRequest& request) {
  if (request.args) return std::string("invalid request body");
  DecodedPath target = decode_x_path(request.headers);
  if (target.error) return target.error;
  return save_file(target.path, request.raw.data(), request.raw.size(), request.raw.file());
}

}  // namespace orv
