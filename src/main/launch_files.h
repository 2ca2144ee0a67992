// The command-line scan of start-up.
#pragma once

#include <string>
#include <vector>

namespace orv {

// Of every argument after the program's own path, in order, keeps those
// that name an existing regular file (symbolic links followed), as
// absolute paths (`absolute_path`) in text with U+FFFD for each invalid
// UTF-8 sequence. Duplicates stay.
std::vector<std::string> collect_launch_files(const std::vector<std::string>& args);
std::vector<std::string> collect_launch_files(int argc, char** argv);

// The path from the root: a relative one joined to the working folder, the
// folder resolved by the system (links, "." and ".."), the file's own name
// kept as given, so that a document has one spelling wherever it starts.
std::string absolute_path(const std::string& path);

// The test of that scan: the path names an existing regular file.
bool names_regular_file(const std::string& path);

}  // namespace orv
