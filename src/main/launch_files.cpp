/*
 * Turns command-line arguments into absolute paths of regular files, giving each document one
 * spelling. A relative path is joined to the working folder. The folder part is resolved by
 * realpath, while the last name is kept as given. When the folder cannot be resolved, or the name
 * is empty, "." or "..", the whole path is normalised by text alone in lexically_normal. Each kept
 * path is passed through utf8_lossy.
 */
#include "main/launch_files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

#include "main/file_commands.h"
#include "main/text_codec.h"

namespace orv {
namespace {

// "." and empty steps dropped, ".." taking back the step before it.
std::string lexically_normal(const std::string& absolute) {
  std::string out;
  std::size_t pos = 0;
  // `<=` lets the piece after the last slash be read too; a trailing slash yields an empty piece,
  // which is dropped. Example: "/a/./b/../c" gives pieces "", "a", ".", "b", "..", "c", and out
  // becomes "/a", then "/a/b", back to "/a", then "/a/c".
  while (pos <= absolute.size()) {
    std::size_t end = absolute.find('/', pos);
    if (end == std::string::npos) end = absolute.size();
    const std::string piece = absolute.substr(pos, end - pos);
    if (piece == "..") {
      const std::size_t slash = out.rfind('/');
      // A ".." with nothing left before it erases nothing, so "/.." stays at the root and returns
      // "/".
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (!piece.empty() && piece != ".") {
      out += "/" + piece;
    }
    pos = end + 1;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

bool names_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;  // no system call takes it
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts, as does the file it names.
  return ::stat(system_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string absolute_path(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[PATH_MAX];
    // When the working folder cannot be read, the relative path is returned as it was given.
    if (!::getcwd(cwd, sizeof cwd)) return path;
    absolute = std::string(cwd) + "/" + absolute;
  }
  // The folder as the system resolves it (its links and ".." steps); the
  // file keeps the name it was given, a link's own name included.
  const std::size_t slash = absolute.rfind('/');
  const std::string name = absolute.substr(slash + 1);
  const std::string folder = slash == 0 ? "/" : absolute.substr(0, slash);
  // Example: "/tmp/x/.." has the name "..", which realpath of "/tmp/x" could not place, so the
  // text rule gives "/tmp".
  if (name.empty() || name == "." || name == "..") return lexically_normal(absolute);
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    std::string resolved(real);
    std::free(real);
    // realpath allocates the result when given nullptr, so it is freed here. A resolved root of
    // "/" is dropped to avoid "//name".
    return (resolved == "/" ? "" : resolved) + "/" + name;
  }
  return lexically_normal(absolute);
}

std::vector<std::string> collect_launch_files(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  // The loop starts at 1 because args[0] is the program's own path.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (names_regular_file(args[i])) files.push_back(utf8_lossy(absolute_path(args[i])));
  }
  return files;
}

std::vector<std::string> collect_launch_files(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? argc : 0);
  // Null argv entries become empty strings rather than null pointers.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return collect_launch_files(args);
}

}  // namespace orv
