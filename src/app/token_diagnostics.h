#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "core/pkcs11/pkcs11_diagnostics.h"
#include "core/store/log_state.h"

namespace korvessa {

// Where the window sends the token layer's "[PKCS11]" lines: the developer's
// console as before, and the log at debug level under "tokens", so that a
// user who exports the log for a report sends what the driver answered.
// Called on the token queue; the log is safe from any thread. The lines
// never hold the PIN (the token layer keeps it out).
inline pkcs11::DiagnosticSink tokenDiagnosticsToLog(std::weak_ptr<LogNotifier> log) {
    return [log = std::move(log)](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        if (auto target = log.lock()) target->addLog(LogLevel::debug, "tokens", line);
    };
}

}  // namespace korvessa
