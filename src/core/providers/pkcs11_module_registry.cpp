#include "core/providers/pkcs11_module_registry.h"

namespace korvessa {

Pkcs11ModuleRegistry::Pkcs11ModuleRegistry(pkcs11::DiagnosticSink diagnostics)
    : m_diagnostics(std::move(diagnostics)) {}

Result<std::shared_ptr<Pkcs11Library>> Pkcs11ModuleRegistry::acquire(const std::string& path) {
    std::lock_guard lock(m_mutex);
    const auto it = m_libraries.find(path);
    if (it != m_libraries.end() && it->second->isLoaded()) return Success<std::shared_ptr<Pkcs11Library>>{it->second};
    auto library = std::make_shared<Pkcs11Library>(m_diagnostics);
    auto loaded = library->load(path);
    if (loaded.isFailure()) return Failure{loaded.exception()};
    m_libraries[path] = library;
    return Success<std::shared_ptr<Pkcs11Library>>{library};
}

void Pkcs11ModuleRegistry::disposeAll() {
    std::map<std::string, std::shared_ptr<Pkcs11Library>> libraries;
    {
        std::lock_guard lock(m_mutex);
        libraries.swap(m_libraries);
    }
    for (auto& [path, library] : libraries) library->dispose();
}

}  // namespace korvessa
