/*
 * Turns one VerificationResult into a column of widgets: a tinted verdict row, the three check
 * rows, the signer's certificate and signing time, a numbered list for PDFs with several
 * signatures, the certificate chain, and finally errors and warnings. setResult keeps its own copy
 * and rebuilds; a language change rebuilds too, because every fixed text is fetched from
 * AppStrings while building. _build first deletes every layout item and direct child widget, so
 * the card only ever holds the current content. The test accessors read label texts back by object
 * name from whatever the last build made.
 */
#include "ui/screens/verification_result_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/components/badge.h"
#include "ui/components/info_row.h"
#include "ui/components/plain_label.h"
#include "ui/components/section_header.h"
#include "ui/screens/certificate_text.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// The tint for a status: valid uses kSuccess and indeterminate uses kWarning. Invalid and error
// fall through to the return after the switch, so they use kError, as does any value outside the
// enum.
QColor statusColour(VerificationStatus s) {
    switch (s) {
        case VerificationStatus::valid: return AppTheme::kSuccess;
        case VerificationStatus::indeterminate: return AppTheme::kWarning;
        case VerificationStatus::invalid:
        case VerificationStatus::error: break;
    }
    return AppTheme::kError;
}

// Same fall-through pattern as statusColour: error, and any value outside the enum, get the
// "error" icon.
QString statusIcon(VerificationStatus s) {
    switch (s) {
        case VerificationStatus::valid: return QStringLiteral("verified_user");
        case VerificationStatus::invalid: return QStringLiteral("cancel");
        case VerificationStatus::indeterminate: return QStringLiteral("help");
        case VerificationStatus::error: break;
    }
    return QStringLiteral("error");
}

// A label showing the themed icon as a square pixmap of `size` pixels. The fixed size keeps the
// layout from stretching it, so 32 gives a 32×32 label.
QLabel* icon(const QString& name, const QColor& colour, int size, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(Icons::get(name, colour).pixmap(QSize(size, size)));
    l->setFixedSize(size, size);
    return l;
}

// A one-pixel rule in the outline colour at 60% opacity, placed before the certificate, signature
// list, chain and error sections.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::rgba(AppTheme::kOutline, 0.6)));
    return line;
}

}  // namespace

// Nothing is built here. The card stays empty until setResult, or until a language change builds
// it from the default-constructed m_result.
VerificationResultCard::VerificationResultCard(QWidget* parent) : QFrame(parent), m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("verificationResult"));
    m_column->setContentsMargins(18, 16, 18, 16);
    m_column->setSpacing(10);
}

// Every call rebuilds the whole card, even when the result equals the previous one.
void VerificationResultCard::setResult(const VerificationResult& result) {
    m_result = result;
    _build();
}

// Rebuilding is the only way to re-translate, because no text is kept apart from the widgets. The
// event still goes on to QFrame.
void VerificationResultCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _build();
    QFrame::changeEvent(event);
}

void VerificationResultCard::_build() {
    // Everything is made anew: the card's children are its content only.
    while (QLayoutItem* item = m_column->takeAt(0)) delete item;
    // Taking items out of the layout does not delete their widgets. Every widget below is created
    // with this card as parent, so deleting the direct children removes them. Without this step
    // the old labels would stay on the card as stray children, and the findChildren-based
    // accessors would return them as well.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // Strings are fetched once per build for the current language.
    const AppStrings s = AppStrings::of();
    const VerificationResult& r = m_result;
    // One colour drives the frame, the verdict and its icon: an 8% background and a 40% border.
    const QColor colour = statusColour(r.status);
    // The object-name selector confines the style to the card itself. Without it, the QFrame rule
    // would also tint the dividers and chain connectors, which are QFrames too.
    setStyleSheet(QStringLiteral("QFrame#verificationResult { background: %1; border: 1px solid %2;"
                                 " border-radius: 16px; }")
                      .arg(AppTheme::rgba(colour, 0.08), AppTheme::rgba(colour, 0.4)));

    // The verdict: the value name, the same in every language.
    auto* verdictRow = new QHBoxLayout;
    verdictRow->setSpacing(12);
    verdictRow->addWidget(icon(statusIcon(r.status), colour, 32, this), 0, Qt::AlignTop);
    auto* verdictTexts = new QVBoxLayout;
    // The enum's own name, upper-cased. A valid status therefore reads "VALID", whatever the
    // language.
    auto* verdict = new PlainLabel(QString::fromLatin1(name(r.status).data()).toUpper(), this);
    verdict->setObjectName(QStringLiteral("verdict"));
    verdict->setStyleSheet(QStringLiteral("color: %1; font-size: 18pt; font-weight: 800;").arg(colour.name()));
    auto* message = new PlainLabel(QString::fromStdString(r.message), this);
    message->setWordWrap(true);
    message->selectable();
    verdictTexts->addWidget(verdict);
    verdictTexts->addWidget(message);
    // Stretch 1 gives the text column all the width left beside the 32-pixel icon, so long
    // messages wrap instead of widening the card.
    verdictRow->addLayout(verdictTexts, 1);
    m_column->addLayout(verdictRow);

    // The checks; a missing timestamp is optional, so it reads "No" in grey.
    struct Check {
        QString label;
        bool ok;
        bool optional;
    };
    // One row per check, in this fixed order. Only the timestamp check is optional.
    const Check checks[] = {{s.checkSignatureIntegrity(), r.isSignatureValid, false},
                            {s.checkCertificateTrusted(), r.isCertificateTrusted, false},
                            {s.checkTimestamped(), r.isTimestamped, true}};
    for (const Check& c : checks) {
        auto* row = new QHBoxLayout;
        // Three outcomes. A passed check is kSuccess with okShort. A failed required check is
        // kError with failShort. A failed optional one is kMuted with noShort. For example, no
        // timestamp (ok false, optional true) gives a grey cross and the "No" word.
        const QColor tint = c.ok ? AppTheme::kSuccess : c.optional ? AppTheme::kMuted : AppTheme::kError;
        row->addWidget(icon(c.ok ? QStringLiteral("check_circle") : QStringLiteral("cancel"), tint, 18, this));
        row->addWidget(new PlainLabel(c.label, this), 1);
        auto* word = new PlainLabel(c.ok ? s.okShort() : c.optional ? s.noShort() : s.failShort(), this);
        word->setObjectName(QStringLiteral("checkWord"));
        word->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(tint.name()));
        row->addWidget(word);
        m_column->addLayout(row);
    }

    // The certificate section is added only when the result carries a signer certificate.
    if (r.signerCertificate) {
        const CertificateInfo& c = *r.signerCertificate;
        m_column->addWidget(divider(this));
        m_column->addWidget(new SectionHeader(s.signerCertificateHeader(), this));
        // Validity dates use day precision; the signing time below adds hours, minutes and
        // seconds.
        const QString day = QStringLiteral("dd MMM yyyy");
        m_column->addWidget(new InfoRow(s.certSubject(), QString::fromStdString(c.subject), false, this));
        m_column->addWidget(new InfoRow(s.certIssuer(), QString::fromStdString(c.issuer), false, this));
        m_column->addWidget(new InfoRow(s.verifySerial(), QString::fromStdString(c.serialNumber), true, this));
        m_column->addWidget(new InfoRow(s.verifyValid(),
                                        CertificateText::date(c.notBefore, day) + QStringLiteral(" → ") +
                                            CertificateText::date(c.notAfter, day),
                                        false, this));
        m_column->addWidget(new InfoRow(s.certAlgorithm(), CertificateText::algorithm(c), false, this));
        // Key usage gets a row only when the certificate lists at least one usage.
        if (!c.keyUsage.empty())
            m_column->addWidget(new InfoRow(s.certKeyUsage(), CertificateText::keyUsage(c), false, this));
        m_column->addWidget(new InfoRow(s.certThumbprint(), QString::fromStdString(c.thumbprint), true, this));
    }
    // The signing time is independent of the certificate, so it can appear without the section
    // above.
    if (r.signingTime)
        m_column->addWidget(new InfoRow(s.signingTimeLabel(),
                                        CertificateText::date(*r.signingTime, QStringLiteral("dd MMM yyyy HH:mm:ss")),
                                        false, this));

    // A PDF signed more than once (or timestamped): every signature in file
    // order, with the revision it covers and what came after it.
    if (r.signatures.size() > 1) {
        // With one signature or none this whole list is skipped; the top verdict already stands
        // for that one signature.
        m_column->addWidget(divider(this));
        m_column->addWidget(new SectionHeader(s.pdfSignaturesHeader(), this));
        for (std::size_t i = 0; i < r.signatures.size(); ++i) {
            const SignatureEntry& e = r.signatures[i];
            const QColor tint = statusColour(e.status);
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            row->addWidget(icon(statusIcon(e.status), tint, 18, this), 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            // A document timestamp is labelled with pdfDocumentTimestamp, plus the signer in
            // parentheses when known. Any other signature shows the signer, or "?" when it is
            // unknown. For example, the second entry that is VALID reads "2. <signer> — VALID".
            const QString who = e.documentTimestamp ? s.pdfDocumentTimestamp() +
                                                          (e.signer ? QStringLiteral(" (") +
                                                                          QString::fromStdString(*e.signer) +
                                                                          QStringLiteral(")")
                                                                    : QString())
                                                    : QString::fromStdString(e.signer.value_or("?"));
            auto* title = new PlainLabel(QString::number(i + 1) + QStringLiteral(". ") + who + QStringLiteral(" — ") +
                                             QString::fromLatin1(name(e.status).data()).toUpper(),
                                         this);
            title->setObjectName(QStringLiteral("signatureLine"));
            title->setStyleSheet(QStringLiteral("font-weight: 700;"));
            title->setWordWrap(true);
            texts->addWidget(title);
            // A timestamp time takes precedence over the signer-claimed signing time when both
            // exist.
            const std::optional<DateTime> when = e.timestampTime ? e.timestampTime : e.signingTime;
            // A partial signature shows its byte counts, for example signedBytes 1200 of fileBytes
            // 1500, and then names what was appended after it.
            QString coverage = e.coversWholeDocument()
                                   ? s.pdfCoversWhole()
                                   : s.pdfCoversPart(QString::number(e.signedBytes), QString::number(e.fileBytes));
            if (!e.coversWholeDocument()) {
                // The modification code picks the text: "ltaUpdates", "formFilling" and
                // "annotations" each have their own string. Any other value, including an empty
                // one, falls to pdfAfterOther.
                const QString after = e.modification == "ltaUpdates"    ? s.pdfAfterLongTerm()
                                      : e.modification == "formFilling" ? s.pdfAfterFormFilling()
                                      : e.modification == "annotations" ? s.pdfAfterAnnotations()
                                                                        : s.pdfAfterOther();
                coverage += QStringLiteral(" · ") + after;
            }
            // The date goes in front, giving "date · coverage · after" for a partial signature.
            if (when)
                coverage = CertificateText::date(*when, QStringLiteral("dd MMM yyyy HH:mm")) + QStringLiteral(" · ") +
                           coverage;
            auto* detail = new PlainLabel(coverage, this);
            // Both the title and this detail use the signatureLine name, so signatureLines returns
            // two entries per signature: title, then coverage.
            detail->setObjectName(QStringLiteral("signatureLine"));
            detail->setProperty("muted", true);
            detail->setWordWrap(true);
            detail->setStyleSheet(QStringLiteral("font-size: 9pt;"));
            texts->addWidget(detail);
            row->addLayout(texts, 1);
            m_column->addLayout(row);
        }
    }

    if (r.chain) {
        const CertificateChainInfo& chain = *r.chain;
        // The whole chain section, including its icon, header, badge and numbers, is kSuccess when
        // trusted and kWarning otherwise.
        const QColor tint = chain.isTrusted ? AppTheme::kSuccess : AppTheme::kWarning;
        m_column->addWidget(divider(this));
        auto* head = new QHBoxLayout;
        head->addWidget(icon(chain.isTrusted ? QStringLiteral("verified_user_fill") : QStringLiteral("shield"), tint,
                             18, this));
        auto* title = new SectionHeader(s.certificateChainHeader(), this);
        title->setContentsMargins(0, 0, 0, 0);
        title->setStyleSheet(QStringLiteral("color: %1;").arg(tint.name()));
        head->addWidget(title);
        // A trusted chain names its anchor, or falls back to the generic trustedAnchor text when
        // no anchor name is known. An untrusted chain shows only untrustedLabel.
        const QString badge = chain.isTrusted ? s.anchoredTo(chain.trustAnchor
                                                                 ? QString::fromStdString(*chain.trustAnchor)
                                                                 : s.trustedAnchor())
                                              : s.untrustedLabel();
        auto* anchor = new Badge(badge, tint, this);
        anchor->setObjectName(QStringLiteral("chainBadge"));
        head->addWidget(anchor);
        head->addStretch(1);
        m_column->addLayout(head);
        // The incomplete-chain note sits above the certificate rows, in the warning colour
        // whatever the trust state.
        if (!chain.isComplete) {
            auto* incomplete = new PlainLabel(s.chainIncomplete(), this);
            incomplete->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::kWarning.name()));
            m_column->addWidget(incomplete);
        }
        // Certificates are numbered from 1 in the order the chain lists them.
        for (std::size_t i = 0; i < chain.certificates.size(); ++i) {
            const CertificateInfo& c = chain.certificates[i];
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            auto* marker = new QVBoxLayout;
            marker->setSpacing(0);
            auto* number = new PlainLabel(QString::number(i + 1), this);
            number->setObjectName(QStringLiteral("chainNumber"));
            number->setFixedSize(24, 24);
            number->setAlignment(Qt::AlignCenter);
            number->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 12px; font-weight: 700;")
                                      .arg(AppTheme::rgba(tint, 0.2), tint.name()));
            marker->addWidget(number, 0, Qt::AlignHCenter);
            // A connector sits under every number except the last, so three certificates get two
            // connectors.
            if (i + 1 < chain.certificates.size()) {
                auto* connector = new QFrame(this);
                connector->setObjectName(QStringLiteral("chainConnector"));
                connector->setFixedSize(2, 14);
                connector->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::rgba(tint, 0.5)));
                marker->addWidget(connector, 0, Qt::AlignHCenter);
            }
            // The stretch holds the number and connector at the top when the name column is
            // taller.
            marker->addStretch(1);
            row->addLayout(marker);
            auto* names = new QVBoxLayout;
            names->setSpacing(1);
            auto* subject = new PlainLabel(QString::fromStdString(c.subjectCN()), this);
            subject->setStyleSheet(QStringLiteral("font-weight: 700;"));
            auto* issuer = new PlainLabel(s.issuedBy(QString::fromStdString(c.issuerCN())), this);
            issuer->setProperty("muted", true);
            issuer->setStyleSheet(QStringLiteral("font-size: 9pt;"));
            names->addWidget(subject);
            names->addWidget(issuer);
            row->addLayout(names, 1);
            m_column->addLayout(row);
        }
    }

    // Errors first: they decide the verdict; warnings only qualify it.
    const auto problems = [&](const std::vector<std::string>& lines, const QString& header, const QString& iconName,
                              const QColor& tint, const char* kind) {
        // An empty list adds nothing, not even its header.
        if (lines.empty()) return;
        auto* title = new SectionHeader(header, this);
        title->setStyleSheet(QStringLiteral("color: %1;").arg(tint.name()));
        m_column->addWidget(title);
        for (const auto& line : lines) {
            auto* row = new QHBoxLayout;
            row->addWidget(icon(iconName, tint, 16, this), 0, Qt::AlignTop);
            auto* text = new PlainLabel(QString::fromStdString(line), this);
            text->setObjectName(QStringLiteral("problemLine"));
            // The kind property separates error lines from warning lines, which share the
            // problemLine name.
            text->setProperty("kind", QString::fromLatin1(kind));
            text->setWordWrap(true);
            text->selectable();
            text->setStyleSheet(QStringLiteral("color: %1;").arg(tint.name()));
            row->addWidget(text, 1);
            m_column->addLayout(row);
        }
    };
    // Only the errors get a divider. If there are warnings but no errors, the warnings follow the
    // chain or checks with just the 6-pixel spacing.
    if (!r.errors.empty()) m_column->addWidget(divider(this));
    problems(r.errors, s.errorsHeader(), QStringLiteral("cancel"), AppTheme::kError, "error");
    if (!r.warnings.empty()) m_column->addSpacing(6);
    problems(r.warnings, s.warningsHeader(), QStringLiteral("warning"), AppTheme::kWarning, "warning");
}

namespace {

// The search is recursive over all descendants, matched by object name, and collects each label's
// text.
QStringList textsOf(const QObject* root, const QString& objectName) {
    QStringList out;
    for (const PlainLabel* l : root->findChildren<PlainLabel*>(objectName)) out << l->text();
    return out;
}

}  // namespace

// Empty before the first build. A rebuild deletes the old verdict at once, so normally only one is
// found.
QString VerificationResultCard::verdict() const {
    const QStringList v = textsOf(this, QStringLiteral("verdict"));
    return v.isEmpty() ? QString() : v.back();
}
QStringList VerificationResultCard::checkWords() const { return textsOf(this, QStringLiteral("checkWord")); }
QStringList VerificationResultCard::chainNumbers() const { return textsOf(this, QStringLiteral("chainNumber")); }
QStringList VerificationResultCard::problemLines() const { return textsOf(this, QStringLiteral("problemLine")); }
QStringList VerificationResultCard::signatureLines() const { return textsOf(this, QStringLiteral("signatureLine")); }
QStringList VerificationResultCard::sectionTitles() const { return textsOf(this, QStringLiteral("sectionHeader")); }

}  // namespace korvessa
