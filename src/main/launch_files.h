// The command-line scan of start-up.
#pragma once

#include <string>
#include <vector>

namespace orv {

// Of every argument after the program's own path, in order, keeps those
// that name an existing regular file (symbolic links followed), as text
// with U+FFFD for each invalid UTF-8 sequence. Relative paths, spelling and
// duplicates stay as given.
std::vector<std::string> collect_launch_files(const std::vector<std::string>& args);
std::vector<std::string> collect_launch_files(int argc, char** argv);

// The test of that scan: the path names an existing regular file.
bool names_regular_file(const std::string& path);

}  // namespace orv
