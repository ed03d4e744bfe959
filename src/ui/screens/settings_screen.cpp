/*
 * Shows and edits the application settings as a page of section cards: language, token provider,
 * PKCS#11 driver, signature defaults, timestamp server, tray and start-up, browser bridge and
 * diagnostics. Most controls write straight to SettingsNotifier through state().copyWith(...) or
 * its setters. Each settingsChanged signal runs _show, which pushes the state back into the
 * controls; the controls are wired to user-only signals (activated, clicked, textEdited), so these
 * programmatic updates never write back. Free-text fields are filled once, on first show, and
 * typed timestamp credentials are stored after a short pause in typing. Slow work (driver scan,
 * credit query, host install) goes through SettingsActions, whose signals return to
 * _driversScanned, _creditsAnswered and the bridge message box.
 */
#include "ui/screens/settings_screen.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/locale_notifier.h"
#include "app/settings_actions.h"
#include "app/settings_notifier.h"
#include "core/base/bytes.h"
#include "core/providers/signing_levels.h"
#include "core/store/timestamp_consent.h"
#include "ui/components/confirm_dialog.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/components/section_header.h"
#include "ui/components/snack_bar.h"
#include "ui/dialogs/drivers_dialog.h"
#include "ui/screens/settings_widgets.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// Item order of the authentication combo; _retranslate names its items none, basic, Kamu SM in
// this same order.
constexpr TimestampAuth kAuths[] = {TimestampAuth::none, TimestampAuth::basic, TimestampAuth::kamusm};
// Hash combo items; each carries indexOf(algorithm) as its data, so _show can find it with
// findData.
constexpr HashAlgorithm kHashes[] = {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512};
// The levels some format makes (the old C, X and XL forms are refused by the
// signer, so a default of one of them would only end in that refusal).
constexpr SignatureLevel kLevels[] = {SignatureLevel::baseline_b, SignatureLevel::baseline_t,
                                      SignatureLevel::baseline_lt, SignatureLevel::baseline_lta,
                                      SignatureLevel::baseline_lta_tsa};

// Uses the view's explicit size, so the bytes need not end in a terminator; conversion is UTF-8,
// as in str below.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string str(const QString& s) { return s.toStdString(); }

// Line edit with an optional muted icon at its leading edge; an empty icon name adds no icon.
QLineEdit* field(QWidget* parent, const QString& iconName = {}) {
    auto* f = new QLineEdit(parent);
    f->setClearButtonEnabled(false);
    if (!iconName.isEmpty()) f->addAction(Icons::get(iconName, AppTheme::kMuted), QLineEdit::LeadingPosition);
    return f;
}

// Captions and hints are created empty here; _retranslate gives each of them its text.
PlainLabel* caption(QWidget* parent) {
    auto* l = new PlainLabel({}, parent);
    l->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 10pt;"));
    return l;
}

PlainLabel* hint(QWidget* parent) {
    auto* l = new PlainLabel({}, parent);
    l->setProperty("muted", true);
    l->setWordWrap(true);
    return l;
}

// Chips flow in rows; a grid of four columns keeps them tidy at any width.
QGridLayout* chipGrid() {
    auto* g = new QGridLayout;
    g->setHorizontalSpacing(8);
    g->setVerticalSpacing(8);
    return g;
}

}  // namespace

SettingsScreen::SettingsScreen(SettingsNotifier* settings, LocaleNotifier* locale, SettingsActions* actions,
                               QWidget* parent)
    : StickyPageScaffold(true, QMargins(24, 20, 24, 24), parent),
      m_settings(settings),
      m_locale(locale),
      m_actions(actions),
      m_chooseFile([](QWidget* p, const QString& title, const QString& filter) {
          return QFileDialog::getOpenFileName(p, title, {}, filter);
      }),
      m_pickDriver([](QWidget* p, const std::vector<DetectedDriver>& drivers) { return DriversDialog::pick(p, drivers); }),
      m_askPlainHttp([](QWidget* p, const QString& url) {
          const AppStrings s = AppStrings::of();
          return ConfirmDialog::ask(p, s.tsaPlainHttpTitle(), s.tsaPlainHttpMessage(url), s.tsaPlainHttpDeny(),
                                    s.tsaPlainHttpAllow(), ConfirmDialog::Emphasis::danger);
      }),
      m_credentialsTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("settingsScreen"));
    m_trustStore = new QPushButton(this);
    m_trustStore->setIcon(Icons::get(QStringLiteral("shield")));
    m_updates = new QPushButton(this);
    m_updates->setIcon(Icons::get(QStringLiteral("download")));
    m_save = new QPushButton(this);
    m_save->setProperty("variant", "filled");
    m_save->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-color: %1; }").arg(AppTheme::kSuccess.name()));
    m_save->setIcon(Icons::get(QStringLiteral("save"), Qt::white));
    // The three header actions; trust store and updates stay hidden until setPagesAvailable shows
    // them.
    for (QPushButton* b : {m_trustStore, m_updates, m_save}) header()->addAction(b);
    setPagesAvailable(false, false);
    connect(m_trustStore, &QPushButton::clicked, this, &SettingsScreen::trustStoreRequested);
    connect(m_updates, &QPushButton::clicked, this, &SettingsScreen::updatesRequested);
    connect(m_save, &QPushButton::clicked, this, &SettingsScreen::_save);

    body()->setSpacing(6);
    // The build order fixes the order of m_headers, which _retranslate pairs index by index with
    // its titles array; a new section must go into both lists at the same position.
    _buildLanguage();
    _buildProvider();
    _buildDriver();
    _buildDefaults();
    _buildTimestamp();
    _buildTray();
    _buildBridge();
    _buildAdvanced();
    body()->addStretch(1);

    // Single-shot 400 ms debounce for the credentials; each keystroke restarts it (see
    // _buildTimestamp).
    m_credentialsTimer->setSingleShot(true);
    m_credentialsTimer->setInterval(400);
    connect(m_credentialsTimer, &QTimer::timeout, this, &SettingsScreen::_storeCredentials);
    // Every settings change runs _show, which brings the controls in line with the stored state.
    connect(m_settings, &SettingsNotifier::settingsChanged, this, &SettingsScreen::_show);
    connect(m_settings, &SettingsNotifier::credentialStorageChanged, this, &SettingsScreen::setCredentialStorage);
    // Read once here; later changes arrive through credentialStorageChanged.
    m_credentialStorage = m_settings->credentialStorage();
    connect(m_actions, &SettingsActions::driversScanned, this, &SettingsScreen::_driversScanned);
    connect(m_actions, &SettingsActions::creditsAnswered, this, &SettingsScreen::_creditsAnswered);
    // An empty message hides the box; a non-empty one shows it with the installer's text.
    connect(m_actions, &SettingsActions::hostRegistrationFinished, this, [this](const QString& message) {
        m_bridgeMessage->setText(message);
        m_bridgeBox->setVisible(!message.isEmpty());
    });
    // Sets every text and ends with _show, which also sets the texts of the buttons that change
    // with busy state.
    _retranslate();
}

// Adds a header and then its card, and records the header; the header stays empty until
// _retranslate matches m_headers to titles by position.
SectionHeader* SettingsScreen::_section(QWidget* card) {
    auto* header = new SectionHeader({}, this);
    header->setContentsMargins(0, 12, 0, 6);
    m_headers.push_back(header);
    body()->addWidget(header);
    body()->addWidget(card);
    return header;
}

void SettingsScreen::_buildLanguage() {
    auto* card = new SettingsCard(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Index 0 is Turkish and index 1 is English; _retranslate names m_languages by these
    // positions.
    const std::pair<const char*, const char*> options[] = {{"tr", ":/flags/tr.svg"}, {"en", ":/flags/gb.svg"}};
    for (const auto& [code, flag] : options) {
        auto* option = new LanguageOption(QString::fromLatin1(code), QString::fromLatin1(flag), card);
        m_languages.push_back(option);
        row->addWidget(option, 1);
        connect(option, &QPushButton::clicked, this, [this, option] {
            // Stored first, so a restart keeps it; then the whole window
            // switches at once.
            m_settings->setLanguageCode(str(option->code()));
            m_locale->setLanguageCode(option->code());
        });
    }
    card->column()->addLayout(row);
    _section(card);
}

void SettingsScreen::_buildProvider() {
    auto* card = new SettingsCard(this);
    m_providers = new QButtonGroup(this);
    m_mockRow = new RadioRow(card);
    m_nativeRow = new RadioRow(card);
    // The button id is the provider's indexOf value, so idClicked maps back through fromIndex, and
    // _show checks the button with the same id.
    m_providers->addButton(m_mockRow->radio(), indexOf(ProviderType::mock));
    m_providers->addButton(m_nativeRow->radio(), indexOf(ProviderType::native));
    card->column()->addWidget(m_mockRow);
    card->column()->addWidget(m_nativeRow);
    connect(m_providers, &QButtonGroup::idClicked, this,
            [this](int id) { m_settings->setProviderType(*fromIndex<ProviderType>(id)); });
    _section(card);
}

void SettingsScreen::_buildDriver() {
    auto* card = new SettingsCard(this);
    m_pkcs11Hint = hint(card);
    card->column()->addWidget(m_pkcs11Hint);
    auto* chips = chipGrid();
    int i = 0;
    for (const KnownDriverChoice& d : m_actions->knownDrivers()) {
        // Each chip shows the vendor and holds the library path as its value; _show selects the
        // chip whose value equals the stored path.
        auto* chip = new SettingChip(qs(d.vendor), qs(d.path), QStringLiteral("credit_card"), card);
        m_driverChips.push_back(chip);
        // Three chips per row: the fifth driver (i = 4) lands in row 1, column 1.
        chips->addWidget(chip, i / 3, i % 3);
        ++i;
        connect(chip, &QPushButton::clicked, this, [this, chip] {
            // A chip fills the field and stores the path at once, without waiting for Save.
            m_path->setText(chip->value());
            m_settings->setPkcs11LibraryPath(str(chip->value()));
        });
    }
    card->column()->addLayout(chips);

    m_pathLabel = caption(card);
    card->column()->addWidget(m_pathLabel);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_path = field(card, QStringLiteral("folder_open"));
    m_path->setProperty("mono", true);
    row->addWidget(m_path, 1);
    m_pathLabel->setBuddy(m_path);
    // Enter stores the text as typed; only Save trims it.
    connect(m_path, &QLineEdit::returnPressed, this, [this] { m_settings->setPkcs11LibraryPath(str(m_path->text())); });
    m_browse = new QToolButton(card);
    m_browse->setProperty("iconButton", true);
    m_browse->setIcon(Icons::get(QStringLiteral("folder_open"), AppTheme::kPrimary));
    m_browse->setIconSize(QSize(22, 22));
    // Strong focus makes the icon button reachable with Tab.
    m_browse->setFocusPolicy(Qt::StrongFocus);
    connect(m_browse, &QToolButton::clicked, this, &SettingsScreen::_browse);
    row->addWidget(m_browse);
    m_autoDetect = new QPushButton(card);
    m_autoDetect->setProperty("variant", "filled");
    m_autoDetect->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border-color: %1; }").arg(AppTheme::kSuccess.name()));
    connect(m_autoDetect, &QPushButton::clicked, this, &SettingsScreen::_autoDetect);
    row->addWidget(m_autoDetect);
    card->column()->addLayout(row);
    _section(card);
}

void SettingsScreen::_buildDefaults() {
    auto* card = new SettingsCard(this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    m_hashLabel = caption(card);
    m_hash = new QComboBox(card);
    // Each item's data is the enum's index; the activated handlers below turn it back with
    // fromIndex and ignore an index that does not map.
    for (HashAlgorithm h : kHashes) m_hash->addItem(qs(algorithmName(h)), indexOf(h));
    m_levelLabel = caption(card);
    m_level = new QComboBox(card);
    for (SignatureLevel l : kLevels) m_level->addItem(qs(code(l)) + QStringLiteral(" - ") + qs(description(l)), indexOf(l));
    m_padesProfileLabel = caption(card);
    m_padesProfile = new QComboBox(card);
    // The texts come with the language (_retranslate); the data is the value.
    m_padesProfile->addItem({}, indexOf(PadesProfile::adbe));
    m_padesProfile->addItem({}, indexOf(PadesProfile::baseline));
    m_hashLabel->setBuddy(m_hash);
    m_levelLabel->setBuddy(m_level);
    m_padesProfileLabel->setBuddy(m_padesProfile);
    grid->addWidget(m_hashLabel, 0, 0);
    grid->addWidget(m_levelLabel, 0, 1);
    grid->addWidget(m_hash, 1, 0);
    grid->addWidget(m_level, 1, 1);
    grid->addWidget(m_padesProfileLabel, 2, 0, 1, 2);
    grid->addWidget(m_padesProfile, 3, 0, 1, 2);
    // The level column is twice as wide as the hash column, since each level item holds both a
    // code and a description.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 2);
    card->column()->addLayout(grid);
    // activated fires only when the user chooses an item, not on the setCurrentIndex calls in
    // _show, so syncing the controls never writes the settings back.
    connect(m_hash, &QComboBox::activated, this, [this](int i) {
        const auto h = fromIndex<HashAlgorithm>(m_hash->itemData(i).toInt());
        // Each change is stored at once as a full copy of the state with this one field replaced.
        if (h) m_settings->update(m_settings->state().copyWith({.defaultHashAlgorithm = *h}));
    });
    connect(m_level, &QComboBox::activated, this, [this](int i) {
        const auto l = fromIndex<SignatureLevel>(m_level->itemData(i).toInt());
        if (l) m_settings->update(m_settings->state().copyWith({.defaultSignatureLevel = *l}));
    });
    connect(m_padesProfile, &QComboBox::activated, this, [this](int i) {
        const auto p = fromIndex<PadesProfile>(m_padesProfile->itemData(i).toInt());
        if (p) m_settings->update(m_settings->state().copyWith({.padesProfile = *p}));
    });
    _section(card);
}

void SettingsScreen::_buildTimestamp() {
    auto* card = new SettingsCard(this);
    m_tsaHint = hint(card);
    card->column()->addWidget(m_tsaHint);
    auto* chips = chipGrid();
    int i = 0;
    // The presets sit in one row, at column i. After the loop, a stretch on the next empty column
    // pushes the chips to the left.
    for (const auto& [name, url] : SettingsActions::timestampPresets()) {
        auto* chip = new SettingChip(qs(name), qs(url), QStringLiteral("schedule"), card);
        m_tsaChips.push_back(chip);
        chips->addWidget(chip, 0, i++);
        // A preset sets the URL and, when presetAuth knows a scheme for that name, the
        // authentication too; then it asks about plain http if credentials would travel over it.
        connect(chip, &QPushButton::clicked, this, [this, chip, name = name] {
            m_url->setText(chip->value());
            m_settings->setTimestampServerUrl(str(chip->value()));
            if (const auto auth = SettingsActions::presetAuth(name))
                m_settings->update(m_settings->state().copyWith({.timestampAuth = *auth}));
            _confirmPlainHttp();
        });
    }
    chips->setColumnStretch(i, 1);
    card->column()->addLayout(chips);
    m_urlLabel = caption(card);
    m_url = field(card, QStringLiteral("schedule"));
    m_url->setProperty("mono", true);
    m_urlLabel->setBuddy(m_url);
    card->column()->addWidget(m_urlLabel);
    card->column()->addWidget(m_url);
    // Enter stores the URL as typed and may raise the plain-http question for it.
    connect(m_url, &QLineEdit::returnPressed, this, [this] {
        m_settings->setTimestampServerUrl(str(m_url->text()));
        _confirmPlainHttp();
    });

    // Room for the choice of authentication scheme beside the title.
    auto* authRow = new QHBoxLayout;
    authRow->setSpacing(6);
    auto* lock = new QLabel(card);
    lock->setPixmap(Icons::get(QStringLiteral("lock"), AppTheme::kMuted).pixmap(16, 16));
    authRow->addWidget(lock);
    m_authTitle = caption(card);
    authRow->addWidget(m_authTitle, 1);
    m_auth = new QComboBox(card);
    // The items start without text; _retranslate names them in kAuths order.
    for (const TimestampAuth a : kAuths) m_auth->addItem({}, indexOf(a));
    authRow->addWidget(m_auth);
    card->column()->addSpacing(6);
    card->column()->addLayout(authRow);
    m_credsHint = hint(card);
    card->column()->addWidget(m_credsHint);
    m_storage = new PlainLabel({}, card);
    m_storage->setStyleSheet(QStringLiteral("font-size: 9pt; color: %1;").arg(AppTheme::kSecondary.name()));
    card->column()->addWidget(m_storage);

    auto* creds = new QGridLayout;
    creds->setHorizontalSpacing(12);
    creds->setVerticalSpacing(4);
    m_usernameLabel = caption(card);
    m_username = field(card, QStringLiteral("person"));
    m_passwordLabel = caption(card);
    m_password = field(card, QStringLiteral("key"));
    // The bullet of the platform's password fields.
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    m_eye = new QToolButton(card);
    m_eye->setProperty("iconButton", true);
    m_eye->setFocusPolicy(Qt::StrongFocus);
    m_usernameLabel->setBuddy(m_username);
    m_passwordLabel->setBuddy(m_password);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(4);
    passwordRow->addWidget(m_password, 1);
    passwordRow->addWidget(m_eye);
    creds->addWidget(m_usernameLabel, 0, 0);
    creds->addWidget(m_passwordLabel, 0, 1);
    creds->addWidget(m_username, 1, 0);
    creds->addLayout(passwordRow, 1, 1);
    card->column()->addLayout(creds);
    m_clearCredentials = new QPushButton(card);
    m_clearCredentials->setProperty("variant", "text");
    m_clearCredentials->setIcon(Icons::get(QStringLiteral("delete"), AppTheme::kError));
    card->column()->addWidget(m_clearCredentials, 0, Qt::AlignLeft);
    // Shown only while either credential field holds text.
    m_clearCredentials->hide();
    // Kamu SM counts the timestamps an account has left.
    auto* creditsRow = new QHBoxLayout;
    creditsRow->setSpacing(8);
    m_credits = new QPushButton(card);
    m_credits->setIcon(Icons::get(QStringLiteral("refresh")));
    m_creditsResult = new PlainLabel({}, card);
    m_creditsResult->setWordWrap(true);
    creditsRow->addWidget(m_credits);
    creditsRow->addWidget(m_creditsResult, 1);
    card->column()->addLayout(creditsRow);
    connect(m_credits, &QPushButton::clicked, this, &SettingsScreen::_queryCredits);
    // Switching to a scheme other than none while credentials are stored can raise the plain-http
    // question.
    connect(m_auth, &QComboBox::activated, this, [this](int i) {
        const auto a = fromIndex<TimestampAuth>(m_auth->itemData(i).toInt());
        if (!a) return;
        m_settings->update(m_settings->state().copyWith({.timestampAuth = *a}));
        _confirmPlainHttp();
    });

    // Each keystroke would be a keyring write: the typed pair is stored a
    // moment after the typing stops, and at once when the field is left.
    for (QLineEdit* f : {m_username, m_password}) {
        // textEdited comes only from typing, so setText in _fillFields or _show never starts the
        // timer.
        connect(f, &QLineEdit::textEdited, this, [this] {
            m_clearCredentials->setVisible(!m_username->text().isEmpty() || !m_password->text().isEmpty());
            m_credentialsTimer->start();
        });
        // Leaving a field flushes a pending store at once instead of waiting for the timer, then
        // checks plain http against the pair just stored.
        connect(f, &QLineEdit::editingFinished, this, [this] {
            if (m_credentialsTimer->isActive()) _storeCredentials();
            _confirmPlainHttp();
        });
    }
    // Each press flips between hidden and shown.
    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_passwordHidden = !m_passwordHidden;
        _updatePasswordEcho();
    });
    connect(m_clearCredentials, &QPushButton::clicked, this, &SettingsScreen::_clearCredentials);
    // Sets the first echo mode, eye icon and tooltip from m_passwordHidden.
    _updatePasswordEcho();
    _section(card);
}

void SettingsScreen::_buildTray() {
    auto* card = new SettingsCard(this);
    m_trayNote = new PlainLabel({}, card);
    m_trayNote->setWordWrap(true);
    m_trayNote->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::kWarning.name()));
    // Hidden until setTrayAvailable(false) shows it through _updateTrayNotes.
    m_trayNote->hide();
    card->column()->addWidget(m_trayNote);
    m_launchAtStartup = new SwitchRow(QStringLiteral("power_settings_new"), card);
    m_startMinimized = new SwitchRow(QStringLiteral("login"), card);
    m_minimizeToTray = new SwitchRow(QStringLiteral("expand_more"), card);
    m_closeToTray = new SwitchRow(QStringLiteral("cancel"), card);
    for (SwitchRow* r : {m_launchAtStartup, m_startMinimized, m_minimizeToTray, m_closeToTray})
        card->column()->addWidget(r);
    // The tray and the start-up entry follow these settings where they are
    // kept; the screen only stores them.
    connect(m_launchAtStartup->toggle(), &QCheckBox::clicked, this,
            [this](bool on) { m_settings->update(m_settings->state().copyWith({.launchAtStartup = on})); });
    connect(m_startMinimized->toggle(), &QCheckBox::clicked, this,
            [this](bool on) { m_settings->update(m_settings->state().copyWith({.startMinimized = on})); });
    connect(m_minimizeToTray->toggle(), &QCheckBox::clicked, this,
            [this](bool on) { m_settings->update(m_settings->state().copyWith({.minimizeToTray = on})); });
    connect(m_closeToTray->toggle(), &QCheckBox::clicked, this,
            [this](bool on) { m_settings->update(m_settings->state().copyWith({.closeToTray = on})); });
    _section(card);
}

void SettingsScreen::_buildBridge() {
    auto* card = new SettingsCard(this);
    m_bridgeHint = hint(card);
    card->column()->addWidget(m_bridgeHint);
    m_extensionIdsLabel = caption(card);
    m_extensionIds = field(card, QStringLiteral("extension"));
    m_extensionIds->setProperty("mono", true);
    m_extensionIdsLabel->setBuddy(m_extensionIds);
    card->column()->addWidget(m_extensionIdsLabel);
    card->column()->addWidget(m_extensionIds);
    // The raw text is stored on every keystroke; _install turns it into a comma-separated list
    // before installing.
    connect(m_extensionIds, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_settings->update(m_settings->state().copyWith({.nmhExtensionIds = str(text)}));
    });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_install = new QPushButton(card);
    m_install->setProperty("variant", "filled");
    m_install->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border-color: %1; }").arg(AppTheme::kSuccess.name()));
    m_install->setIcon(Icons::get(QStringLiteral("link"), Qt::white));
    m_uninstall = new QPushButton(card);
    m_uninstall->setIcon(Icons::get(QStringLiteral("link_off")));
    buttons->addWidget(m_install);
    buttons->addWidget(m_uninstall);
    buttons->addStretch(1);
    card->column()->addLayout(buttons);
    connect(m_install, &QPushButton::clicked, this, &SettingsScreen::_install);
    // Uninstall goes straight to SettingsActions; its result comes back through
    // hostRegistrationFinished.
    connect(m_uninstall, &QPushButton::clicked, m_actions, &SettingsActions::uninstallHost);

    // The check banner: a strip that is one button, with the texts inside.
    m_checkExtensions = new QPushButton(card);
    m_checkExtensions->setCursor(Qt::PointingHandCursor);
    m_checkExtensions->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                         .arg(AppTheme::rgba(AppTheme::kPrimary, 0.08), AppTheme::rgba(AppTheme::kPrimary, 0.4)));
    auto* strip = new QHBoxLayout(m_checkExtensions);
    strip->setContentsMargins(14, 10, 14, 10);
    strip->setSpacing(12);
    m_checkIcon = new QLabel(m_checkExtensions);
    m_checkTitle = new PlainLabel({}, m_checkExtensions);
    m_checkTitle->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; background: transparent;").arg(AppTheme::kPrimary.name()));
    m_checkHint = new PlainLabel({}, m_checkExtensions);
    m_checkHint->setProperty("muted", true);
    m_checkHint->setWordWrap(true);
    m_checkHint->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* arrow = new QLabel(m_checkExtensions);
    arrow->setPixmap(Icons::get(QStringLiteral("arrow_forward"), AppTheme::kPrimary).pixmap(18, 18));
    auto* stripTexts = new QVBoxLayout;
    stripTexts->setSpacing(2);
    stripTexts->addWidget(m_checkTitle);
    stripTexts->addWidget(m_checkHint);
    strip->addWidget(m_checkIcon);
    strip->addLayout(stripTexts, 1);
    strip->addWidget(arrow);
    // The labels let the mouse through, so a click on any text or icon in the strip lands on the
    // button.
    for (QLabel* l : {m_checkIcon, static_cast<QLabel*>(m_checkTitle), static_cast<QLabel*>(m_checkHint), arrow})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_checkExtensions->setMinimumHeight(60);
    // This must run after m_checkIcon exists, because it sets that label's pixmap.
    setCheckingExtensions(false);
    card->column()->addWidget(m_checkExtensions);
    connect(m_checkExtensions, &QPushButton::clicked, this, [this] {
        // While checking, the button is also disabled; the flag guards the signal as well.
        if (!m_checkingExtensions) emit browserExtensionsRequested();
    });

    m_bridgeBox = new QFrame(card);
    m_bridgeBox->setObjectName(QStringLiteral("bridgeMessage"));
    auto* boxColumn = new QVBoxLayout(m_bridgeBox);
    boxColumn->setContentsMargins(12, 10, 12, 10);
    // The installer's words: paths and browser names, plain text.
    m_bridgeMessage = new PlainLabel({}, m_bridgeBox);
    m_bridgeMessage->setProperty("mono", true);
    m_bridgeMessage->setWordWrap(true);
    m_bridgeMessage->selectable();
    boxColumn->addWidget(m_bridgeMessage);
    // Stays hidden until hostRegistrationFinished brings a non-empty message.
    m_bridgeBox->hide();
    card->column()->addWidget(m_bridgeBox);
    _section(card);
}

void SettingsScreen::_buildAdvanced() {
    auto* card = new SettingsCard(this);
    m_diagnostics = new SwitchRow(QStringLiteral("bug_report"), card);
    card->column()->addWidget(m_diagnostics);
    connect(m_diagnostics->toggle(), &QCheckBox::clicked, this,
            [this](bool on) { m_settings->update(m_settings->state().copyWith({.showDiagnostics = on})); });
    _section(card);
}

// Linear search by language code; returns nullptr when no option has that code.
LanguageOption* SettingsScreen::languageOption(const QString& code) const {
    for (LanguageOption* o : m_languages)
        if (o->code() == code) return o;
    return nullptr;
}

// Stores the availability; the warning note shows while the tray is unavailable.
void SettingsScreen::setTrayAvailable(bool available) {
    m_trayAvailable = available;
    _updateTrayNotes();
}

// While checking, the banner is disabled and shows the refresh icon instead of the extension icon.
void SettingsScreen::setCheckingExtensions(bool checking) {
    m_checkingExtensions = checking;
    m_checkExtensions->setEnabled(!checking);
    m_checkIcon->setPixmap(Icons::get(checking ? QStringLiteral("refresh") : QStringLiteral("extension"), AppTheme::kPrimary)
                               .pixmap(22, 22));
}

void SettingsScreen::setPagesAvailable(bool trustStore, bool updates) {
    m_trustStore->setVisible(trustStore);
    m_updates->setVisible(updates);
}

// Also the slot for credentialStorageChanged; it refreshes the storage line.
void SettingsScreen::setCredentialStorage(CredentialStorage storage) {
    m_credentialStorage = storage;
    _updateStorageLabel();
}

// Builds a Qt dialog filter of two entries joined by ";;". On macOS the first entry is
// "(*.dylib)"; elsewhere it is "(*.so *.so.*)", so a versioned file such as libfoo.so.1 also
// matches. The second entry is "(*)".
QString SettingsScreen::driverFileFilter(Platform platform) {
    const AppStrings s = AppStrings::of();
    const QString libraries = platform == Platform::macos ? QStringLiteral("*.dylib") : QStringLiteral("*.so *.so.*");
    return s.browseDriverLibraries() + QStringLiteral(" (") + libraries + QStringLiteral(");;") + s.browseAllFiles() +
           QStringLiteral(" (*)");
}

// Splits on any run of commas and whitespace and drops empty parts: " abc, def\nghi," gives
// {"abc", "def", "ghi"}.
std::vector<std::string> SettingsScreen::splitExtensionIds(const QString& text) {
    std::vector<std::string> ids;
    static const QRegularExpression kSeparators(QStringLiteral("[,\\s]+"));
    for (const QString& part : text.split(kSeparators, Qt::SkipEmptyParts)) {
        const QString id = part.trimmed();
        if (!id.isEmpty()) ids.push_back(str(id));
    }
    return ids;
}

// A LanguageChange event runs _retranslate before the base class handles the event.
void SettingsScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _retranslate();
    StickyPageScaffold::changeEvent(event);
}

// Fills the free-text fields on the first show only.
void SettingsScreen::showEvent(QShowEvent* event) {
    StickyPageScaffold::showEvent(event);
    _fillFields();
}

void SettingsScreen::_fillFields() {
    // Runs once; later shows keep whatever the user has typed. _show never writes the path, URL or
    // extension-id fields, so their text comes only from here and from the chip, browse and detect
    // handlers.
    if (m_filled) return;
    m_filled = true;
    const AppSettings s = m_settings->state();
    m_path->setText(qs(s.pkcs11LibraryPath.value_or("")));
    m_url->setText(qs(s.timestampServerUrl.value_or("")));
    // Remembered as the filled values, so _show can tell an untouched credential field from one
    // the user has edited.
    m_filledUsername = qs(s.timestampUsername.value_or(""));
    m_filledPassword = qs(s.timestampPassword.value_or(""));
    m_username->setText(m_filledUsername);
    m_password->setText(m_filledPassword);
    m_extensionIds->setText(qs(s.nmhExtensionIds));
    _show(s);
}

void SettingsScreen::_retranslate() {
    const AppStrings s = AppStrings::of();
    header()->setTitle(s.navSettings());
    header()->setSubtitle(s.settingsSubtitle());
    m_trustStore->setText(s.trustStoreTitle());
    m_updates->setText(s.updatesTitle());
    const QString titles[] = {s.settingsLanguage(),          s.settingsProvider(), s.settingsPkcs11(),
                              s.settingsSignatureDefaults(), s.settingsTsa(),      s.settingsTrayAndStartup(),
                              s.settingsBrowserBridge(),     s.settingsAdvanced()};
    // One title per header, by build position; titles has eight entries, matching the eight
    // sections built in the constructor.
    for (std::size_t i = 0; i < m_headers.size(); ++i) m_headers[i]->setText(titles[i]);
    m_languages[0]->setName(s.settingsLanguageTurkish());
    m_languages[1]->setName(s.settingsLanguageEnglish());
    m_mockRow->setTexts(s.mockProviderTitle(), s.mockProviderRadioSubtitle());
    m_nativeRow->setTexts(s.providerNative(), s.nativeProviderRadioSubtitle());
    m_pkcs11Hint->setText(s.pkcs11SelectHint());
    m_pathLabel->setText(s.pkcs11PathLabel());
    m_path->setPlaceholderText(s.pkcs11PathHint());
    m_path->setAccessibleName(s.pkcs11PathLabel());
    m_browse->setToolTip(s.browseTooltip());
    m_browse->setAccessibleName(s.browseTooltip());
    m_hashLabel->setText(s.hashAlgorithmLabel());
    m_hash->setAccessibleName(s.hashAlgorithmLabel());
    m_levelLabel->setText(s.signatureLevelLabel());
    m_level->setAccessibleName(s.signatureLevelLabel());
    m_padesProfileLabel->setText(s.padesProfileLabel());
    m_padesProfile->setAccessibleName(s.padesProfileLabel());
    m_padesProfile->setItemText(0, s.padesProfileAdbe());
    m_padesProfile->setItemText(1, s.padesProfileBaseline());
    m_tsaHint->setText(s.settingsTsaRequiredHint());
    m_urlLabel->setText(s.tsaUrlLabel());
    m_url->setPlaceholderText(s.tsaUrlHint());
    m_url->setAccessibleName(s.tsaUrlLabel());
    m_authTitle->setText(s.settingsTsaAuth());
    const QString authNames[] = {s.tsaAuthNone(), s.tsaAuthBasic(), s.tsaAuthKamusm()};
    // Item i of m_auth came from kAuths[i], so authNames must keep the order none, basic, kamusm.
    for (int i = 0; i < m_auth->count(); ++i) m_auth->setItemText(i, authNames[i]);
    m_auth->setAccessibleName(s.settingsTsaAuth());
    m_usernameLabel->setText(s.usernameLabel());
    m_username->setPlaceholderText(s.tsaUsernameHint());
    m_username->setAccessibleName(s.usernameLabel());
    m_passwordLabel->setText(s.passwordLabel());
    m_password->setPlaceholderText(s.tsaPasswordHint());
    m_password->setAccessibleName(s.passwordLabel());
    m_clearCredentials->setText(s.clearCredentials());
    m_launchAtStartup->setTexts(s.settingsLaunchAtStartup(), s.settingsLaunchAtStartupHint());
    m_startMinimized->setTexts(s.settingsStartMinimized(), s.settingsStartMinimizedHint());
    m_minimizeToTray->setTexts(s.settingsMinimizeToTray(), s.settingsMinimizeToTrayHint());
    m_closeToTray->setTexts(s.settingsCloseToTray(), s.settingsCloseToTrayHint());
    m_bridgeHint->setText(s.settingsBrowserBridgeHint());
    m_extensionIdsLabel->setText(s.extensionIdsLabel());
    m_extensionIds->setPlaceholderText(s.extensionIdsHint());
    m_extensionIds->setAccessibleName(s.extensionIdsLabel());
    m_install->setText(s.settingsInstallUpdate());
    m_uninstall->setText(s.commonUninstall());
    m_checkTitle->setText(s.settingsCheckBrowserExtensions());
    m_checkHint->setText(s.settingsCheckBrowserExtensionsHint());
    m_checkExtensions->setAccessibleName(s.settingsCheckBrowserExtensions());
    m_checkExtensions->setAccessibleDescription(s.settingsCheckBrowserExtensionsHint());
    m_diagnostics->setTexts(s.settingsShowDiagnostics(), {});
    _updatePasswordEcho();
    _updateTrayNotes();
    _updateStorageLabel();
    // _show runs last because it sets the save, detect and credits button texts in the new
    // language.
    _show(m_settings->state());
}

void SettingsScreen::_show(const AppSettings& settings) {
    const AppStrings s = AppStrings::of();
    // The stored code goes through LocaleNotifier::resolve before it is compared with each
    // option's code.
    const QString language = LocaleNotifier::resolve(settings.languageCode);
    for (LanguageOption* o : m_languages) o->setSelected(o->code() == language);
    if (QAbstractButton* b = m_providers->button(indexOf(settings.providerType))) b->setChecked(true);
    const QString path = qs(settings.pkcs11LibraryPath.value_or(""));
    // A chip is selected only when the path is non-empty and equals its value, so an empty path
    // selects no chip.
    for (SettingChip* c : m_driverChips) c->setSelected(!path.isEmpty() && c->value() == path);
    const QString url = qs(settings.timestampServerUrl.value_or(""));
    for (SettingChip* c : m_tsaChips) c->setSelected(!url.isEmpty() && c->value() == url);
    // findData gives -1 for a value not in the list, which leaves the combo with no current item.
    m_hash->setCurrentIndex(m_hash->findData(indexOf(settings.defaultHashAlgorithm)));
    // A default stored as one of the old forms shows as the level signing
    // falls back to.
    m_level->setCurrentIndex(
        m_level->findData(indexOf(nearestSignableLevel(SignatureType::cades, settings.defaultSignatureLevel))));
    m_padesProfile->setCurrentIndex(m_padesProfile->findData(indexOf(settings.padesProfile)));
    m_launchAtStartup->toggle()->setChecked(settings.launchAtStartup);
    m_startMinimized->toggle()->setChecked(settings.startMinimized);
    m_minimizeToTray->toggle()->setChecked(settings.minimizeToTray);
    m_closeToTray->toggle()->setChecked(settings.closeToTray);
    m_diagnostics->toggle()->setChecked(settings.showDiagnostics);

    // Credentials read from the keyring arrive after the first fill: a
    // field the user has not touched takes them.
    if (m_filled) {
        const QString user = qs(settings.timestampUsername.value_or(""));
        const QString password = qs(settings.timestampPassword.value_or(""));
        // Example: the first fill saw empty fields, and the keyring then yields user "alice". The
        // timer is idle, both fields still equal the filled values, and the user differs, so both
        // fields take the new pair and it becomes the filled pair. Once the user has typed, the
        // fields differ from the filled values and are left alone.
        if (!m_credentialsTimer->isActive() && m_username->text() == m_filledUsername &&
            m_password->text() == m_filledPassword && (user != m_filledUsername || password != m_filledPassword)) {
            m_filledUsername = user;
            m_filledPassword = password;
            m_username->setText(user);
            m_password->setText(password);
        }
    }
    // The clear button is shown when either field has text.
    m_clearCredentials->setVisible(!m_username->text().isEmpty() || !m_password->text().isEmpty());
    m_auth->setCurrentIndex(m_auth->findData(indexOf(settings.timestampAuth)));
    // Only the Kamu SM scheme shows the credit query row and its own hint.
    const bool kamusm = settings.timestampAuth == TimestampAuth::kamusm;
    m_credsHint->setText(kamusm ? s.tsaKamusmHint() : s.settingsTsaCredsHint());
    m_credits->setVisible(kamusm);
    m_creditsResult->setVisible(kamusm);
    // Disabled while a credit query is running.
    m_credits->setEnabled(!m_queryingCredits);
    m_credits->setText(s.tsaCreditsButton());

    // While saving, Save is disabled and shows the refresh icon.
    m_save->setEnabled(!m_saving);
    m_save->setIcon(m_saving ? Icons::get(QStringLiteral("refresh"), Qt::white)
                             : Icons::get(QStringLiteral("save"), Qt::white));
    m_save->setText(s.commonSave());
    // Same busy pattern for the scan: disabled and showing the scanning text while m_scanning
    // holds.
    m_autoDetect->setEnabled(!m_scanning);
    m_autoDetect->setText(m_scanning ? s.scanningLabel() : s.settingsAutoDetect());
    m_autoDetect->setIcon(Icons::get(m_scanning ? QStringLiteral("refresh") : QStringLiteral("search"), Qt::white));
}

void SettingsScreen::_updatePasswordEcho() {
    const AppStrings s = AppStrings::of();
    // Hidden uses Password echo with the "visibility" icon and the show-password tip; shown uses
    // Normal echo with the opposite icon and tip.
    m_password->setEchoMode(m_passwordHidden ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setIcon(Icons::get(m_passwordHidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                              AppTheme::kMuted));
    const QString tip = m_passwordHidden ? s.showPassword() : s.hidePassword();
    m_eye->setToolTip(tip);
    m_eye->setAccessibleName(tip);
}

void SettingsScreen::_updateTrayNotes() {
    const AppStrings s = AppStrings::of();
    m_trayNote->setText(s.settingsTrayUnavailable());
    m_trayNote->setVisible(!m_trayAvailable);
    m_minimizeToTray->setNote(s.settingsMinimizeToTrayWayland());
}

void SettingsScreen::_updateStorageLabel() {
    const AppStrings s = AppStrings::of();
    switch (m_credentialStorage) {
        case CredentialStorage::keyring: m_storage->setText(s.credentialsStoredKeyring()); break;
        case CredentialStorage::obfuscatedFile: m_storage->setText(s.credentialsStoredObfuscated()); break;
        case CredentialStorage::unknown: m_storage->clear(); break;
    }
    // The unknown kind clears and hides the label.
    m_storage->setVisible(m_credentialStorage != CredentialStorage::unknown);
}

void SettingsScreen::_save() {
    // A second press while saving is ignored.
    if (m_saving) return;
    m_saving = true;
    // Stops the debounce, so a pending store of the same fields cannot run after this one.
    m_credentialsTimer->stop();
    // Shows the busy Save button before the stores begin.
    _show(m_settings->state());
    // The password as typed: a space may belong to it.
    m_settings->setPkcs11LibraryPath(str(m_path->text().trimmed()));
    m_settings->setTimestampServerUrl(str(m_url->text().trimmed()));
    // The username is trimmed; the password is stored as typed.
    m_settings->setTimestampCredentials(str(m_username->text().trimmed()), str(m_password->text()));
    // After kMinBusyMs the busy state ends, a confirmation snack bar shows, and the plain-http
    // question runs against the URL and credentials just stored.
    QTimer::singleShot(kMinBusyMs, this, [this] {
        m_saving = false;
        _show(m_settings->state());
        SnackBar::show(this, AppStrings::of().settingsSaved(), QStringLiteral("check_circle"), AppTheme::kSuccess);
        _confirmPlainHttp();
    });
}

void SettingsScreen::_browse() {
    const QString path =
        m_chooseFile(this, AppStrings::of().settingsBrowseTitle(), driverFileFilter(hostPlatform()));
    // An empty path means the dialog was cancelled, so nothing changes.
    if (path.isEmpty()) return;
    m_path->setText(path);
    m_settings->setPkcs11LibraryPath(str(path));
}

void SettingsScreen::_autoDetect() {
    // A second press while scanning is ignored.
    if (m_scanning) return;
    m_scanning = true;
    _show(m_settings->state());
    // The scan and a short pause together, so "Scanning..." is seen.
    auto results = std::make_shared<std::optional<std::vector<DetectedDriver>>>();
    auto paused = std::make_shared<bool>(false);
    // finish goes on only when both the results and the pause are in, whichever comes last. If the
    // scan answers first, the results are stored and finish returns; the timer then sets paused
    // and finish completes. If the pause comes first, finish returns on empty results, and the
    // answer completes it.
    auto finish = [this, results, paused] {
        if (!*results || !*paused) return;
        m_scanning = false;
        _show(m_settings->state());
        const std::vector<DetectedDriver> drivers = std::move(**results);
        // Emptied, so any later call of finish finds no results and returns.
        results->reset();
        // By now m_pendingScan has been reset and m_scanning is false, so this call takes the
        // picker path of _driversScanned.
        _driversScanned(drivers);
    };
    // _driversScanned passes the next driversScanned answer to this function instead of acting on
    // it.
    m_pendingScan = std::make_shared<std::function<void(std::vector<DetectedDriver>)>>(
        [results, finish](std::vector<DetectedDriver> drivers) {
            *results = std::move(drivers);
            finish();
        });
    QTimer::singleShot(kMinBusyMs, this, [paused, finish] {
        *paused = true;
        finish();
    });
    // The result comes back through driversScanned, which the constructor connects to
    // _driversScanned.
    m_actions->scanDrivers();
}

void SettingsScreen::_driversScanned(const std::vector<DetectedDriver>& drivers) {
    if (m_pendingScan) {
        // The answer of this screen's own scan: it waits for the pause.
        auto deliver = std::move(m_pendingScan);
        m_pendingScan.reset();
        (*deliver)(drivers);
        return;
    }
    // Other answers that arrive while this screen's scan waits for its pause are dropped.
    if (m_scanning) return;
    const AppStrings s = AppStrings::of();
    if (drivers.empty()) {
        SnackBar::show(this, s.noPkcs11DriversFound(), QStringLiteral("search_off"), AppTheme::kWarning);
        return;
    }
    const std::optional<DetectedDriver> chosen = m_pickDriver(this, drivers);
    // No choice, as when the picker is cancelled, leaves the settings unchanged.
    if (!chosen) return;
    m_path->setText(qs(chosen->path));
    m_settings->setPkcs11LibraryPath(chosen->path);
    // Choosing a driver also switches the provider to native.
    m_settings->setProviderType(ProviderType::native);
    // The snack bar names the vendor, or the driver's name when the vendor is empty.
    const QString name = qs(chosen->vendor.empty() ? chosen->name : chosen->vendor);
    SnackBar::show(this, s.driverSelectedNative(name), QStringLiteral("check_circle"), AppTheme::kSuccess);
}

void SettingsScreen::_storeCredentials() {
    m_credentialsTimer->stop();
    // Stores the pair untrimmed, exactly as typed.
    m_settings->setTimestampCredentials(str(m_username->text()), str(m_password->text()));
}

void SettingsScreen::_clearCredentials() {
    // Stops a pending store, so the old text cannot be written after the clear.
    m_credentialsTimer->stop();
    m_username->clear();
    m_password->clear();
    m_clearCredentials->hide();
    m_settings->setTimestampCredentials({}, {});
}

void SettingsScreen::_queryCredits() {
    if (m_queryingCredits) return;
    // Flushes typed credentials first, so the state read below holds them.
    if (m_credentialsTimer->isActive()) _storeCredentials();
    const AppSettings s = m_settings->state();
    const std::string url = trim(s.timestampServerUrl.value_or(""));
    // The identity goes over plain http only with the user's yes, as it does
    // with a timestamp request.
    _confirmPlainHttp();
    // The query goes on only when mayUseBasicAuth allows the URL given the stored answers, which
    // may include one just given above.
    if (!timestamp_consent::mayUseBasicAuth(url, m_settings->state().timestampPlainHttpAnswers)) return;
    m_queryingCredits = true;
    m_creditsResult->setText(AppStrings::of().tsaCreditsChecking());
    // _show disables the credits button while m_queryingCredits holds.
    _show(m_settings->state());
    // The URL and username are trimmed; the password is passed as stored.
    m_actions->queryCredits(url, trim(s.timestampUsername.value_or("")), s.timestampPassword.value_or(""));
}

void SettingsScreen::_creditsAnswered(bool ok, unsigned long long count, const QString& error) {
    m_queryingCredits = false;
    // On success shows the count, otherwise the error text as received.
    m_creditsResult->setText(ok ? AppStrings::of().tsaCreditsResult(count) : error);
    _show(m_settings->state());
}

void SettingsScreen::_install() {
    const std::vector<std::string> ids = splitExtensionIds(m_extensionIds->text());
    std::string joined;
    // Joins the ids with commas and no spaces, so {"abc", "def"} becomes "abc,def"; this
    // normalised form is stored before installing.
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    m_settings->update(m_settings->state().copyWith({.nmhExtensionIds = joined}));
    m_actions->installHost(ids);
}

// Asks at most once per URL whether credentials may go over plain http. It returns without asking
// when no credentials are stored, the scheme is none, needsConsent sees no need for the URL, or
// answerFor finds an answer already stored for it.
void SettingsScreen::_confirmPlainHttp() {
    const AppSettings s = m_settings->state();
    const std::string url = trim(s.timestampServerUrl.value_or(""));
    const bool hasCredentials = !s.timestampUsername.value_or("").empty() || !s.timestampPassword.value_or("").empty();
    if (!hasCredentials || s.timestampAuth == TimestampAuth::none || !timestamp_consent::needsConsent(url)) return;
    if (timestamp_consent::answerFor(s.timestampPlainHttpAnswers, url)) return;
    // The answer, yes or no, is stored for this URL, so the question is not repeated.
    const bool allow = m_askPlainHttp(this, qs(url));
    // The state is read again after the question, so the answer is merged into the current
    // settings rather than into the copy taken before the dialog.
    const AppSettings now = m_settings->state();
    m_settings->update(now.copyWith(
        {.timestampPlainHttpAnswers = timestamp_consent::withAnswer(now.timestampPlainHttpAnswers, url, allow)}));
}

}  // namespace korvessa
