#include "core/pkcs11/pkcs11_diagnostics.h"

#include <cstdio>
#include <mutex>

namespace korvessa::pkcs11 {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

DiagnosticSink& sink() {
    static DiagnosticSink s;
    return s;
}

}  // namespace

void diagnostic(const std::string& text) {
    const std::string line = "[PKCS11] " + text;
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

DiagnosticSink setDiagnosticSink(DiagnosticSink next) {
    std::lock_guard lock(sinkMutex());
    DiagnosticSink previous = std::move(sink());
    sink() = std::move(next);
    return previous;
}

}  // namespace korvessa::pkcs11
