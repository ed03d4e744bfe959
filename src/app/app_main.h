#pragma once

namespace korvessa {

// The app library's entry point; the runner hands it the process arguments
// and returns its exit code.
int appMain(int argc, char** argv);

}  // namespace korvessa
