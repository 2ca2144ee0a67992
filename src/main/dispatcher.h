// The page's eleven native commands.
#pragma once

#include <string>
#include <string_view>

#include "main/app_state.h"
#include "platform/host.h"

namespace orv {

// Answers the request when its name is exactly one of the eleven commands
// and returns true; returns false for any other name and answers nothing
// (the channel then rejects the call with unknown_command_text). Every
// command answers before this returns, except `open_new_window`, which
// runs as a task through Host::spawn and answers from there.
bool dispatch_command(platform::Host& host, AppState& state, platform::CommandRequest request);

// The channel's text for a name that no command has.
std::string unknown_command_text(std::string_view name);

}  // namespace orv
