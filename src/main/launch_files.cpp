#include "main/launch_files.h"

#include <sys/stat.h>

#include "main/text_codec.h"

namespace orv {

bool names_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;  // no system call takes it
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> collect_launch_files(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (names_regular_file(args[i])) files.push_back(utf8_lossy(args[i]));
  }
  return files;
}

std::vector<std::string> collect_launch_files(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? argc : 0);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return collect_launch_files(args);
}

}  // namespace orv
