/*
 * Tests how the service container builds and rebuilds its services as settings change, over a fake
 * Cryptoki module loaded with dlopen. Each test resets the module's shared state and gives it one
 * slot. It then builds the container over in-memory settings, with mock delays and diagnostics
 * turned off. The module's initialize and finalize counters show whether a provider loaded the
 * module afresh or kept it. Pointer comparisons between two ServiceSets show which services were
 * rebuilt.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/providers/real_verification_provider.h"
#include "core/services/service_container.h"
#include "fake_module.h"

namespace korvessa {
namespace {

// Keeps settings in memory only: load returns the last saved value, and save never fails.
class MemoryRepository : public SettingsRepository {
public:
    Result<AppSettings> load() override { return Success<AppSettings>{stored}; }
    Result<> save(const AppSettings& s) override {
        stored = s;
        return Success<void>{};
    }
    AppSettings stored;
};

// The container over the fake Cryptoki module, whose C_Initialize count
// tells when a module was loaded afresh.
class ServiceContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_handle = dlopen(KORVESSA_FAKE_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        // The exported fake_state function is looked up by name and called to reach the module's
        // state.
        fake = reinterpret_cast<fake::State* (*)()>(dlsym(m_handle, "fake_state"))();
        *fake = fake::State{};
        fake->slots = {{1, "Token One"}};
        settings = std::make_shared<SettingsState>(std::make_shared<MemoryRepository>(), nullptr);
        // Settings are loaded before the container is built, so the container starts from a loaded
        // state.
        settings->loadIfNeeded();
        ServiceOptions options;
        options.mockDelays.enabled = false;
        options.diagnostics = [](const std::string&) {};
        container = std::make_unique<ServiceContainer>(settings, options);
    }
    void TearDown() override {
        // The container is destroyed first, so no provider still uses the module when its handle
        // is closed.
        container.reset();
        if (m_handle != nullptr) dlclose(m_handle);
    }
    // Points the driver path at the fake module. A path set while in mock mode also switches the
    // provider type to native, as the settings tests show.
    void useNative() { settings->setPkcs11LibraryPath(KORVESSA_FAKE_MODULE); }

    fake::State* fake = nullptr;
    std::shared_ptr<SettingsState> settings;
    std::unique_ptr<ServiceContainer> container;

private:
    void* m_handle = nullptr;
};

TEST_F(ServiceContainerTest, NativeModeSharesOneProviderForTokensCertificatesAndSigning) {
    useNative();
    const ServiceSet set = container->services();
    ASSERT_NE(set.pkcs11, nullptr);
    // The token and certificate roles are the very same object as the PKCS#11 provider, so a login
    // through tokens shows up in getSession.
    EXPECT_EQ(set.tokens.get(), static_cast<TokenProvider*>(set.pkcs11.get()));
    EXPECT_EQ(set.certificates.get(), static_cast<CertificateProvider*>(set.pkcs11.get()));
    ASSERT_TRUE(set.tokens->login("slot-1", SecureBuffer("1234")).isSuccess());
    EXPECT_TRUE(set.pkcs11->getSession(1)->loggedIn);
}

TEST_F(ServiceContainerTest, UnrelatedChangeKeepsTheLoginAPathChangeDoesNot) {
    useNative();
    const ServiceSet first = container->services();
    ASSERT_TRUE(first.tokens->login("slot-1", SecureBuffer("1234")).isSuccess());

    // This change leaves the driver path alone. The provider and its login are kept, the signer is
    // rebuilt, and the verifier stays the same.
    settings->update(settings->state().copyWith({.minimizeToTray = false}));
    const ServiceSet second = container->services();
    EXPECT_EQ(second.pkcs11, first.pkcs11);
    EXPECT_NE(second.signer, first.signer);  // rebuilt with the settings
    EXPECT_EQ(second.verifier, first.verifier);

    const std::filesystem::path module = KORVESSA_FAKE_MODULE;
    // The same file named through a ./ segment still counts as a changed path, so the provider is
    // replaced.
    settings->setPkcs11LibraryPath((module.parent_path() / "." / module.filename()).string());
    const ServiceSet third = container->services();
    EXPECT_NE(third.pkcs11, first.pkcs11);
    // The replaced provider stays usable for a job that still holds it.
    EXPECT_TRUE(first.tokens->getAvailableTokens().isSuccess());
}

TEST_F(ServiceContainerTest, SwitchingToMockAndBackKeepsTheModuleLoaded) {
    useNative();
    ASSERT_TRUE(container->services().tokens->getAvailableTokens().isSuccess());
    // Mock mode has no PKCS#11 provider, and its tokens are not hardware.
    settings->setProviderType(ProviderType::mock);
    const ServiceSet mock = container->services();
    EXPECT_EQ(mock.pkcs11, nullptr);
    const auto tokens = mock.tokens->getAvailableTokens();
    ASSERT_TRUE(tokens.isSuccess());
    EXPECT_FALSE(tokens.value().front().isHardware);
    EXPECT_NE(container->services().tokens, nullptr);
    // Asking twice with no settings change in between returns the same token service.
    EXPECT_EQ(container->services().tokens, mock.tokens);  // no change, no rebuild

    settings->setProviderType(ProviderType::native);
    ASSERT_TRUE(container->services().tokens->getAvailableTokens().isSuccess());
    // Back in native mode, the module was initialised once and never finalised, so the detour
    // through mock mode kept it loaded.
    EXPECT_EQ(fake->initializeCalls, 1);
    EXPECT_EQ(fake->finalizeCalls, 0);
}

TEST_F(ServiceContainerTest, HardResetLoadsTheModuleAgainAndForgetsTheLogin) {
    useNative();
    const ServiceSet before = container->services();
    ASSERT_TRUE(before.tokens->login("slot-1", SecureBuffer("1234")).isSuccess());
    // The reset finalises the module at once. The next services() call builds a new provider that
    // initialises the module a second time, and the old session with its login is gone.
    container->hardResetPkcs11();
    EXPECT_EQ(fake->finalizeCalls, 1);
    const ServiceSet after = container->services();
    EXPECT_NE(after.pkcs11, before.pkcs11);
    ASSERT_TRUE(after.tokens->getAvailableTokens().isSuccess());
    EXPECT_EQ(fake->initializeCalls, 2);
    EXPECT_EQ(after.pkcs11->getSession(1), nullptr);
}

TEST(BuildServices, MockModeStillVerifiesWithTheRealVerifierAndItsOwnAnchors) {
    ServiceOptions options;
    // An anchor folder that does not exist gives an empty anchor list.
    options.trustedOverride = "/nonexistent/anchors";
    const ServiceSet a = buildServices(AppSettings{}, options);
    EXPECT_EQ(a.pkcs11, nullptr);
    ASSERT_NE(a.verifier, nullptr);
    EXPECT_NE(dynamic_cast<const RealVerificationProvider*>(a.verifier.get()), nullptr);
    EXPECT_TRUE(a.anchors->certificates().empty());
    // Two roots built apart share nothing.
    const ServiceSet b = buildServices(AppSettings{}, options);
    // Each build makes its own modules and anchors objects.
    EXPECT_NE(a.modules, b.modules);
    EXPECT_NE(a.anchors, b.anchors);
}

}  // namespace
}  // namespace korvessa
