#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pkcs11/pkcs11_diagnostics.h"
#include "fake_module.h"

namespace korvessa::test {

// Opens the fake module (the same mapping Pkcs11Library will get from
// dlopen), resets its state and captures the "[PKCS11]" lines.
class FakeModuleTest : public ::testing::Test {
protected:
    static constexpr const char* kModule = KORVESSA_FAKE_MODULE;

    void SetUp() override {
        m_handle = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        auto* get = reinterpret_cast<fake::State* (*)()>(dlsym(m_handle, "fake_state"));
        ASSERT_NE(get, nullptr);
        fake = get();
        *fake = fake::State{};
        m_previousSink = pkcs11::setDiagnosticSink([this](const std::string& line) { lines.push_back(line); });
    }

    void TearDown() override {
        pkcs11::setDiagnosticSink(std::move(m_previousSink));
        if (m_handle != nullptr) dlclose(m_handle);
    }

    bool logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static fake::Bytes bytes(std::initializer_list<std::uint8_t> b) { return fake::Bytes(b); }

    fake::State* fake = nullptr;
    std::vector<std::string> lines;

private:
    void* m_handle = nullptr;
    pkcs11::DiagnosticSink m_previousSink;
};

}  // namespace korvessa::test
