#include "core/pkcs11/pkcs11_diagnostics.h"

#include <cstdio>

namespace korvessa::pkcs11 {

void diagnostic(const DiagnosticSink& sink, const std::string& text) {
    const std::string line = "[PKCS11] " + text;
    if (sink) {
        sink(line);
        return;
    }
    // One fprintf per line: stdio's stream lock keeps lines from
    // interleaving across threads.
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace korvessa::pkcs11
