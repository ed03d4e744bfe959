#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::update {

// Starts `program` with `arguments` (no shell) in a session of its own,
// with standard input and output on /dev/null and none of this process's
// other descriptors (a listening socket of ours must not outlive us in the
// child), so that it keeps running after the application has quit. Returns
// once the program has been executed; throws std::runtime_error when it
// could not be (the reason from exec).
void startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The first executable `name` on PATH, or nullopt.
std::optional<std::filesystem::path> findProgram(const std::string& name);

}  // namespace korvessa::update
