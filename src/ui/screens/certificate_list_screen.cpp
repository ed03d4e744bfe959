/*
 * Lists the selected token's certificates and the trusted certificates in two tabs, filtered by
 * one search field. Each tab is a stacked widget of pages (loading, empty or error, card list).
 * The _show methods pick one page from the notifiers' current state whenever any notifier or the
 * search text changes. loadAll chains the loads: trusted list, then tokens if none are known, then
 * the selected ready token's certificates. _fill reconciles the card lists by a per-certificate
 * key. Cards whose key survives are kept with their expanded state, while the others are deleted
 * and new ones created.
 */
#include "ui/screens/certificate_list_screen.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/certificate_notifier.h"
#include "app/settings_notifier.h"
#include "app/token_notifier.h"
#include "app/trusted_certs_notifier.h"
#include "ui/components/badge.h"
#include "ui/components/busy_indicator.h"
#include "ui/components/empty_state.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/components/status_card.h"
#include "ui/screens/certificate_card.h"
#include "ui/strings/app_strings.h"
#include "ui/strings/token_error_text.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// A scrolling column of cards, 8 px apart.
QWidget* cardList(QVBoxLayout*& layout) {
    // The layout is handed back through the reference parameter so callers can add cards. It ends
    // with a stretch, so cards inserted before it pack at the top.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 4, 8, 4);
    layout->setSpacing(8);
    layout->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

QWidget* spinner(PlainLabel* text) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    column->addWidget(new BusyIndicator(160), 0, Qt::AlignHCenter);
    // The text label is optional. The token tab's spinner is built without one.
    if (text) {
        text->setAlignment(Qt::AlignCenter);
        text->setProperty("muted", true);
        column->addWidget(text);
    }
    column->addStretch(1);
    return page;
}

// Identifies a card across refreshes. The same token, object id and thumbprint means the same
// card, so it can be kept instead of rebuilt.
std::string keyOf(const CertificateInfo& c) { return c.tokenId + "\n" + c.id + "\n" + c.thumbprint; }

}  // namespace

CertificateListScreen::CertificateListScreen(TokenNotifier* tokens, CertificateNotifier* certificates,
                                             TrustedCertsNotifier* trusted, SettingsNotifier* settings,
                                             QWidget* parent)
    : StickyPageScaffold(false, QMargins(24, 16, 24, 16), parent),
      m_tokens(tokens),
      m_certificates(certificates),
      m_trusted(trusted),
      m_settings(settings),
      m_refresh(new QToolButton(this)),
      m_search(new QLineEdit(this)),
      m_tabs(new QTabWidget(this)),
      m_tokenBadge(new Badge({}, AppTheme::kPrimary)),
      m_trustedBadge(new Badge({}, AppTheme::kSuccess)),
      m_tokenStack(new QStackedWidget),
      m_tokenLoading(spinner(nullptr)),
      m_tokenEmpty(new EmptyState),
      m_tokenListPage(cardList(m_tokenList)),
      m_trustedStack(new QStackedWidget),
      m_trustedLoadingText(new PlainLabel),
      m_trustedError(new StatusCard),
      m_trustedEmpty(new EmptyState) {
    // Built in the body from the already-created loading label. The trusted spinner, unlike the
    // token one, shows text.
    m_trustedLoading = spinner(m_trustedLoadingText);
    m_trustedListPage = cardList(m_trustedList);

    m_refresh->setProperty("iconButton", true);
    m_refresh->setIcon(Icons::get(QStringLiteral("refresh")));
    m_refresh->setIconSize(QSize(20, 20));
    header()->addAction(m_refresh);
    connect(m_refresh, &QToolButton::clicked, this, &CertificateListScreen::loadAll);

    m_search->addAction(Icons::get(QStringLiteral("search"), AppTheme::kMuted), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, &CertificateListScreen::_show);

    // The token stack order is loading, empty, list. The same empty page is reused for no token,
    // load errors and no certificates.
    m_tokenStack->addWidget(m_tokenLoading);
    m_tokenStack->addWidget(m_tokenEmpty);
    m_tokenStack->addWidget(m_tokenListPage);
    // The empty page's action runs a full reload, so its Retry button after a load error reloads
    // everything.
    connect(m_tokenEmpty, &EmptyState::actionTriggered, this, &CertificateListScreen::loadAll);
    // The trusted stack order is loading (0), error page (1), empty (2), list (3). _showTrustedTab
    // selects the error page by index 1, so this order must be kept.
    m_trustedStack->addWidget(m_trustedLoading);
    auto* errorPage = new QWidget;
    auto* errorColumn = new QVBoxLayout(errorPage);
    m_trustedError->setType(StatusType::error);
    m_trustedError->setIcon(QStringLiteral("error"));
    errorColumn->addWidget(m_trustedError);
    errorColumn->addStretch(1);
    m_trustedStack->addWidget(errorPage);
    m_trustedStack->addWidget(m_trustedEmpty);
    m_trustedStack->addWidget(m_trustedListPage);

    m_tabs->addTab(m_tokenStack, Icons::get(QStringLiteral("usb")), {});
    m_tabs->addTab(m_trustedStack, Icons::get(QStringLiteral("shield")), {});
    // Each tab carries a count badge on its right side. _show fills and hides these badges.
    m_tabs->tabBar()->setTabButton(0, QTabBar::RightSide, m_tokenBadge);
    m_tabs->tabBar()->setTabButton(1, QTabBar::RightSide, m_trustedBadge);

    QVBoxLayout* column = body();
    column->setSpacing(12);
    column->addWidget(m_search);
    column->addWidget(m_tabs, 1);

    // Any change in tokens, certificates, trusted list or settings re-runs the whole page choice
    // for both tabs.
    connect(m_tokens, &TokenNotifier::stateChanged, this, &CertificateListScreen::_show);
    connect(m_certificates, &CertificateNotifier::stateChanged, this, &CertificateListScreen::_show);
    connect(m_trusted, &TrustedCertsNotifier::stateChanged, this, &CertificateListScreen::_show);
    connect(m_settings, &SettingsNotifier::settingsChanged, this, &CertificateListScreen::_show);
    _retranslate();
    // The first load is deferred to the event loop, so it starts after the constructor has
    // returned.
    QTimer::singleShot(0, this, &CertificateListScreen::loadAll);
}

QWidget* CertificateListScreen::tokenContent() const { return m_tokenStack->currentWidget(); }
QWidget* CertificateListScreen::trustedContent() const { return m_trustedStack->currentWidget(); }

void CertificateListScreen::loadAll() {
    // The callbacks may run after the screen is gone. The QPointer lets each one stop if it was
    // destroyed.
    QPointer<CertificateListScreen> self(this);
    auto readCertificates = [self] {
        if (!self) return;
        const TokenState& t = self->m_tokens->state();
        if (t.selectedToken && t.selectedToken->state == TokenSlotState::tokenReady)
            self->m_certificates->loadCertificates(t.selectedToken->id);
    };
    // The trusted list loads first. Tokens are scanned only when none are known yet, so Refresh
    // with tokens already listed skips the scan. Certificates are read only for a selected token
    // that is ready.
    m_trusted->load([self, readCertificates] {
        if (!self) return;
        if (self->m_tokens->state().tokens.empty())
            self->m_tokens->loadTokens(false, readCertificates);
        else
            readCertificates();
    });
}

bool CertificateListScreen::matches(const CertificateInfo& c, const QString& query) {
    // The match is a case-insensitive substring test over subject CN, issuer CN, full subject and
    // serial number. Query "Root" matches subject CN "my root ca". An empty query matches
    // everything.
    if (query.isEmpty()) return true;
    const QString q = query.toLower();
    for (const std::string& field : {c.subjectCN(), c.issuerCN(), c.subject, c.serialNumber})
        if (QString::fromStdString(field).toLower().contains(q)) return true;
    return false;
}

void CertificateListScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _retranslate();
    StickyPageScaffold::changeEvent(event);
}

void CertificateListScreen::_retranslate() {
    const AppStrings s = AppStrings::of();
    header()->setTitle(s.navCertificates());
    header()->setSubtitle(s.certificatesSubtitle());
    m_refresh->setToolTip(s.commonRefresh());
    m_refresh->setAccessibleName(s.commonRefresh());
    m_search->setPlaceholderText(s.certSearchHint());
    m_search->setAccessibleName(s.certSearchHint());
    m_tabs->setTabText(0, s.tokenCertsTab());
    m_tabs->setTabText(1, s.trustedCertsTab());
    m_trustedLoadingText->setText(s.loadingTrustedCerts());
    m_trustedError->setTitle(s.errorLoadingCerts());
    _show();
}

void CertificateListScreen::_show() {
    const auto& certs = m_certificates->state().certificates;
    const auto& trusted = m_trusted->state().certificates;
    // The counts of the whole lists, whatever the search leaves.
    m_tokenBadge->setText(QString::number(certs.size()));
    m_tokenBadge->setVisible(!certs.empty());
    m_trustedBadge->setText(QString::number(trusted.size()));
    m_trustedBadge->setVisible(!trusted.empty());
    // Both tabs are refreshed on every change, including the tab that is not shown.
    _showTokenTab();
    _showTrustedTab();
}

void CertificateListScreen::_showTokenTab() {
    const AppStrings s = AppStrings::of();
    const CertificateState& state = m_certificates->state();
    const TokenState& tokens = m_tokens->state();
    // Pages are chosen in order: loading, then no token, then load error, then filtered list, then
    // no certificates. The first matching case wins.
    if (state.isLoading) {
        m_tokenStack->setCurrentWidget(m_tokenLoading);
        return;
    }
    // The empty message depends on the provider. With the native provider it asks for a card.
    // Otherwise it points to loading a mock token.
    if (tokens.tokens.empty() || !tokens.selectedToken) {
        const bool native = m_settings->state().providerType == ProviderType::native;
        m_tokenEmpty->setIcon(native ? QStringLiteral("usb_off") : QStringLiteral("code"));
        m_tokenEmpty->setTitle(native ? s.noTokenConnected() : s.noMockTokenLoaded());
        m_tokenEmpty->setSubtitle(native ? s.insertCardLoginFirst() : s.goTokensTabMock());
        m_tokenEmpty->setActionLabel({});
        m_tokenStack->setCurrentWidget(m_tokenEmpty);
        return;
    }
    if (state.error) {
        const QString error = QString::fromStdString(*state.error);
        // A PKCS#11 failure here is nearly always a token that is not
        // ready: say what to do first, then what the token answered.
        const bool pkcs11 = error.contains(QStringLiteral("C_")) || error.contains(QStringLiteral("0x"));
        m_tokenEmpty->setIcon(QStringLiteral("usb_off"));
        // Text mentioning "C_" or "0x" counts as a PKCS#11 failure. "C_Login failed" gets the
        // not-ready title plus a login hint over the token error text, while other errors are
        // shown as they are.
        m_tokenEmpty->setTitle(pkcs11 ? s.tokenNotReady() : s.errorLoadingCerts());
        m_tokenEmpty->setSubtitle(pkcs11 ? s.goTokensTabLoginFirst() + QLatin1Char('\n') + tokenErrorText(error)
                                         : error);
        // Only the error page offers an action. The other two empty pages clear the action label.
        m_tokenEmpty->setActionLabel(s.commonRetry());
        m_tokenStack->setCurrentWidget(m_tokenEmpty);
        return;
    }
    // The filter is applied to the token's full list. A search that matches nothing also falls
    // through to the no-certificates page below.
    std::vector<CertificateInfo> filtered;
    for (const auto& c : state.certificates)
        if (matches(c, m_search->text())) filtered.push_back(c);
    if (!filtered.empty()) {
        _fill(m_tokenList, m_tokenCards, m_tokenKeys, filtered, false);
        // Selection is re-applied on every show, even when _fill kept the same cards, so it
        // follows the notifier's current choice.
        for (CertificateCard* card : m_tokenCards) card->setSelected(state.isSelected(card->certificate()));
        m_tokenStack->setCurrentWidget(m_tokenListPage);
        return;
    }
    // Reached when the token has no certificates, or when the search hides all of them.
    m_tokenEmpty->setIcon(QStringLiteral("badge"));
    m_tokenEmpty->setTitle(s.noTokenCerts());
    m_tokenEmpty->setSubtitle(s.loginThenRefresh());
    m_tokenEmpty->setActionLabel({});
    m_tokenStack->setCurrentWidget(m_tokenEmpty);
}

void CertificateListScreen::_showTrustedTab() {
    const AppStrings s = AppStrings::of();
    const TrustedCertsState& state = m_trusted->state();
    if (state.isLoading) {
        m_trustedStack->setCurrentWidget(m_trustedLoading);
        return;
    }
    if (state.error) {
        m_trustedError->setSubtitle(QString::fromStdString(*state.error));
        // Index 1 is the error page added in the constructor.
        m_trustedStack->setCurrentIndex(1);
        return;
    }
    const QString query = m_search->text();
    std::vector<CertificateInfo> filtered;
    for (const auto& c : state.certificates)
        if (matches(c, query)) filtered.push_back(c);
    // An empty result caused by the search gets its own message, separate from an empty trusted
    // list.
    if (filtered.empty() && !query.isEmpty()) {
        m_trustedEmpty->setIcon(QStringLiteral("search_off"));
        m_trustedEmpty->setTitle(s.noResults());
        m_trustedEmpty->setSubtitle(s.noResultsMatch(query));
        m_trustedStack->setCurrentWidget(m_trustedEmpty);
        return;
    }
    if (!filtered.empty()) {
        _fill(m_trustedList, m_trustedCards, m_trustedKeys, filtered, true);
        m_trustedStack->setCurrentWidget(m_trustedListPage);
        return;
    }
    // This page appears only when there is no query and the trusted list itself is empty.
    m_trustedEmpty->setIcon(QStringLiteral("shield"));
    m_trustedEmpty->setTitle(s.noTrustedCerts());
    m_trustedEmpty->setSubtitle(s.addCertFilesHint());
    m_trustedStack->setCurrentWidget(m_trustedEmpty);
}

void CertificateListScreen::_fill(QVBoxLayout* layout, QList<CertificateCard*>& cards,
                                  std::vector<std::string>& keys, const std::vector<CertificateInfo>& list,
                                  bool ca) {
    // Builds the new keys in display order. An unchanged key list, same keys in the same order,
    // returns without touching any card.
    std::vector<std::string> next;
    for (const auto& c : list) next.push_back(keyOf(c));
    if (next == keys) return;
    // A card that stays keeps its expanded flag; the others are new.
    QList<CertificateCard*> kept;
    // Every card is taken out of the layout. Those whose key is still wanted are kept for reuse,
    // and the rest are hidden and deleted once control returns to the event loop.
    for (CertificateCard* card : cards) {
        layout->removeWidget(card);
        if (std::find(next.begin(), next.end(), keyOf(card->certificate())) != next.end()) {
            kept << card;
        } else {
            card->hide();
            card->deleteLater();
        }
    }
    cards.clear();
    // Places cards in list order. With old keys [A,B,C] and new [C,A], B is deleted, kept C goes
    // to index 0 and kept A to index 1, and both keep their expanded state.
    for (std::size_t i = 0; i < list.size(); ++i) {
        CertificateCard* card = nullptr;
        for (CertificateCard* k : kept)
            if (keyOf(k->certificate()) == next[i]) card = k;
        if (!card) {
            // A new card is created without a parent; the layout reparents it on insertion. Only
            // token cards report clicks, which select that certificate in the notifier.
            card = new CertificateCard(list[i], ca);
            if (!ca)
                connect(card, &CertificateCard::clicked, this,
                        [this, card] { m_certificates->selectCertificate(card->certificate()); });
        }
        // Inserting at i keeps the trailing stretch after all cards.
        layout->insertWidget(static_cast<int>(i), card);
        card->show();
        cards << card;
    }
    // The stored keys now describe the cards on screen, for the next comparison.
    keys = std::move(next);
}

}  // namespace korvessa
