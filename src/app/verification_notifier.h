#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

#include "app/notifier_context.h"
#include "core/domain/models.h"

namespace korvessa {

struct VerificationState {
    // A verification is running; the verify button waits for it.
    bool isLoading = false;
    std::optional<std::string> originalFilePath;
    std::optional<std::string> signatureFilePath;
    SignatureType signatureType = SignatureType::cades;
    std::optional<VerificationResult> result;
    std::optional<std::string> error;
};

// One verification at a time, from the verify screen to the verification
// provider, on the worker pool (it may wait on OCSP and CRL servers).
//
// The format follows the files: a chosen signature file decides it (a
// detached doc.pdf.p7s is CAdES even when the original is doc.pdf);
// otherwise the original file does. Each verification carries a number and
// its verdict is shown only while it is the newest and the files and format
// on the screen are still those it verified.
class VerificationNotifier : public QObject {
    Q_OBJECT
public:
    explicit VerificationNotifier(NotifierContext context, QObject* parent = nullptr);

    const VerificationState& state() const { return m_state; }

    void setSignatureFile(const std::string& path);
    void setOriginalFile(const std::string& path);
    void setSignatureType(SignatureType type);
    void verify();
    void reset();

    // ".pdf" PAdES, ".xml" XAdES, ".p7s" and ".sig" CAdES, in any case;
    // nullopt otherwise.
    static std::optional<SignatureType> _inferType(const std::string& path);

signals:
    void stateChanged();

private:
    void _setState(VerificationState next);
    void _setFiles(VerificationState next);

    const NotifierContext m_context;
    VerificationState m_state;
    std::uint64_t m_job = 0;
};

}  // namespace korvessa
