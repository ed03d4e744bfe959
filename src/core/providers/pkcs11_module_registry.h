#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/result.h"
#include "core/pkcs11/pkcs11_diagnostics.h"
#include "core/pkcs11/pkcs11_library.h"

namespace korvessa {

// The PKCS#11 modules loaded by one application, by configured path. Token
// providers built one after another for the same path (a settings change
// rebuilds them) reuse the same initialised module and its logins. Owned by
// the composition root and shared with every provider it builds; nothing in
// the process is global. Safe to use from several threads.
class Pkcs11ModuleRegistry {
public:
    // `diagnostics` receives every "[PKCS11]" line of the modules and the
    // providers over them; empty: stderr.
    explicit Pkcs11ModuleRegistry(pkcs11::DiagnosticSink diagnostics = {});
    Pkcs11ModuleRegistry(const Pkcs11ModuleRegistry&) = delete;
    Pkcs11ModuleRegistry& operator=(const Pkcs11ModuleRegistry&) = delete;

    // The loaded module for `path`, loading it on first use (or again after
    // disposeAll).
    Result<std::shared_ptr<Pkcs11Library>> acquire(const std::string& path);
    // Logs out, closes the sessions and finalises every module, then forgets
    // them: the next acquire loads afresh. A provider still holding a module
    // sees it unloaded and asks again.
    void disposeAll();

    const pkcs11::DiagnosticSink& diagnostics() const { return m_diagnostics; }
    void diagnostic(const std::string& text) const { pkcs11::diagnostic(m_diagnostics, text); }

private:
    const pkcs11::DiagnosticSink m_diagnostics;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Pkcs11Library>> m_libraries;
};

}  // namespace korvessa
