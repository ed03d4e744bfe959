#pragma once

#include <iosfwd>

#include "cli/cli_app.h"

namespace korvessa::cli {

// The context of the installed tool: the shared settings store of the window,
// the real providers, the terminal for secrets.
Context defaultContext(std::ostream& out, std::ostream& err);

}  // namespace korvessa::cli
