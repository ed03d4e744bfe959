/*
 * Builds the tokens screen and keeps it in step with token, certificate and settings state. It
 * holds a provider banner, warnings for incompatible drivers or a missing PKCS#11 library path,
 * and a stacked area that shows loading, an error, an empty state or one card per token, followed
 * by a quick guide. Notifier signals, language changes and scan start and end all call _show,
 * which sets every text and visibility again from current state. refresh joins three asynchronous
 * parts through a shared counter before _finishRefresh ends the scan. Login and logout results
 * come back as notifier signals and are shown as snack bars.
 */
#include "ui/screens/token_list_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <memory>

#include "app/certificate_notifier.h"
#include "app/settings_notifier.h"
#include "app/token_notifier.h"
#include "ui/components/badge.h"
#include "ui/components/busy_indicator.h"
#include "ui/components/empty_state.h"
#include "ui/components/fitting_stack.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/components/section_header.h"
#include "ui/components/snack_bar.h"
#include "ui/components/status_card.h"
#include "ui/dialogs/pin_input_dialog.h"
#include "ui/screens/quick_guide.h"
#include "ui/screens/token_card.h"
#include "ui/strings/app_strings.h"
#include "ui/strings/token_error_text.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// The shortest time the scanning state stays on screen. refresh counts this timer as one of its
// three parts, so even an instant scan shows the scanning label for at least this long.
constexpr int kMinimumScanMs = 800;

}  // namespace

// m_loading, m_errorCard, m_empty and m_list are created without a parent;
// QStackedWidget::addWidget reparents them to m_stack below. certificates may be null, and every
// use of m_certificates is guarded, while tokens and settings are dereferenced without a check.
TokenListScreen::TokenListScreen(TokenNotifier* tokens, CertificateNotifier* certificates,
                                 SettingsNotifier* settings, QWidget* parent)
    : StickyPageScaffold(true, QMargins(24, 20, 24, 24), parent),
      m_tokens(tokens),
      m_certificates(certificates),
      m_settings(settings),
      m_scan(new QPushButton(this)),
      m_pulse(new QVariantAnimation(this)),
      m_banner(new StatusCard(this)),
      m_driverWarning(new StatusCard(this)),
      m_notConfigured(new StatusCard(this)),
      m_listSection(new QWidget(this)),
      m_detectedHeader(new SectionHeader({}, m_listSection)),
      m_count(new Badge({}, AppTheme::kMuted, m_listSection)),
      m_stack(new QStackedWidget(m_listSection)),
      m_loading(new QWidget),
      m_loadingText(new PlainLabel),
      m_errorCard(new StatusCard),
      m_empty(new EmptyState),
      m_list(new QWidget),
      m_listLayout(new QVBoxLayout(m_list)),
      m_guideHeader(new SectionHeader({}, this)),
      m_guide(new QuickGuide(this)) {
    m_scan->setProperty("variant", "filled");
    m_scan->setIcon(Icons::get(QStringLiteral("refresh"), Qt::white));
    header()->addAction(m_scan);
    connect(m_scan, &QPushButton::clicked, this, &TokenListScreen::refresh);

    // The scan button glows while a scan runs.
    m_pulse->setDuration(750);
    // The border alpha swings between 0.15 and 0.65 of the secondary colour once every 750 ms.
    m_pulse->setStartValue(0.15);
    m_pulse->setEndValue(0.65);
    // A loop count of -1 repeats until _finishRefresh stops the animation.
    m_pulse->setLoopCount(-1);
    m_pulse->setEasingCurve(QEasingCurve::InOutSine);
    // Each frame replaces the button's whole style sheet with just the border rule; _finishRefresh
    // clears it again.
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double a = v.toDouble();
        m_scan->setStyleSheet(QStringLiteral("QPushButton { border: 2px solid %1; }")
                                  .arg(AppTheme::rgba(AppTheme::kSecondary, a)));
    });

    QVBoxLayout* column = body();
    column->setSpacing(12);
    column->addWidget(m_banner);
    // Type and icon of both warning cards are set once here; _show and _retranslate only change
    // their texts and visibility.
    m_driverWarning->setType(StatusType::warning);
    m_driverWarning->setIcon(QStringLiteral("warning"));
    column->addWidget(m_driverWarning);
    m_notConfigured->setType(StatusType::warning);
    m_notConfigured->setIcon(QStringLiteral("settings"));
    column->addWidget(m_notConfigured);

    auto* section = new QVBoxLayout(m_listSection);
    section->setContentsMargins(0, 8, 0, 0);
    section->setSpacing(4);
    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(m_detectedHeader);
    headerRow->addStretch(1);
    headerRow->addWidget(m_count, 0, Qt::AlignTop);
    section->addLayout(headerRow);

    auto* loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->setContentsMargins(0, 24, 0, 24);
    loadingColumn->addWidget(new BusyIndicator(160), 0, Qt::AlignHCenter);
    m_loadingText->setAlignment(Qt::AlignCenter);
    m_loadingText->setProperty("muted", true);
    loadingColumn->addWidget(m_loadingText);
    m_stack->addWidget(m_loading);
    m_errorCard->setType(StatusType::error);
    m_errorCard->setIcon(QStringLiteral("error"));
    // Retry here, the empty state's action and the scan button all go to refresh, which ignores
    // calls while a scan runs.
    connect(m_errorCard, &StatusCard::actionTriggered, this, &TokenListScreen::refresh);
    m_stack->addWidget(m_errorCard);
    m_empty->setIcon(QStringLiteral("usb_off"));
    connect(m_empty, &EmptyState::actionTriggered, this, &TokenListScreen::refresh);
    m_stack->addWidget(m_empty);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(12);
    m_stack->addWidget(m_list);
    // One card is not stretched to the height of the empty state.
    fitToCurrentPage(m_stack);
    section->addWidget(m_stack);
    column->addWidget(m_listSection);

    column->addSpacing(8);
    column->addWidget(m_guideHeader);
    column->addWidget(m_guide);
    column->addStretch(1);

    // Any state change repaints through _show; the certificate connection exists only when a
    // certificate notifier was given.
    connect(m_tokens, &TokenNotifier::stateChanged, this, &TokenListScreen::_show);
    if (m_certificates) connect(m_certificates, &CertificateNotifier::stateChanged, this, &TokenListScreen::_show);
    connect(m_settings, &SettingsNotifier::settingsChanged, this, &TokenListScreen::_show);

    // A failed login shows the mapped error and loads nothing. On success the certificates of
    // tokenId are requested, and _showCards then prefers their subject CN as the card title.
    connect(m_tokens, &TokenNotifier::loginFinished, this,
            [this](const QString& tokenId, const QString& label, bool ok, const QString& message) {
                const AppStrings s = AppStrings::of();
                if (!ok) {
                    SnackBar::show(this, tokenErrorText(message), QStringLiteral("error"), AppTheme::kError);
                    return;
                }
                SnackBar::show(this, s.loggedInTo(label), QStringLiteral("check_circle"), AppTheme::kSuccess);
                // The certificate screens want the holder's certificates.
                if (m_certificates) m_certificates->loadCertificates(tokenId.toStdString());
            });
    // The token id is unused here; a successful logout uses the snack bar's default icon and
    // colour.
    connect(m_tokens, &TokenNotifier::logoutFinished, this,
            [this](const QString&, const QString& label, bool ok, const QString& message) {
                const AppStrings s = AppStrings::of();
                if (!ok) {
                    SnackBar::show(this, tokenErrorText(message), QStringLiteral("error"), AppTheme::kError);
                    return;
                }
                SnackBar::show(this, s.loggedOutFrom(label));
            });

    // _retranslate ends with _show, so the screen is filled before the first scan starts.
    _retranslate();
    // Deferred to the event loop so the scan starts after construction. m_firstLoadDone is still
    // false then, so this first call passes no hard reset.
    QTimer::singleShot(0, this, &TokenListScreen::refresh);
}

// Returns whichever stack page _show chose last.
QWidget* TokenListScreen::currentContent() const { return m_stack->currentWidget(); }

void TokenListScreen::refresh() {
    // A call during a running scan is dropped, not queued.
    if (m_scanning) return;
    // False only on the first call; every later call asks loadTokens for a hard reset.
    const bool hardReset = m_firstLoadDone;
    m_firstLoadDone = true;
    m_scanning = true;
    m_pulse->start();
    // _show now sees m_scanning and switches the button to the disabled scanning label.
    _show();

    // Three parts, all of which must end: the token scan, the driver scan
    // and the shortest time a scan is shown.
    struct Join {
        // Counts the token load, the driver scan and the minimum-time timer; whichever part brings
        // it to zero calls _finishRefresh, once.
        int pending = 3;
        std::vector<DetectedDriver> drivers;
    };
    // Shared ownership keeps the counter and the driver list alive in every callback, whichever
    // finishes last.
    auto join = std::make_shared<Join>();
    // The QPointer goes null if the screen is destroyed first, and then _finishRefresh is skipped.
    QPointer<TokenListScreen> self(this);
    auto partDone = [self, join] {
        // For example, the driver scan ends first (3→2), the timer fires at 800 ms (2→1) and the
        // token load ends at 1.2 s (1→0). _finishRefresh then runs at 1.2 s with the drivers
        // stored earlier.
        if (--join->pending == 0 && self) self->_finishRefresh(std::move(join->drivers));
    };
    m_settings->loadIfNeeded();
    m_tokens->loadTokens(hardReset, partDone);
    m_tokens->scanDrivers([join, partDone](std::vector<DetectedDriver> drivers) {
        join->drivers = std::move(drivers);
        partDone();
    });
    // With this screen as context, the timer is dropped if the screen is destroyed before it
    // fires.
    QTimer::singleShot(kMinimumScanMs, this, partDone);
}

// Takes the drivers by value so incompatible entries can be moved into m_incompatible.
void TokenListScreen::_finishRefresh(std::vector<DetectedDriver> drivers) {
    // Cleared first so each scan replaces the previous warning list instead of adding to it.
    m_incompatible.clear();
    for (auto& d : drivers)
        if (!d.compatible) m_incompatible.push_back(std::move(d));
    m_scanning = false;
    m_pulse->stop();
    // Removes the border left by the pulse's last frame.
    m_scan->setStyleSheet({});
    _show();
}

// Cuts each name at its first " (" and then at its first " — ", trims it and keeps each result
// once, in first-seen order. "A — a.so" and "A (arm64)" both give "A", so the output is "A". An
// empty vector gives an empty string.
QString TokenListScreen::incompatibleNames(const std::vector<DetectedDriver>& drivers) {
    QStringList names;
    for (const auto& d : drivers) {
        QString name = QString::fromStdString(d.name);
        const int paren = name.indexOf(QStringLiteral(" ("));
        if (paren >= 0) name = name.left(paren);
        const int dash = name.indexOf(QStringLiteral(" — "));
        if (dash >= 0) name = name.left(dash);
        name = name.trimmed();
        if (!names.contains(name)) names << name;
    }
    return names.join(QStringLiteral(", "));
}

void TokenListScreen::changeEvent(QEvent* event) {
    // On a language change all texts are set again before the base class handles the event.
    if (event->type() == QEvent::LanguageChange) _retranslate();
    StickyPageScaffold::changeEvent(event);
}

// Sets only texts that do not depend on state; the scan button, banner, count and error subtitle
// are set by _show, called at the end.
void TokenListScreen::_retranslate() {
    const AppStrings s = AppStrings::of();
    header()->setTitle(s.tokensTitle());
    header()->setSubtitle(s.tokensSubtitle());
    m_detectedHeader->setText(s.detectedTokens());
    m_loadingText->setText(s.scanningForTokens());
    m_errorCard->setTitle(s.tokenDetectionFailed());
    m_errorCard->setActionLabel(s.commonRetry());
    m_empty->setTitle(s.noTokensDetected());
    m_empty->setSubtitle(s.insertSmartCardHint());
    m_empty->setActionLabel(s.scanAgain());
    m_notConfigured->setTitle(s.pkcs11NotConfiguredTitle());
    m_notConfigured->setSubtitle(s.pkcs11NotConfiguredSubtitle());
    m_guideHeader->setText(s.quickGuide());
    m_guide->retranslate();
    _show();
}

// Runs on every state, language and scan change, so it sets every text and visibility from current
// state and can be called any number of times.
void TokenListScreen::_show() {
    const AppStrings s = AppStrings::of();
    const TokenState& state = m_tokens->state();
    const AppSettings settings = m_settings->state();
    const bool native = settings.providerType == ProviderType::native;
    // Also counts the notifier's own load, so a load started elsewhere disables the button too.
    const bool scanning = m_scanning || state.isLoading;

    m_scan->setText(scanning ? s.scanningLabel() : s.scanForTokens());
    // One scan at a time: a second press would only queue another enumeration.
    m_scan->setEnabled(!scanning);

    m_banner->setType(native ? StatusType::info : StatusType::warning);
    m_banner->setIcon(native ? QStringLiteral("usb") : QStringLiteral("code"));
    m_banner->setTitle(native ? s.nativeProviderTitle() : s.mockProviderTitle());
    m_banner->setSubtitle(native ? s.nativeProviderSubtitle() : s.mockProviderSubtitle());

    // Shown only for the native provider with at least one incompatible driver; the texts are set
    // even while hidden.
    m_driverWarning->setVisible(native && !m_incompatible.empty());
    m_driverWarning->setTitle(s.incompatibleDriverWarningTitle());
    m_driverWarning->setSubtitle(s.incompatibleDriverWarningSubtitle(incompatibleNames(m_incompatible)));

    // The mock provider always lists tokens. The native one lists them only with a non-empty
    // library path, and a missing path counts as empty.
    const bool listed = !native || !settings.pkcs11LibraryPath.value_or(std::string()).empty();
    m_listSection->setVisible(listed);
    m_notConfigured->setVisible(!listed);
    // Without a list the count badge and the stack keep whatever they last showed.
    if (!listed) return;

    const int n = static_cast<int>(state.tokens.size());
    m_count->setText(scanning ? s.scanningLabel() : s.foundCount(n));
    // Secondary while scanning, success for one or more tokens, muted for none.
    m_count->setColour(scanning ? AppTheme::kSecondary : n > 0 ? AppTheme::kSuccess : AppTheme::kMuted);

    // Loading comes before error, error before empty, and empty before the cards, so an error
    // hides any tokens still in state.
    if (state.isLoading) {
        m_stack->setCurrentWidget(m_loading);
    } else if (state.error) {
        m_errorCard->setSubtitle(tokenErrorText(*state.error));
        m_stack->setCurrentWidget(m_errorCard);
    } else if (state.tokens.empty()) {
        m_stack->setCurrentWidget(m_empty);
    } else {
        _showCards();
        m_stack->setCurrentWidget(m_list);
    }
}

void TokenListScreen::_showCards() {
    const AppStrings s = AppStrings::of();
    const TokenState& state = m_tokens->state();
    std::vector<std::string> ids;
    for (const auto& t : state.tokens) ids.push_back(t.id);
    // New cards only when the set of tokens changed, so that a state change
    // does not replay the entry animation.
    const bool rebuild = ids != m_cardIds;
    if (rebuild) {
        for (TokenCard* card : m_cards) {
            // hide and removeWidget take the card out of view and layout at once; deleteLater
            // defers the deletion to the event loop.
            card->hide();
            m_listLayout->removeWidget(card);
            card->deleteLater();
        }
        m_cards.clear();
        m_cardIds = ids;
    }
    // Title order: the first certificate on this token with a non-blank subject CN, then the
    // trimmed token label, then the unknown-token string.
    for (std::size_t i = 0; i < state.tokens.size(); ++i) {
        const TokenInfo& token = state.tokens[i];
        QString title;
        if (m_certificates) {
            for (const auto& c : m_certificates->state().certificates) {
                const std::string cn = c.subjectCN();
                if (c.tokenId == token.id && !QString::fromStdString(cn).trimmed().isEmpty()) {
                    title = QString::fromStdString(cn).trimmed();
                    break;
                }
            }
        }
        if (title.isEmpty()) title = QString::fromStdString(token.label).trimmed();
        if (title.isEmpty()) title = s.unknownToken();
        const bool selected = state.selectedToken && state.selectedToken->id == token.id;

        TokenCard* card = nullptr;
        if (rebuild) {
            card = new TokenCard(m_list);
            m_listLayout->addWidget(card);
            m_cards << card;
            // Each lambda reads card->token() at click time, so it acts on the token most recently
            // given to setToken.
            connect(card, &TokenCard::clicked, this, [this, card] { m_tokens->selectToken(card->token()); });
            connect(card, &TokenCard::loginRequested, this, [this, card] { _login(card->token()); });
            connect(card, &TokenCard::logoutRequested, this, [this, card] { _logout(card->token()); });
            // Cards 0, 1 and 2 get 400, 500 and 600, each later card 100 more.
            card->animateEntry(400 + static_cast<int>(i) * 100);
        } else {
            // Without a rebuild the id list equals m_cardIds, so m_cards holds one card per token
            // at the same index.
            card = m_cards[static_cast<int>(i)];
        }
        // The busy flag says whether any token is busy, so every card receives the same value.
        card->setToken(token, title, selected, state.busyTokenId.has_value());
    }
}

void TokenListScreen::_login(const TokenInfo& token) {
    const AppStrings s = AppStrings::of();
    const QString label = QString::fromStdString(token.label);
    // The PIN rules come from PinPolicy::forToken for this token.
    auto pin = PinInputDialog::ask(
        this, s.loginToToken(label),
        s.enterPinFor(QString::fromStdString(token.manufacturer), QString::fromStdString(token.model)),
        PinPolicy::forToken(token));
    // A cancelled dialog or an empty PIN sends nothing to the notifier.
    if (!pin || pin->empty()) return;
    // The PIN is moved into the login call; the result arrives later through loginFinished.
    m_tokens->login(token, std::move(*pin));
}

// The result arrives through logoutFinished, handled in the constructor.
void TokenListScreen::_logout(const TokenInfo& token) { m_tokens->logout(token); }

}  // namespace korvessa
