// The process's run function: start-up, then the event loop.
#pragma once

namespace orv {

// Ours, for WebKitWebDriver, never a document: the driver starts the
// program itself, so such a launch never hands over.
inline constexpr const char* AUTOMATION_FLAG = "--automation";

// Called once by main on the main thread; returns the exit status when the
// event loop has ended (after the last window closed), or at once in a
// second launch that handed its documents to the running program.
int run_application(int argc, char** argv);

}  // namespace orv

// The window program's entry, the one symbol its library exports.
extern "C" int orvantile_run_application(int argc, char** argv);
