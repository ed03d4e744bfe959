/*
 * Drives one signing request from the sign form to the provider and back. Each setter copies the
 * current state, edits the copy and publishes it through _setState, which emits stateChanged.
 * signDocument bumps the job counter, publishes loading progress, builds the request from the form
 * and the settings, and hands the provider call to the token runner. The reply logs every outcome
 * but changes the form only when its job number is still the newest.
 */
#include "app/signing_notifier.h"

#include "core/base/uuid.h"
#include "core/providers/signing_levels.h"

namespace korvessa {

SigningNotifier::SigningNotifier(NotifierContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)) {}

void SigningNotifier::_setState(SigningState next) {
    m_state = std::move(next);
    emit stateChanged();
}

void SigningNotifier::setFile(const std::string& path, const std::string& name) {
    SigningState next = m_state;
    next.selectedFilePath = path;
    next.selectedFileName = name;
    // A new file clears the previous result and error, so neither is shown against it.
    next.result.reset();
    next.error.reset();
    _setState(std::move(next));
}

std::span<const SignatureLevel> SigningNotifier::availableLevels() const {
    return signableLevels(m_state.signatureType);
}

void SigningNotifier::setSignatureType(SignatureType type) {
    SigningState next = m_state;
    next.signatureType = type;
    next.signatureLevel = nearestSignableLevel(type, m_state.signatureLevel);
    next.error.reset();
    _setState(std::move(next));
}

void SigningNotifier::setSignatureLevel(SignatureLevel level) {
    SigningState next = m_state;
    next.signatureLevel = nearestSignableLevel(m_state.signatureType, level);
    next.error.reset();
    _setState(std::move(next));
}

void SigningNotifier::reset() {
    // A job still running finishes unseen: its number is no longer the newest.
    ++m_job;
    _setState(SigningState{});
}

void SigningNotifier::signDocument(CertificateInfo certificate, SecureBuffer pin,
                                   std::optional<std::string> reason) {
    // Without a file the call only records an error and a warning log; no job number is taken, so
    // a job already running still reports.
    if (!m_state.selectedFilePath) {
        SigningState next = m_state;
        next.error = "No file selected";
        _setState(std::move(next));
        m_context.addLog(LogLevel::warning, "signing", "Sign attempted with no file selected");
        return;
    }
    // Taken before any work, so any earlier job's reply now fails the job check.
    const std::uint64_t job = ++m_job;
    SigningState next = m_state;
    next.isLoading = true;
    next.error.reset();
    next.result.reset();
    next.progress = 0.1;
    _setState(std::move(next));

    // With no settings source, the defaults supply the hash algorithm and the PAdES profile.
    const AppSettings settings = m_context.settings ? m_context.settings() : AppSettings{};
    SigningRequest request;
    request.id = uuidV4();
    // Read from m_state after the loading publish, which copied the form fields unchanged.
    request.filePath = *m_state.selectedFilePath;
    request.fileName = m_state.selectedFileName.value_or("unknown");
    request.certificate = certificate;
    request.signatureType = m_state.signatureType;
    request.signatureLevel = m_state.signatureLevel;
    request.hashAlgorithm = settings.defaultHashAlgorithm;
    request.padesProfile = settings.padesProfile;
    if (reason && !reason->empty()) request.reason = std::move(reason);

    m_context.addLog(LogLevel::info, "signing", "Signing started: " + request.fileName,
                     "type=" + std::string(name(request.signatureType)) + " level=" +
                         std::string(code(request.signatureLevel)) + " cert=" + certificate.subjectCN());
    next = m_state;
    next.progress = 0.3;
    _setState(std::move(next));

    m_context.runner->runToken(
        this,
        [context = m_context, request, pin = std::move(pin)]() mutable {
            Result<SigningResult> result = callProvider<SigningResult>(context, [&](ServiceSet& s) {
                return s.signer->sign(request, pin);
            });
            pin.wipe();
            return result;
        },
        [this, job, request](Result<SigningResult> result) {
            // Logging comes before the job check, so superseded or reset jobs still leave a log
            // line.
            if (result.isFailure())
                m_context.addLog(LogLevel::error, "signing", "Signing failed: " + request.fileName,
                                 result.exception().message());
            else
                m_context.addLog(LogLevel::info, "signing", "Document signed successfully: " + request.fileName,
                                 "output=" + result.value().outputPath);
            if (job != m_job) return;
            // The form moved on while the token signed: the outcome is
            // logged but not shown against another file or format.
            const bool current = m_state.selectedFilePath == request.filePath &&
                                 m_state.signatureType == request.signatureType &&
                                 m_state.signatureLevel == request.signatureLevel;
            // Progress 0.9 is published as its own state before the final one.
            SigningState next = m_state;
            next.progress = 0.9;
            _setState(next);
            next.isLoading = false;
            if (result.isFailure()) {
                const std::string message = result.exception().message();
                next.progress = 0.0;
                // A stale form gets progress 0 and no error; for example, switching to another
                // file mid-sign ends with isLoading false and nothing shown.
                if (current) next.error = message;
                _setState(std::move(next));
                return;
            }
            next.progress = current ? 1.0 : 0.0;
            if (current) next.result = result.value();
            _setState(std::move(next));
        });
}

}  // namespace korvessa
