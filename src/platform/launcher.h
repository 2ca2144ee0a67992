// What the executable does before the program's window code is loaded:
// a launch into a running program needs none of GTK and WebKit, whose
// hundreds of libraries take most of a start to map and link.
#pragma once

#include <string>
#include <vector>

namespace orv::platform {

// Settles, before any library of the platform starts and before any other
// thread runs, how the process draws. Called first thing in main().
void prepare_process();

// Hands `files` (absolute paths; none: bring the program up) to the
// instance of the application `identifier` that runs on the session bus,
// and waits until it took them. False when no instance runs there (or
// there is no bus): this process has to be the program.
bool hand_over_to_running_instance(const std::string& identifier, const std::vector<std::string>& files);

// Loads the window program (liborvantile-app.so, beside the executable or
// in the library folder it was installed with) and runs it with the
// process's arguments; its exit status. A library that cannot be loaded
// ends the process with status 101.
int run_window_program(int argc, char** argv);

}  // namespace orv::platform
