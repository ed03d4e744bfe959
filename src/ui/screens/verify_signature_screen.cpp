/*
 * A form that drives a VerificationNotifier. Format chips, two file cards (through a replaceable
 * chooser or by dropping) and the verify and reset buttons all call the notifier directly. The
 * screen keeps no verification state of its own. Every stateChanged re-runs _show, which rewrites
 * paths, enabled and visible states, and the result or error card from the notifier's state.
 * _retranslate sets the fixed texts and then calls _show, both at construction and on each
 * language change.
 */
#include "ui/screens/verify_signature_screen.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/verification_notifier.h"
#include "ui/components/busy_indicator.h"
#include "ui/components/file_drop_filter.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/components/section_header.h"
#include "ui/components/status_card.h"
#include "ui/screens/choice_chip.h"
#include "ui/screens/file_card.h"
#include "ui/screens/verification_result_card.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// The chip order. Each chip's group id is indexOf of its type, so fromIndex maps a clicked id back
// to the type.
constexpr SignatureType kTypes[] = {SignatureType::pades, SignatureType::xades, SignatureType::cades};
// Only the detached-signature chooser is filtered; the document chooser passes an empty filter,
// meaning any file.
const char* const kDetachedFilter = "*.p7s *.sig *.xml *.cer *.der";

}  // namespace

VerifySignatureScreen::VerifySignatureScreen(VerificationNotifier* verification, QWidget* parent)
    : StickyPageScaffold(true, QMargins(24, 20, 24, 24), parent),
      m_verification(verification),
      m_chooseFile([](QWidget* p, const QString& filter) {
          // The default chooser returns an empty string on cancel. setFileChooser can replace it,
          // for example in tests.
          return QFileDialog::getOpenFileName(p, {}, {}, filter);
      }),
      m_reset(new QPushButton(this)),
      m_typeHeader(new SectionHeader({}, this)),
      m_types(new QButtonGroup(this)),
      m_originalHeader(new SectionHeader({}, this)),
      m_original(new FileCard(this)),
      m_detachedHeader(new SectionHeader({}, this)),
      m_detached(new FileCard(this)),
      m_verify(new QPushButton(this)),
      m_progressBox(new QWidget(this)),
      m_progressText(new PlainLabel),
      m_result(new VerificationResultCard(this)),
      m_error(new StatusCard(this)) {
    m_reset->setIcon(Icons::get(QStringLiteral("refresh")));
    header()->addAction(m_reset);
    connect(m_reset, &QPushButton::clicked, m_verification, &VerificationNotifier::reset);

    QVBoxLayout* column = body();
    column->setSpacing(8);
    column->addWidget(m_typeHeader);
    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(8);
    for (SignatureType t : kTypes) {
        // The explicit length means code(t) does not need to be terminated.
        auto* chip = new ChoiceChip(QString::fromLatin1(code(t).data(), static_cast<qsizetype>(code(t).size())), {},
                                    this);
        m_types->addButton(chip, indexOf(t));
        typeRow->addWidget(chip);
    }
    typeRow->addStretch(1);
    column->addLayout(typeRow);
    connect(m_types, &QButtonGroup::idClicked, this,
            [this](int id) { m_verification->setSignatureType(*fromIndex<SignatureType>(id)); });
    column->addSpacing(10);

    column->addWidget(m_originalHeader);
    column->addWidget(m_original);
    connect(m_original, &FileCard::clicked, this, [this] {
        const QString path = m_chooseFile(this, {});
        // An empty path means the dialog was cancelled, and the notifier is left unchanged.
        if (!path.isEmpty()) m_verification->setOriginalFile(path.toStdString());
    });
    column->addSpacing(10);
    column->addWidget(m_detachedHeader);
    column->addWidget(m_detached);
    connect(m_detached, &FileCard::clicked, this, [this] {
        const QString path = m_chooseFile(this, QString::fromLatin1(kDetachedFilter));
        if (!path.isEmpty()) m_verification->setSignatureFile(path.toStdString());
    });
    auto* drop = new FileDropFilter(this);
    // Dropped files go through dropFile, which applies the busy and extension rules.
    connect(drop, &FileDropFilter::fileDropped, this, &VerifySignatureScreen::dropFile);
    column->addSpacing(14);

    m_verify->setProperty("variant", "filled");
    m_verify->setIcon(Icons::get(QStringLiteral("verified_user"), Qt::white));
    m_verify->setFixedHeight(52);
    connect(m_verify, &QPushButton::clicked, m_verification, &VerificationNotifier::verify);
    column->addWidget(m_verify);

    auto* progressColumn = new QVBoxLayout(m_progressBox);
    progressColumn->setContentsMargins(0, 8, 0, 0);
    auto* bar = new BusyIndicator(160, m_progressBox);
    // Together with the next line this leaves a minimum of 160 and no maximum, so the indicator
    // fills the column width.
    bar->setFixedWidth(QWIDGETSIZE_MAX);
    bar->setMinimumWidth(160);
    progressColumn->addWidget(bar);
    m_progressText->setProperty("muted", true);
    m_progressText->setWordWrap(true);
    progressColumn->addWidget(m_progressText);
    column->addWidget(m_progressBox);
    column->addSpacing(8);
    column->addWidget(m_result);
    m_error->setType(StatusType::error);
    m_error->setIcon(QStringLiteral("error"));
    column->addWidget(m_error);
    column->addStretch(1);

    connect(m_verification, &VerificationNotifier::stateChanged, this, &VerifySignatureScreen::_show);
    _retranslate();
}

ChoiceChip* VerifySignatureScreen::typeChip(SignatureType type) const {
    // The cast holds because every button in the group is a ChoiceChip made in the constructor.
    return static_cast<ChoiceChip*>(m_types->button(indexOf(type)));
}

void VerifySignatureScreen::dropFile(const QString& path) {
    // Drops are ignored while a verification runs, so the inputs cannot change under it.
    if (path.isEmpty() || m_verification->state().isLoading) return;
    const QString lower = path.toLower();
    // The check is case-insensitive: "doc.P7S" fills the signature slot. Only .p7s and .sig count,
    // so a dropped .xml becomes the document even though the detached chooser offers .xml.
    if (lower.endsWith(QStringLiteral(".p7s")) || lower.endsWith(QStringLiteral(".sig")))
        m_verification->setSignatureFile(path.toStdString());
    else
        m_verification->setOriginalFile(path.toStdString());
}

void VerifySignatureScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _retranslate();
    StickyPageScaffold::changeEvent(event);
}

void VerifySignatureScreen::_retranslate() {
    const AppStrings s = AppStrings::of();
    header()->setTitle(s.verifyTitle());
    header()->setSubtitle(s.verifySubtitle());
    m_reset->setText(s.commonReset());
    m_typeHeader->setText(s.verifySignatureTypeHeader());
    m_originalHeader->setText(s.verifyOriginalFileHeader());
    m_original->setPrompt(s.verifySelectOriginalLabel());
    m_detachedHeader->setText(s.verifyDetachedHeader());
    m_detached->setPrompt(s.verifySelectDetachedLabel());
    m_progressText->setText(s.verifyParsingMessage());
    m_error->setTitle(s.verifyError());
    _show();
}

void VerifySignatureScreen::_show() {
    const AppStrings s = AppStrings::of();
    const VerificationState& state = m_verification->state();
    const bool busy = state.isLoading;
    // Either file is enough: reset appears and verify is enabled once one path is set.
    const bool anyFile = state.originalFilePath || state.signatureFilePath;

    m_reset->setVisible(anyFile);
    m_reset->setEnabled(!busy);
    // The group is exclusive, so checking the state's chip unchecks the others. This also reflects
    // a format the notifier inferred from the files.
    m_types->button(indexOf(state.signatureType))->setChecked(true);
    for (QAbstractButton* b : m_types->buttons()) b->setEnabled(!busy);
    m_original->setPath(QString::fromStdString(state.originalFilePath.value_or(std::string())));
    m_detached->setPath(QString::fromStdString(state.signatureFilePath.value_or(std::string())));
    m_original->setEnabled(!busy);
    m_detached->setEnabled(!busy);
    m_verify->setText(busy ? s.verifyVerifying() : s.navVerify());
    m_verify->setEnabled(anyFile && !busy);
    m_progressBox->setVisible(busy);

    // While a result exists, every state change rebuilds the card through setResult.
    if (state.result) {
        m_result->setResult(*state.result);
        m_result->show();
    } else {
        m_result->hide();
    }
    // A result hides the error card even if an error is also set. The subtitle is still updated
    // whenever an error is present.
    m_error->setVisible(state.error && !state.result);
    if (state.error) m_error->setSubtitle(QString::fromStdString(*state.error));
}

}  // namespace korvessa
