// The process's run function: start-up, then the event loop.
#pragma once

namespace orv {

// Called once by main on the main thread; returns the exit status when the
// event loop has ended (after the last window closed), or at once in a
// second launch that handed its documents to the running program.
int run_application(int argc, char** argv);

}  // namespace orv
