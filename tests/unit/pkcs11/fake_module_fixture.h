#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pkcs11/pkcs11_diagnostics.h"
#include "fake_module.h"

namespace korvessa::test {

// Opens the fake module (the same mapping Pkcs11Library will get from
// dlopen), resets its state and captures the "[PKCS11]" lines given to sink().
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
    }

    void TearDown() override {
        if (m_handle != nullptr) dlclose(m_handle);
    }

    bool logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Where the library and providers under test send their "[PKCS11]" lines.
    pkcs11::DiagnosticSink sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }

    static fake::Bytes bytes(std::initializer_list<std::uint8_t> b) { return fake::Bytes(b); }

    fake::State* fake = nullptr;
    std::vector<std::string> lines;

private:
    void* m_handle = nullptr;
};

}  // namespace korvessa::test
