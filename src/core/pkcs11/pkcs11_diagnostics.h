#pragma once

#include <functional>
#include <string>

namespace korvessa::pkcs11 {

// Token-layer diagnostics: "[PKCS11] " + text, one line, for a developer's
// console (the window also keeps them in its log at debug level); callers
// keep secrets (the PIN) out of them. Where the lines go belongs to whoever
// builds the token layer (the composition root, a test): an empty sink means
// stderr.
using DiagnosticSink = std::function<void(const std::string& line)>;
void diagnostic(const DiagnosticSink& sink, const std::string& text);

}  // namespace korvessa::pkcs11
