#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/secure_buffer.h"
#include "core/domain/models.h"

namespace korvessa {

// The six interfaces through which the application reaches tokens,
// certificates, signing, verification, settings and logs. Operations are
// synchronous: the Qt layer runs them on its worker threads. None throws for
// an expected failure; it answers a Failure. A PIN travels as a SecureBuffer
// the caller owns and wipes; no implementation keeps a copy of it.

class TokenProvider {
public:
    virtual ~TokenProvider() = default;
    virtual Result<std::vector<TokenInfo>> getAvailableTokens() = 0;
    virtual Result<> login(const std::string& tokenId, const SecureBuffer& pin) = 0;
    virtual Result<> logout(const std::string& tokenId) = 0;
    // A login in which the token really checks `pin`, even while this
    // application holds a logged-in session of it (where a plain login
    // succeeds whatever PIN is sent). The bridge signs through this.
    virtual Result<> loginCheckingPin(const std::string& tokenId, const SecureBuffer& pin) {
        (void)logout(tokenId);
        return login(tokenId, pin);
    }
};

class CertificateProvider {
public:
    virtual ~CertificateProvider() = default;
    virtual Result<std::vector<CertificateInfo>> getCertificates(const std::string& tokenId) = 0;
};

class SigningProvider {
public:
    virtual ~SigningProvider() = default;
    virtual Result<SigningResult> sign(const SigningRequest& request, const SecureBuffer& pin) = 0;
    virtual Result<VerificationResult> verify(const VerificationRequest& request) = 0;
    // The file `sign` will write for the request, where it can be known
    // beforehand (not a fresh unique name), so that a caller can check it
    // before the PIN is asked.
    virtual std::optional<std::string> plannedOutputPath(const SigningRequest& request) const {
        return request.outputPath;
    }
};

class VerificationProvider {
public:
    virtual ~VerificationProvider() = default;
    virtual Result<VerificationResult> verify(const VerificationRequest& request) = 0;
};

class LogRepository {
public:
    virtual ~LogRepository() = default;
    virtual void log(LogLevel level, const std::string& source, const std::string& message,
                     const std::optional<std::string>& details = std::nullopt) = 0;
    // Entries whose level is at least `minimum` (all when absent), newest first.
    virtual std::vector<LogEntry> getEntries(std::optional<LogLevel> minimum = std::nullopt) const = 0;
    virtual void clear() = 0;
};

// SettingsRepository lives with AppSettings in core/store/app_settings.h.

}  // namespace korvessa
