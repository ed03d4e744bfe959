#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/notifier_context.h"
#include "core/base/secure_buffer.h"
#include "core/domain/models.h"

namespace korvessa {

struct SigningState {
    // A signature is being made; the form and the sign button wait for it.
    bool isLoading = false;
    std::optional<std::string> selectedFilePath;
    std::optional<std::string> selectedFileName;
    SignatureType signatureType = SignatureType::cades;
    SignatureLevel signatureLevel = SignatureLevel::baseline_b;
    std::optional<SigningResult> result;
    std::optional<std::string> error;
    double progress = 0.0;
};

// One signing job at a time, from the sign screen to the signing provider.
// The signature is made on the token queue. Each job carries a number; its
// outcome is shown only if it is still the newest job and the file, format
// and level on the form are still those it signed with (the log keeps every
// outcome either way).
class SigningNotifier : public QObject {
    Q_OBJECT
public:
    explicit SigningNotifier(NotifierContext context, QObject* parent = nullptr);

    const SigningState& state() const { return m_state; }

    // The levels the chosen format can make, weakest first.
    std::span<const SignatureLevel> availableLevels() const;

    void setFile(const std::string& path, const std::string& name);
    // A level the new format cannot make falls back to its nearest one.
    void setSignatureType(SignatureType type);
    // A level the format cannot make is taken as its nearest one.
    void setSignatureLevel(SignatureLevel level);
    // `pin` is wiped once the provider is done with it. An empty `reason`
    // means none.
    void signDocument(CertificateInfo certificate, SecureBuffer pin, std::optional<std::string> reason);
    void reset();

signals:
    void stateChanged();

private:
    void _setState(SigningState next);

    const NotifierContext m_context;
    SigningState m_state;
    std::uint64_t m_job = 0;
};

}  // namespace korvessa
