#pragma once

#include <functional>
#include <string>

namespace korvessa::pkcs11 {

// Token-layer diagnostics: "[PKCS11] " + text, one line on stderr. They are
// for a developer's console and never reach the log store; callers keep
// secrets (the PIN) out of them.
void diagnostic(const std::string& text);

// Replaces where the lines go (tests capture them); an empty function
// restores stderr. Returns the previous sink.
using DiagnosticSink = std::function<void(const std::string& line)>;
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

}  // namespace korvessa::pkcs11
