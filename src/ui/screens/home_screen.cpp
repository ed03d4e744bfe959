/*
 * A read-only dashboard with three sections: provider and library status from the settings
 * notifier, tokens, and certificates. Token and certificate data arrive from outside as whole view
 * structs through setTokenView and setCertificateView; each stores its struct and redraws only its
 * own section. A settings change redraws the provider and token sections, and a language change
 * resets every text through _retranslate. Loading is requested here, not done here: loadAll loads
 * the settings if needed, then emits loadTokensRequested for whatever fetches the tokens.
 */
#include "ui/screens/home_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings_notifier.h"
#include "ui/components/busy_indicator.h"
#include "ui/components/page_header.h"
#include "ui/components/section_header.h"
#include "ui/components/status_card.h"
#include "ui/screens/token_row.h"
#include "ui/strings/app_strings.h"
#include "ui/strings/token_error_text.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// Wraps a widget in a row with stretches on both sides, so it sits centred horizontally with 16px
// above and below; the spinners use it.
QWidget* centred(QWidget* inner, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->addStretch(1);
    layout->addWidget(inner);
    layout->addStretch(1);
    return box;
}

}  // namespace

// The spinner, token card, token list and certificate card are created without a parent and get
// one when the constructor body adds them to a layout or stack.
HomeScreen::HomeScreen(SettingsNotifier* settings, QWidget* parent)
    : StickyPageScaffold(true, QMargins(24, 20, 24, 24), parent),
      m_settings(settings),
      m_providerHeader(new SectionHeader({}, this)),
      m_providerCard(new StatusCard(this)),
      m_libraryCard(new StatusCard(this)),
      m_tokenHeader(new SectionHeader({}, this)),
      m_refresh(new QToolButton(this)),
      m_tokenStack(new QStackedWidget(this)),
      m_tokenSpinner(new BusyIndicator(160)),
      m_tokenCard(new StatusCard),
      m_tokenList(new QWidget),
      m_tokenRows(new QVBoxLayout(m_tokenList)),
      m_certificateHeader(new SectionHeader({}, this)),
      m_certificateStack(new QStackedWidget(this)),
      m_certificateCard(new StatusCard) {
    QVBoxLayout* column = body();
    column->setSpacing(10);
    column->addWidget(m_providerHeader);
    column->addWidget(m_providerCard);
    column->addWidget(m_libraryCard);
    m_libraryCard->setIcon(QStringLiteral("library_books"));
    column->addSpacing(14);

    auto* tokenHeaderRow = new QHBoxLayout;
    tokenHeaderRow->addWidget(m_tokenHeader);
    tokenHeaderRow->addStretch(1);
    m_refresh->setProperty("iconButton", true);
    m_refresh->setIcon(Icons::get(QStringLiteral("refresh")));
    m_refresh->setIconSize(QSize(18, 18));
    tokenHeaderRow->addWidget(m_refresh);
    column->addLayout(tokenHeaderRow);
    m_tokenRows->setContentsMargins(0, 0, 0, 0);
    m_tokenRows->setSpacing(8);
    // Page order matters: _showTokens selects index 0 while loading, so the centred spinner must
    // stay first. The card and the list are chosen by widget.
    m_tokenStack->addWidget(centred(m_tokenSpinner, m_tokenStack));
    m_tokenStack->addWidget(m_tokenCard);
    m_tokenStack->addWidget(m_tokenList);
    column->addWidget(m_tokenStack);
    column->addSpacing(14);

    column->addWidget(m_certificateHeader);
    m_certificateCard->setIcon(QStringLiteral("badge"));
    // The same pattern for certificates: page 0 is the spinner shown while loading.
    m_certificateStack->addWidget(centred(new BusyIndicator(160), m_certificateStack));
    m_certificateStack->addWidget(m_certificateCard);
    column->addWidget(m_certificateStack);
    column->addStretch(1);

    connect(m_refresh, &QToolButton::clicked, this, &HomeScreen::loadAll);
    // The token card's action reads Retry in the error state and Refresh in the empty state; both
    // rerun the full load.
    connect(m_tokenCard, &StatusCard::actionTriggered, this, &HomeScreen::loadAll);
    // The empty-token text depends on the provider type, so the token section is redrawn along
    // with the provider cards.
    connect(m_settings, &SettingsNotifier::settingsChanged, this, [this] {
        _showSettings();
        _showTokens();
    });
    _retranslate();
    // The first load, once, right after the shell's first frame.
    QTimer::singleShot(0, this, &HomeScreen::loadAll);
}

void HomeScreen::loadAll() {
    m_settings->loadIfNeeded();
    emit loadTokensRequested();
}

void HomeScreen::setTokenView(HomeTokenView view) {
    m_tokens = std::move(view);
    _showTokens();
}

void HomeScreen::setCertificateView(HomeCertificateView view) {
    m_certificates = std::move(view);
    _showCertificates();
}

// Rows are rebuilt only when tokens are listed, so after an error or an empty result this still
// counts the last non-empty list.
int HomeScreen::tokenRowCount() const { return m_tokenRows->count(); }

void HomeScreen::changeEvent(QEvent* event) {
    // The event is still passed to the base class after retranslating.
    if (event->type() == QEvent::LanguageChange) _retranslate();
    StickyPageScaffold::changeEvent(event);
}

void HomeScreen::_retranslate() {
    const AppStrings s = AppStrings::of();
    header()->setTitle(s.welcome());
    header()->setSubtitle(QStringLiteral("Korvessa — ") + s.appTagline());
    m_providerHeader->setText(s.providerStatus());
    m_tokenHeader->setText(s.tokenStatusHeader());
    m_certificateHeader->setText(s.certificateStatusHeader());
    m_refresh->setToolTip(s.commonRefresh());
    m_refresh->setAccessibleName(s.commonRefresh());
    _showSettings();
    _showTokens();
    _showCertificates();
}

void HomeScreen::_showSettings() {
    const AppStrings s = AppStrings::of();
    const AppSettings settings = m_settings->state();
    // Any provider type other than native is treated as the mock one here: warning colour, code
    // icon and a hidden library card.
    const bool native = settings.providerType == ProviderType::native;
    m_providerCard->setTitle(s.activeProvider());
    m_providerCard->setSubtitle(native ? s.providerNative() : s.providerMock());
    m_providerCard->setIcon(native ? QStringLiteral("usb") : QStringLiteral("code"));
    m_providerCard->setType(native ? StatusType::info : StatusType::warning);

    m_libraryCard->setVisible(native);
    // An unset library path and an empty one both read as not configured and show an error card.
    const QString path = QString::fromStdString(settings.pkcs11LibraryPath.value_or(std::string()));
    m_libraryCard->setTitle(s.pkcs11LibraryHeader());
    m_libraryCard->setSubtitle(path.isEmpty() ? s.pkcs11NotConfigured() : path);
    m_libraryCard->setType(path.isEmpty() ? StatusType::error : StatusType::success);
}

void HomeScreen::_showTokens() {
    const AppStrings s = AppStrings::of();
    // The checks run in a fixed order: loading beats error, and error beats an empty list. For
    // example, isLoading true with an error set still shows the spinner.
    if (m_tokens.isLoading) {
        m_tokenStack->setCurrentIndex(0);
        return;
    }
    if (m_tokens.error) {
        m_tokenCard->setType(StatusType::error);
        m_tokenCard->setIcon(QStringLiteral("error"));
        m_tokenCard->setTitle(s.tokenError());
        m_tokenCard->setSubtitle(tokenErrorText(*m_tokens.error));
        m_tokenCard->setActionLabel(s.commonRetry());
        m_tokenStack->setCurrentWidget(m_tokenCard);
        return;
    }
    if (m_tokens.tokens.empty()) {
        const bool native = m_settings->state().providerType == ProviderType::native;
        m_tokenCard->setType(StatusType::warning);
        m_tokenCard->setIcon(QStringLiteral("credit_card_off"));
        m_tokenCard->setTitle(s.noTokensTitle());
        m_tokenCard->setSubtitle(native ? s.noTokensSubtitleNative() : s.noTokensSubtitleMock());
        m_tokenCard->setActionLabel(s.commonRefresh());
        m_tokenStack->setCurrentWidget(m_tokenCard);
        return;
    }
    // The old rows are taken out and their widgets deleted before the rebuild, so repeated views
    // never pile up duplicates; takeAt returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = m_tokenRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const TokenInfo& token : m_tokens.tokens) m_tokenRows->addWidget(new TokenRow(token, m_tokenList));
    m_tokenStack->setCurrentWidget(m_tokenList);
}

void HomeScreen::_showCertificates() {
    const AppStrings s = AppStrings::of();
    if (m_certificates.isLoading) {
        m_certificateStack->setCurrentIndex(0);
        return;
    }
    // The title follows the count and the subtitle follows the selection, each on its own. For
    // example, a count of 3 with nothing selected reads as loaded, with the prompt to open the
    // certificates tab.
    const bool loaded = m_certificates.count > 0;
    m_certificateCard->setTitle(loaded ? s.certificatesLoaded(static_cast<int>(m_certificates.count))
                                       : s.noCertificatesLoaded());
    m_certificateCard->setSubtitle(m_certificates.selected
                                       ? QString::fromStdString(m_certificates.selected->subjectCN())
                                       : s.goToCertificatesTab());
    // Zero certificates is shown as info, not as a warning or an error.
    m_certificateCard->setType(loaded ? StatusType::success : StatusType::info);
    m_certificateStack->setCurrentWidget(m_certificateCard);
}

}  // namespace korvessa
