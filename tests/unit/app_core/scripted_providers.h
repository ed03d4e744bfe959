#pragma once

// Providers whose answers and timing the notifier tests set: each call can
// be held at a gate until the test opens it, so that a scan, read, signing
// or verification finishes after another one that was asked for later.

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/notifier_context.h"
#include "core/store/file_log_repository.h"

namespace korvessa::test {

// The test binary's one application object.
inline QCoreApplication& coreApp() {
    static int argc = 1;
    static char name[] = "app_core_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop until `done` or 10 s; false on time-out.
inline bool spinUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets queued results arrive for a moment.
inline void settle(int ms = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A gate calls wait on until the test opens it; `waiting` tells the test
// that a call has arrived.
class Gate {
public:
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_cv.wait(lock, [&] { return m_open; });
        --m_waiting;
    }
    int waiting() const {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = true;
    int m_waiting = 0;
};

inline TokenInfo token(const std::string& id, const std::string& serial, std::uint64_t slot = 0) {
    TokenInfo t;
    t.id = id;
    t.label = "Card " + id;
    t.manufacturer = "Maker";
    t.model = "Model";
    t.serialNumber = serial;
    t.slotIndex = slot;
    t.isHardware = true;
    return t;
}

inline CertificateInfo certificate(const std::string& tokenId, const std::string& id, const std::string& cn) {
    CertificateInfo c;
    c.id = id;
    c.tokenId = tokenId;
    c.subject = "CN=" + cn;
    c.issuer = "CN=Test CA";
    c.serialNumber = "0A";
    return c;
}

// Answers the list it holds now; each answer of `answers` (in turn, before
// the list) lets one call answer something else.
class ScriptedTokens : public TokenProvider {
public:
    Result<std::vector<TokenInfo>> getAvailableTokens() override {
        ++enumerations;
        gate.pass();
        std::lock_guard lock(mutex);
        if (failure) return TokenException(*failure);
        return Success<std::vector<TokenInfo>>{list};
    }
    Result<> login(const std::string& tokenId, const SecureBuffer& pin) override {
        std::lock_guard lock(mutex);
        logins.push_back(tokenId + ":" + std::string(pin.view()));
        if (pin.view() != "1234") return PinException("Incorrect PIN");
        return Result<>::ok();
    }
    Result<> logout(const std::string& tokenId) override {
        std::lock_guard lock(mutex);
        logouts.push_back(tokenId);
        if (logoutFailure) return CryptoException(*logoutFailure);
        return Result<>::ok();
    }
    void set(std::vector<TokenInfo> tokens) {
        std::lock_guard lock(mutex);
        list = std::move(tokens);
        failure.reset();
    }

    std::mutex mutex;
    std::vector<TokenInfo> list;
    std::optional<std::string> failure;
    std::optional<std::string> logoutFailure;
    std::vector<std::string> logins;
    std::vector<std::string> logouts;
    std::atomic<int> enumerations{0};
    Gate gate;
};

// Certificates by token id; a read of `holdTokenId` waits at the gate.
class ScriptedCertificates : public CertificateProvider {
public:
    Result<std::vector<CertificateInfo>> getCertificates(const std::string& tokenId) override {
        if (tokenId == holdTokenId) gate.pass();
        std::lock_guard lock(mutex);
        return Success<std::vector<CertificateInfo>>{byToken[tokenId]};
    }
    std::mutex mutex;
    std::map<std::string, std::vector<CertificateInfo>> byToken;
    std::string holdTokenId;
    Gate gate;
};

// Signs by naming the output after the input; a signature of `holdPath`
// waits at the gate.
class ScriptedSigner : public SigningProvider {
public:
    Result<SigningResult> sign(const SigningRequest& request, const SecureBuffer& pin) override {
        if (request.filePath == holdPath) gate.pass();
        std::lock_guard lock(mutex);
        requests.push_back(request);
        pins.push_back(std::string(pin.view()));
        if (pin.view() != "1234") return PinException("Incorrect PIN");
        return Success<SigningResult>{{true, request.filePath + ".p7s", std::nullopt}};
    }
    Result<VerificationResult> verify(const VerificationRequest&) override {
        return AppException("not used");
    }
    std::mutex mutex;
    std::vector<SigningRequest> requests;
    std::vector<std::string> pins;
    std::string holdPath;
    Gate gate;
};

// A verdict whose message names the file verified; `holdPath` waits.
class ScriptedVerifier : public VerificationProvider {
public:
    Result<VerificationResult> verify(const VerificationRequest& request) override {
        if (request.filePath == holdPath) gate.pass();
        std::lock_guard lock(mutex);
        requests.push_back(request);
        VerificationResult r;
        r.status = status;
        r.message = request.filePath;
        return Success<VerificationResult>{r};
    }
    std::mutex mutex;
    std::vector<VerificationRequest> requests;
    VerificationStatus status = VerificationStatus::valid;
    std::string holdPath;
    Gate gate;
};

// A context over the scripted providers, an in-memory log and a runner.
struct ScriptedContext {
    std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
    std::shared_ptr<ScriptedCertificates> certificates = std::make_shared<ScriptedCertificates>();
    std::shared_ptr<ScriptedSigner> signer = std::make_shared<ScriptedSigner>();
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    std::shared_ptr<FileLogRepository> logs =
        std::make_shared<FileLogRepository>([]() -> std::string { throw std::runtime_error("memory only"); });
    std::atomic<int> hardResets{0};
    AppSettings settings;
    TaskRunner runner{2};

    NotifierContext context() {
        coreApp();
        NotifierContext c;
        c.services = [this]() -> std::optional<ServiceSet> {
            ServiceSet s;
            s.tokens = tokens;
            s.certificates = certificates;
            s.signer = signer;
            s.verifier = verifier;
            return s;
        };
        c.hardResetPkcs11 = [this] { ++hardResets; };
        c.settings = [this] { return settings; };
        c.runner = &runner;
        c.log = std::make_shared<LogNotifier>(std::static_pointer_cast<LogRepository>(logs));
        return c;
    }

    // The messages logged with `source`, oldest first.
    std::vector<std::string> logged(const std::string& source) const {
        std::vector<std::string> out;
        for (const auto& e : logs->getEntries())
            if (e.source == source) out.insert(out.begin(), e.message);
        return out;
    }
    int count(const std::string& source, const std::string& message) const {
        int n = 0;
        for (const auto& m : logged(source)) n += m == message ? 1 : 0;
        return n;
    }
    std::optional<LogLevel> levelOf(const std::string& message) const {
        for (const auto& e : logs->getEntries())
            if (e.message == message) return e.level;
        return std::nullopt;
    }
};

}  // namespace korvessa::test
