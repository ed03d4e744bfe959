/*
 * Keeps the verify screen's state: the chosen files, the format, and the latest verdict or error,
 * emitting stateChanged after each change. Setting either file infers the format again from the
 * file extensions and clears any old verdict. verify() sends the current selection to the
 * verification provider on the runner's worker. Each verify and each reset increments m_job. A
 * completion updates the screen only while its number is still the newest, and shows its verdict
 * or error only if the files and format are unchanged too.
 */
#include "app/verification_notifier.h"

#include <algorithm>
#include <cctype>

namespace korvessa {

VerificationNotifier::VerificationNotifier(NotifierContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)) {}

void VerificationNotifier::_setState(VerificationState next) {
    m_state = std::move(next);
    emit stateChanged();
}

// Compares lowercased suffixes, so "Doc.PDF" gives PAdES. Only the last extension counts:
// "doc.pdf.p7s" ends in ".p7s" and is CAdES.
std::optional<SignatureType> VerificationNotifier::_inferType(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto endsWith = [&](const std::string& suffix) {
        return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".pdf")) return SignatureType::pades;
    if (endsWith(".xml")) return SignatureType::xades;
    if (endsWith(".p7s") || endsWith(".sig")) return SignatureType::cades;
    return std::nullopt;
}

// Example: signature "a.xml" with original "a.pdf" gives XAdES. Signature "a.bin" with original
// "a.pdf" gives PAdES, because the signature names no format. If neither file gives a format, the
// previous type stays.
void VerificationNotifier::_setFiles(VerificationState next) {
    // The signature file names the format when it tells one; the original
    // only when there is no such signature file.
    std::optional<SignatureType> inferred;
    if (next.signatureFilePath) inferred = _inferType(*next.signatureFilePath);
    if (!inferred && next.originalFilePath) inferred = _inferType(*next.originalFilePath);
    if (inferred) next.signatureType = *inferred;
    // Any result or error belonged to the previous files, so both are cleared.
    next.result.reset();
    next.error.reset();
    _setState(std::move(next));
}

void VerificationNotifier::setSignatureFile(const std::string& path) {
    VerificationState next = m_state;
    next.signatureFilePath = path;
    _setFiles(std::move(next));
}

void VerificationNotifier::setOriginalFile(const std::string& path) {
    VerificationState next = m_state;
    next.originalFilePath = path;
    _setFiles(std::move(next));
}

// A type chosen by hand keeps the shown result. A verify already running drops its verdict at
// completion because the type no longer matches.
void VerificationNotifier::setSignatureType(SignatureType type) {
    VerificationState next = m_state;
    next.signatureType = type;
    next.error.reset();
    _setState(std::move(next));
}

void VerificationNotifier::reset() {
    // Incrementing the counter makes a running verification's completion leave the state alone, so
    // a reset screen stays empty.
    ++m_job;
    _setState(VerificationState{});
}

void VerificationNotifier::verify() {
    // At least one file is needed; otherwise no worker is started and only an error is shown.
    if (!m_state.originalFilePath && !m_state.signatureFilePath) {
        VerificationState next = m_state;
        next.error = "No file selected";
        _setState(std::move(next));
        m_context.addLog(LogLevel::warning, "verify", "Verify attempted with no file selected");
        return;
    }
    const std::uint64_t job = ++m_job;
    VerificationState next = m_state;
    next.isLoading = true;
    next.error.reset();
    next.result.reset();
    _setState(std::move(next));

    VerificationRequest request;
    // The original is the verified document whenever one is chosen. With only a signature file,
    // that file itself is passed as the document.
    request.filePath = m_state.originalFilePath ? *m_state.originalFilePath : *m_state.signatureFilePath;
    request.signatureFilePath = m_state.signatureFilePath;
    request.signatureType = m_state.signatureType;
    // The format on the screen is the one verified: it was inferred from
    // the files or chosen by hand.
    request.signatureTypeGiven = true;
    m_context.addLog(LogLevel::info, "verify", "Verification started",
                     "type=" + std::string(name(request.signatureType)) + " file=" + request.filePath);

    // Snapshots of the selection at launch, compared in the completion with what is on screen
    // then.
    const auto original = m_state.originalFilePath;
    const auto signature = m_state.signatureFilePath;
    m_context.runner->runWorker(
        this,
        [context = m_context, request] {
            // The worker works on its own copies of the context and the request, so it reads
            // nothing of the notifier while it runs.
            return callProvider<VerificationResult>(context,
                                                    [&](ServiceSet& s) { return s.verifier->verify(request); });
        },
        [this, job, original, signature, type = request.signatureType](Result<VerificationResult> result) {
            // Every verdict is logged, also one no longer shown.
            if (result.isFailure()) {
                m_context.addLog(LogLevel::error, "verify", "Verification failed", result.exception().message());
            } else {
                const VerificationResult& r = result.value();
                const LogLevel level = r.status == VerificationStatus::valid           ? LogLevel::info
                                       : r.status == VerificationStatus::indeterminate ? LogLevel::warning
                                                                                       : LogLevel::error;
                m_context.addLog(level, "verify", "Verification result: " + std::string(name(r.status)), r.message);
            }
            // A reset or a newer verify has happened since. The newer job owns isLoading, so this
            // one changes nothing.
            if (job != m_job) return;
            // Example: if another signature file was picked while this ran, isLoading is cleared
            // but no verdict is shown for the old file.
            const bool current = m_state.originalFilePath == original && m_state.signatureFilePath == signature &&
                                 m_state.signatureType == type;
            VerificationState next = m_state;
            next.isLoading = false;
            if (current) {
                if (result.isFailure())
                    next.error = result.exception().message();
                else
                    next.result = result.value();
            }
            _setState(std::move(next));
        });
}

}  // namespace korvessa
