/*
 * Builds the five-step signing form and keeps it in step with the signing and certificate
 * notifiers. The constructor creates every widget once and wires user actions (file, format,
 * level, reset) straight to the signing notifier. _show runs on each notifier's stateChanged and
 * at the end of _retranslate, and repaints the whole form from notifier state: which file page
 * shows, which chips are checked, what is enabled, and the progress and result cards. A file
 * reaches chooseFile from the dialog, from a click or key on the prompt, or from a drop. sign
 * reads the reason field, asks for the PIN and hands everything to the notifier.
 */
#include "ui/screens/sign_document_screen.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "app/certificate_notifier.h"
#include "app/signing_notifier.h"
#include "app/token_notifier.h"
#include "ui/components/file_drop_filter.h"
#include "ui/components/fitting_stack.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/components/section_header.h"
#include "ui/components/snack_bar.h"
#include "ui/components/status_card.h"
#include "ui/dialogs/pin_input_dialog.h"
#include "ui/screens/choice_chip.h"
#include "ui/strings/app_strings.h"
#include "ui/strings/token_error_text.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// Order of the format chips, left to right; each chip's button id is indexOf of its type.
constexpr SignatureType kTypes[] = {SignatureType::pades, SignatureType::xades, SignatureType::cades};
// Every level's subtitle; the signing notifier says which levels the chosen
// format offers, and in which order.
constexpr std::pair<SignatureLevel, QString (AppStrings::*)() const> kLevels[] = {
    {SignatureLevel::baseline_b, &AppStrings::levelDescB},   {SignatureLevel::baseline_t, &AppStrings::levelDescT},
    {SignatureLevel::baseline_lt, &AppStrings::levelDescLT}, {SignatureLevel::baseline_lta, &AppStrings::levelDescLTA},
    {SignatureLevel::extended_c, &AppStrings::levelDescC},   {SignatureLevel::extended_x, &AppStrings::levelDescX},
    {SignatureLevel::extended_xl, &AppStrings::levelDescXL},
    {SignatureLevel::baseline_lta_tsa, &AppStrings::levelDescLTATSA}};

// Converts with the explicit length, so the view needs no terminating NUL; used for the format and
// level codes shown on the chips.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A parented label showing the named icon tinted `colour` as a square pixmap `size` pixels wide.
QLabel* iconLabel(const QString& name, const QColor& colour, int size, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(Icons::get(name, colour).pixmap(QSize(size, size)));
    return l;
}

}  // namespace

// m_chooseFile defaults to a native open dialog; setFileChooser can replace it, for example with
// one that returns a fixed path. Widgets created here without a parent are reparented when their
// layouts are installed.
SignDocumentScreen::SignDocumentScreen(SigningNotifier* signing, CertificateNotifier* certificates,
                                       TokenNotifier* tokens, QWidget* parent)
    : StickyPageScaffold(true, QMargins(24, 20, 24, 24), parent),
      m_signing(signing),
      m_certificates(certificates),
      m_tokens(tokens),
      m_chooseFile([](QWidget* p) { return QFileDialog::getOpenFileName(p); }),
      m_reset(new QPushButton(this)),
      m_fileStack(new QStackedWidget(this)),
      m_prompt(new QWidget),
      m_promptTitle(new PlainLabel),
      m_promptHint(new PlainLabel),
      m_chosen(new QWidget),
      m_fileName(new PlainLabel),
      m_filePath(new PlainLabel),
      m_change(new QToolButton),
      m_types(new QButtonGroup(this)),
      m_levels(new QButtonGroup(this)),
      m_levelGrid(new QGridLayout),
      m_noCertificate(new StatusCard(this)),
      m_certificateBox(new QWidget(this)),
      m_certificateName(new PlainLabel),
      m_certificateIssuer(new PlainLabel),
      m_reasonLabel(new PlainLabel),
      m_reason(new QLineEdit(this)),
      m_sign(new QPushButton(this)),
      m_progressBox(new QWidget(this)),
      m_progress(new QProgressBar),
      m_progressText(new PlainLabel),
      m_result(new StatusCard(this)) {
    // Reset goes straight to the notifier; _show shows it only once a file is chosen and disables
    // it while signing.
    m_reset->setIcon(Icons::get(QStringLiteral("refresh")));
    header()->addAction(m_reset);
    connect(m_reset, &QPushButton::clicked, m_signing, &SigningNotifier::reset);
    // The five step headers start empty; _retranslate gives them their texts.
    for (auto& step : m_steps) step = new SectionHeader({}, this);

    QVBoxLayout* column = body();
    column->setSpacing(8);

    // Step 1: the file, picked with a click or dropped anywhere on the screen.
    column->addWidget(m_steps[0]);
    // The object name scopes the stylesheet to the prompt alone, so its children do not inherit
    // the dashed border. WA_StyledBackground lets a plain QWidget paint that border and
    // background, and StrongFocus lets keyboard users tab to it, where the :focus rule recolours
    // the border.
    m_prompt->setObjectName(QStringLiteral("filePrompt"));
    m_prompt->setAttribute(Qt::WA_StyledBackground);
    m_prompt->setFocusPolicy(Qt::StrongFocus);
    m_prompt->setCursor(Qt::PointingHandCursor);
    m_prompt->setStyleSheet(QStringLiteral("QWidget#filePrompt { border: 2px dashed %1; border-radius: 16px;"
                                           " background: %2; } QWidget#filePrompt:focus { border-color: %3; }")
                                .arg(AppTheme::kOutline.name(), AppTheme::kSurface.name(),
                                     AppTheme::kSecondary.name()));
    auto* promptColumn = new QVBoxLayout(m_prompt);
    promptColumn->setContentsMargins(16, 28, 16, 28);
    promptColumn->addWidget(iconLabel(QStringLiteral("upload_file"), AppTheme::kPrimary, 40, m_prompt), 0,
                            Qt::AlignHCenter);
    m_promptTitle->setAlignment(Qt::AlignCenter);
    m_promptTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    m_promptHint->setAlignment(Qt::AlignCenter);
    m_promptHint->setProperty("muted", true);
    promptColumn->addWidget(m_promptTitle);
    promptColumn->addWidget(m_promptHint);
    // Clicks and Space, Return or Enter on the prompt are caught in eventFilter and open the
    // chooser.
    m_prompt->installEventFilter(this);
    // Page 0 of the stack is the prompt and page 1 the chosen file; _show switches between them.
    m_fileStack->addWidget(m_prompt);

    m_chosen->setObjectName(QStringLiteral("fileChosen"));
    m_chosen->setAttribute(Qt::WA_StyledBackground);
    m_chosen->setStyleSheet(QStringLiteral("QWidget#fileChosen { background: %1; border: 1px solid %2;"
                                           " border-radius: 12px; }")
                                .arg(AppTheme::rgba(AppTheme::kSuccess, 0.08), AppTheme::rgba(AppTheme::kSuccess, 0.4)));
    auto* chosenRow = new QHBoxLayout(m_chosen);
    chosenRow->setContentsMargins(14, 12, 10, 12);
    chosenRow->addWidget(iconLabel(QStringLiteral("description"), AppTheme::kSuccess, 28, m_chosen));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_fileName->setStyleSheet(QStringLiteral("font-weight: 700;"));
    m_filePath->setProperty("muted", true);
    m_filePath->setProperty("mono", true);
    m_filePath->setStyleSheet(QStringLiteral("font-size: 9pt;"));
    m_filePath->selectable();
    m_filePath->setWordWrap(true);
    names->addWidget(m_fileName);
    names->addWidget(m_filePath);
    chosenRow->addLayout(names, 1);
    m_change->setProperty("iconButton", true);
    m_change->setIcon(Icons::get(QStringLiteral("folder_open")));
    m_change->setIconSize(QSize(20, 20));
    chosenRow->addWidget(m_change);
    connect(m_change, &QToolButton::clicked, this, &SignDocumentScreen::_pickFile);
    m_fileStack->addWidget(m_chosen);
    // A Maximum vertical policy keeps the stack from taking spare height from the column.
    m_fileStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    fitToCurrentPage(m_fileStack);
    column->addWidget(m_fileStack);
    // Drops go to chooseFile, the same path as the dialog, so they are also ignored while signing
    // and also pick the format from the name.
    auto* drop = new FileDropFilter(this);
    connect(drop, &FileDropFilter::fileDropped, this, &SignDocumentScreen::chooseFile);
    column->addSpacing(10);

    // Step 2: the format.
    column->addWidget(m_steps[1]);
    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(8);
    // The id given to each chip is what typeChip, _show and the click handler map back to a type,
    // so the three stay consistent.
    for (SignatureType t : kTypes) {
        auto* chip = new ChoiceChip(qs(code(t)), {}, this);
        m_types->addButton(chip, indexOf(t));
        typeRow->addWidget(chip);
    }
    typeRow->addStretch(1);
    column->addLayout(typeRow);
    // The dereference assumes ids only come from the chips added above. The checked chip is set
    // again from state in _show.
    connect(m_types, &QButtonGroup::idClicked, this,
            [this](int id) { m_signing->setSignatureType(*fromIndex<SignatureType>(id)); });
    column->addSpacing(10);

    // Step 3: the level.
    column->addWidget(m_steps[2]);
    m_levelGrid->setSpacing(8);
    // Four equal columns whatever the format offers: two chips keep the width
    // of two, not of the row.
    for (int column = 0; column < 4; ++column) m_levelGrid->setColumnStretch(column, 1);
    // Every level chip is made once, hidden and outside the grid; _layoutLevels later places only
    // those the current format offers. The description set here is refreshed in _retranslate.
    for (const auto& [l, description] : kLevels) {
        auto* chip = new ChoiceChip(qs(code(l)), (AppStrings::of().*description)(), this);
        chip->hide();
        m_levels->addButton(chip, indexOf(l));
    }
    column->addLayout(m_levelGrid);
    connect(m_levels, &QButtonGroup::idClicked, this,
            [this](int id) { m_signing->setSignatureLevel(*fromIndex<SignatureLevel>(id)); });
    column->addSpacing(10);

    // Step 4: the certificate picked on the certificates screen.
    column->addWidget(m_steps[3]);
    // Warning card shown instead of m_certificateBox while no certificate is selected.
    m_noCertificate->setType(StatusType::warning);
    m_noCertificate->setIcon(QStringLiteral("badge"));
    column->addWidget(m_noCertificate);
    m_certificateBox->setObjectName(QStringLiteral("certificateBox"));
    m_certificateBox->setAttribute(Qt::WA_StyledBackground);
    m_certificateBox->setStyleSheet(QStringLiteral("QWidget#certificateBox { background: %1; border: 1px solid %2;"
                                                   " border-radius: 12px; }")
                                        .arg(AppTheme::rgba(AppTheme::kPrimary, 0.10),
                                             AppTheme::rgba(AppTheme::kPrimary, 0.4)));
    auto* certRow = new QHBoxLayout(m_certificateBox);
    certRow->setContentsMargins(14, 12, 14, 12);
    certRow->addWidget(iconLabel(QStringLiteral("badge"), AppTheme::kPrimary, 26, m_certificateBox));
    auto* certNames = new QVBoxLayout;
    certNames->setSpacing(2);
    m_certificateName->setStyleSheet(QStringLiteral("font-weight: 700;"));
    m_certificateIssuer->setProperty("muted", true);
    certNames->addWidget(m_certificateName);
    certNames->addWidget(m_certificateIssuer);
    certRow->addLayout(certNames, 1);
    certRow->addWidget(iconLabel(QStringLiteral("check_circle"), AppTheme::kSuccess, 22, m_certificateBox));
    column->addWidget(m_certificateBox);
    column->addSpacing(10);

    // Step 5: the reason.
    column->addWidget(m_steps[4]);
    // The buddy links the label to the field, so its mnemonic moves focus to the field.
    m_reasonLabel->setBuddy(m_reason);
    column->addWidget(m_reasonLabel);
    column->addWidget(m_reason);
    column->addSpacing(14);

    m_sign->setProperty("variant", "filled");
    m_sign->setIcon(Icons::get(QStringLiteral("edit"), Qt::white));
    m_sign->setFixedHeight(52);
    // _show enables this only with a file, a certificate and no signing in progress. sign() itself
    // checks only the certificate.
    connect(m_sign, &QPushButton::clicked, this, &SignDocumentScreen::sign);
    column->addWidget(m_sign);

    auto* progressColumn = new QVBoxLayout(m_progressBox);
    progressColumn->setContentsMargins(0, 8, 0, 0);
    // Initial determinate range; _show switches to 0..0, Qt's busy indicator, while progress is
    // still zero.
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progressText->setProperty("muted", true);
    progressColumn->addWidget(m_progress);
    progressColumn->addWidget(m_progressText);
    column->addWidget(m_progressBox);
    column->addWidget(m_result);
    column->addStretch(1);

    // Both notifiers repaint the form. _retranslate runs last because it sets every text and then
    // calls _show, so the first paint already reflects the current state.
    connect(m_signing, &SigningNotifier::stateChanged, this, &SignDocumentScreen::_show);
    connect(m_certificates, &CertificateNotifier::stateChanged, this, &SignDocumentScreen::_show);
    _retranslate();
}

// The cast relies on the group holding only ChoiceChips, as the constructor adds.
ChoiceChip* SignDocumentScreen::typeChip(SignatureType type) const {
    return static_cast<ChoiceChip*>(m_types->button(indexOf(type)));
}

ChoiceChip* SignDocumentScreen::levelChip(SignatureLevel level) const {
    return static_cast<ChoiceChip*>(m_levels->button(indexOf(level)));
}

// Only the last suffix counts, case-insensitively. For example "Report.PDF" gives pades,
// "data.xml.p7m" gives cades, and a name with no extension gives cades.
SignatureType SignDocumentScreen::typeForFile(const QString& fileName) {
    const QString lower = fileName.toLower();
    if (lower.endsWith(QStringLiteral(".pdf"))) return SignatureType::pades;
    if (lower.endsWith(QStringLiteral(".xml"))) return SignatureType::xades;
    return SignatureType::cades;
}

// An empty path (a cancelled dialog) and any input while signing are ignored. The format is set
// after the file, so choosing a file always overrides the format chip. For example
// "/home/a/Report.PDF" yields the name "Report.PDF" and PAdES.
void SignDocumentScreen::chooseFile(const QString& path) {
    if (path.isEmpty() || m_signing->state().isLoading) return;
    const QString name = QFileInfo(path).fileName();
    m_signing->setFile(path.toStdString(), name.toStdString());
    m_signing->setSignatureType(typeForFile(name));
}

// Checking busy here keeps the dialog from opening at all while signing; chooseFile repeats the
// check for drops.
void SignDocumentScreen::_pickFile() {
    if (m_signing->state().isLoading) return;
    chooseFile(m_chooseFile(this));
}

// Only the prompt's mouse release (any button) and the three activation keys are consumed, so they
// go no further. Every other event, and every other watched object, passes to the base class.
bool SignDocumentScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_prompt) {
        if (event->type() == QEvent::MouseButtonRelease) {
            _pickFile();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                _pickFile();
                return true;
            }
        }
    }
    return StickyPageScaffold::eventFilter(watched, event);
}

// The selection is copied before the modal PIN dialog, so later certificate-state changes cannot
// alter what is signed. With no selection a snack bar explains and nothing starts. A cancelled PIN
// dialog (no value) aborts silently.
void SignDocumentScreen::sign() {
    const AppStrings s = AppStrings::of();
    const auto& selected = m_certificates->state().selectedCertificate;
    if (!selected) {
        SnackBar::show(this, s.signSelectCertFirst());
        return;
    }
    const CertificateInfo certificate = *selected;
    PinPolicy policy;
    // A token missing from the token list leaves the default PinPolicy.
    if (const TokenInfo* token = m_tokens->state().find(certificate.tokenId)) policy = PinPolicy::forToken(*token);
    auto pin = PinInputDialog::ask(this, s.enterCardPinTitle(), s.enterCardPinSubtitle(), policy);
    if (!pin) return;
    const QString reason = m_reason->text();
    // An empty reason is sent as no reason at all, not as an empty string.
    m_signing->signDocument(certificate, std::move(*pin),
                            reason.isEmpty() ? std::nullopt : std::optional<std::string>(reason.toStdString()));
}

// Texts are refreshed before the base class sees the change.
void SignDocumentScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _retranslate();
    StickyPageScaffold::changeEvent(event);
}

// Level descriptions are fetched again through the member pointers in kLevels. _show runs at the
// end because it builds texts of its own: the file-name fallback, the progress line and the result
// card.
void SignDocumentScreen::_retranslate() {
    const AppStrings s = AppStrings::of();
    header()->setTitle(s.signTitle());
    header()->setSubtitle(s.signSubtitle());
    m_reset->setText(s.commonReset());
    const QString steps[5] = {s.signStep1(), s.signStep2(), s.signStep3(), s.signStep4(), s.signStep5()};
    for (int i = 0; i < 5; ++i) m_steps[static_cast<std::size_t>(i)]->setText(steps[i]);
    for (const auto& [level, description] : kLevels) levelChip(level)->setDescription((s.*description)());
    m_promptTitle->setText(s.signSelectFile());
    m_promptHint->setText(s.signFileTypeHint() + QStringLiteral(" · ") + s.dropFileHint());
    m_prompt->setAccessibleName(s.signSelectFile());
    m_change->setToolTip(s.signChangeFile());
    m_change->setAccessibleName(s.signChangeFile());
    m_noCertificate->setTitle(s.signNoCertSelected());
    m_noCertificate->setSubtitle(s.signGoSelectCert());
    m_reasonLabel->setText(s.signReasonLabel());
    m_reason->setPlaceholderText(s.signReasonHint());
    m_reason->setAccessibleName(s.signReasonLabel());
    m_sign->setText(s.signTitle());
    m_result->setTitle(s.signSuccess());
    _show();
}

// Runs only when the format differs from the last one laid out, so repeated _show calls leave the
// grid alone. The levels themselves come from the notifier's availableLevels(); `type` only keys
// that check. Chips fill rows of four in order; for example five levels put the fifth at row 1,
// column 0.
void SignDocumentScreen::_layoutLevels(SignatureType type) {
    if (m_levelsShownFor == type) return;
    m_levelsShownFor = type;
    for (QAbstractButton* chip : m_levels->buttons()) {
        m_levelGrid->removeWidget(chip);
        chip->hide();
    }
    int i = 0;
    for (const SignatureLevel level : m_signing->availableLevels()) {
        ChoiceChip* chip = levelChip(level);
        m_levelGrid->addWidget(chip, i / 4, i % 4);
        chip->show();
        ++i;
    }
}

void SignDocumentScreen::_show() {
    const AppStrings s = AppStrings::of();
    const SigningState& state = m_signing->state();
    const auto& certificate = m_certificates->state().selectedCertificate;
    const bool busy = state.isLoading;

    // Reset stays hidden until a file is chosen and is disabled while signing.
    m_reset->setVisible(state.selectedFilePath.has_value());
    m_reset->setEnabled(!busy);
    if (state.selectedFilePath) {
        // Falls back to a generic label when the notifier has a path but no name.
        m_fileName->setText(state.selectedFileName ? QString::fromStdString(*state.selectedFileName)
                                                   : s.fileLabel());
        m_filePath->setText(QString::fromStdString(*state.selectedFilePath));
    }
    m_fileStack->setCurrentWidget(state.selectedFilePath ? m_chosen : m_prompt);
    m_prompt->setEnabled(!busy);
    m_change->setEnabled(!busy);
    // QButtonGroup is exclusive by default, so checking the stored type unchecks the others.
    m_types->button(indexOf(state.signatureType))->setChecked(true);
    // The grid is laid out for the current format before the stored level's chip is checked.
    _layoutLevels(state.signatureType);
    m_levels->button(indexOf(state.signatureLevel))->setChecked(true);
    // Disables every chip, hidden level chips included.
    for (QAbstractButton* b : m_types->buttons()) b->setEnabled(!busy);
    for (QAbstractButton* b : m_levels->buttons()) b->setEnabled(!busy);

    m_noCertificate->setVisible(!certificate);
    m_certificateBox->setVisible(certificate.has_value());
    if (certificate) {
        m_certificateName->setText(QString::fromStdString(certificate->subjectCN()));
        m_certificateIssuer->setText(QString::fromStdString(certificate->issuerCN()));
    }
    m_reason->setEnabled(!busy);
    m_sign->setEnabled(state.selectedFilePath.has_value() && certificate.has_value() && !busy);

    m_progressBox->setVisible(busy);
    if (busy) {
        // progress is a fraction; for example 0.42 shows 42, and 0.999 truncates to 99. At zero
        // the text still reads 0% while the bar shows the busy indicator.
        if (state.progress > 0) {
            m_progress->setRange(0, 100);
            m_progress->setValue(static_cast<int>(state.progress * 100));
        } else {
            m_progress->setRange(0, 0);
        }
        m_progressText->setText(s.signingInProgress() + QLatin1Char(' ') +
                                QString::number(static_cast<int>(state.progress * 100)) + QLatin1Char('%'));
    }
    // A result takes precedence over an error if both are set. With neither, the card is hidden,
    // so an outcome stays visible until the notifier clears it.
    if (state.result) {
        m_result->setType(StatusType::success);
        m_result->setIcon(QStringLiteral("check_circle"));
        m_result->setTitle(s.signSuccess());
        m_result->setSubtitle(s.signOutput(QString::fromStdString(state.result->outputPath)));
        m_result->show();
    } else if (state.error) {
        m_result->setType(StatusType::error);
        m_result->setIcon(QStringLiteral("error"));
        m_result->setTitle(s.commonError());
        m_result->setSubtitle(tokenErrorText(*state.error));
        m_result->show();
    } else {
        m_result->hide();
    }
}

}  // namespace korvessa
