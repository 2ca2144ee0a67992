#include <cstring>
#include <string>
#include <vector>

#include "main/app_config.h"
#include "main/launch_files.h"
#include "main/run_application.h"
#include "platform/launcher.h"

// A launch while the program runs hands its documents over and ends
// without loading the window program; otherwise this process becomes it.
int main(int argc, char** argv) {
  orv::platform::prepare_process();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], orv::AUTOMATION_FLAG) == 0) return orv::platform::run_window_program(argc, argv);
    args.emplace_back(argv[i]);
  }
  if (orv::platform::hand_over_to_running_instance(orv::APP_IDENTIFIER, orv::collect_launch_files(args))) return 0;
  return orv::platform::run_window_program(argc, argv);
}
