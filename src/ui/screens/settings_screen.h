#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/pkcs11/pkcs11_auto_detector.h"
#include "core/store/app_settings.h"
#include "core/store/secret_store.h"
#include "ui/components/sticky_page_scaffold.h"

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace korvessa {

class LanguageOption;
class LocaleNotifier;
class PlainLabel;
class SectionHeader;
class SettingChip;
class SettingsActions;
class SettingsNotifier;
class SwitchRow;
class RadioRow;

// Every persisted setting: language, provider, driver, signature defaults,
// timestamp server and its credentials, tray and start-up, the browser
// bridge and diagnostics. Choices are stored at once; the typed driver path
// and timestamp address on Enter or Save; credentials and extension ids as
// typed.
class SettingsScreen : public StickyPageScaffold {
    Q_OBJECT
public:
    // Asks for one file; empty when cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& filter)>;
    using DriverPicker =
        std::function<std::optional<DetectedDriver>(QWidget* parent, const std::vector<DetectedDriver>& drivers)>;
    // Asks whether credentials may go in the clear to `url`.
    using PlainHttpAsker = std::function<bool(QWidget* parent, const QString& url)>;

    // The pause that Save and Auto Detect last at least, so their busy state
    // is seen rather than flickering.
    static constexpr int kMinBusyMs = 800;

    SettingsScreen(SettingsNotifier* settings, LocaleNotifier* locale, SettingsActions* actions,
                   QWidget* parent = nullptr);

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void setDriverPicker(DriverPicker picker) { m_pickDriver = std::move(picker); }
    void setPlainHttpAsker(PlainHttpAsker asker) { m_askPlainHttp = std::move(asker); }
    // Whether the desktop shows a tray (the switches say so when not).
    void setTrayAvailable(bool available);
    // The extension check runs elsewhere; while it runs the banner is busy.
    void setCheckingExtensions(bool checking);
    // The trusted-certificates and update pages, where the window has them.
    void setPagesAvailable(bool trustStore, bool updates);
    // Where the timestamp credentials are kept; the hint under them says so.
    void setCredentialStorage(CredentialStorage storage);

    // The file filter of the driver browse dialog on `platform`.
    static QString driverFileFilter(Platform platform);
    // Splits the typed extension ids at runs of commas and white space.
    static std::vector<std::string> splitExtensionIds(const QString& text);

    // For tests and screenshots.
    QLineEdit* pathField() const { return m_path; }
    QLineEdit* urlField() const { return m_url; }
    QLineEdit* usernameField() const { return m_username; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* extensionIdsField() const { return m_extensionIds; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* autoDetectButton() const { return m_autoDetect; }
    QToolButton* browseButton() const { return m_browse; }
    QToolButton* passwordEyeButton() const { return m_eye; }
    QPushButton* clearCredentialsButton() const { return m_clearCredentials; }
    QComboBox* authCombo() const { return m_auth; }
    QPushButton* creditsButton() const { return m_credits; }
    PlainLabel* creditsLabel() const { return m_creditsResult; }
    QPushButton* installButton() const { return m_install; }
    QPushButton* uninstallButton() const { return m_uninstall; }
    QPushButton* checkExtensionsButton() const { return m_checkExtensions; }
    PlainLabel* bridgeMessage() const { return m_bridgeMessage; }
    PlainLabel* credentialStorageLabel() const { return m_storage; }
    PlainLabel* trayNote() const { return m_trayNote; }
    QComboBox* hashCombo() const { return m_hash; }
    QComboBox* levelCombo() const { return m_level; }
    QComboBox* padesProfileCombo() const { return m_padesProfile; }
    LanguageOption* languageOption(const QString& code) const;
    QButtonGroup* providerGroup() const { return m_providers; }
    const std::vector<SettingChip*>& driverChips() const { return m_driverChips; }
    const std::vector<SettingChip*>& timestampChips() const { return m_tsaChips; }
    SwitchRow* launchAtStartupRow() const { return m_launchAtStartup; }
    SwitchRow* startMinimizedRow() const { return m_startMinimized; }
    SwitchRow* minimizeToTrayRow() const { return m_minimizeToTray; }
    SwitchRow* closeToTrayRow() const { return m_closeToTray; }
    SwitchRow* diagnosticsRow() const { return m_diagnostics; }
    bool isSaving() const { return m_saving; }
    bool isScanning() const { return m_scanning; }

signals:
    // "Check browser extensions": the detection and its dialog live elsewhere.
    void browserExtensionsRequested();
    void trustStoreRequested();
    void updatesRequested();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _buildLanguage();
    void _buildProvider();
    void _buildDriver();
    void _buildDefaults();
    void _buildTimestamp();
    void _buildTray();
    void _buildBridge();
    void _buildAdvanced();
    SectionHeader* _section(QWidget* card);

    void _retranslate();
    void _show(const AppSettings& settings);
    void _fillFields();
    void _save();
    void _browse();
    void _autoDetect();
    void _driversScanned(const std::vector<DetectedDriver>& drivers);
    void _storeCredentials();
    void _clearCredentials();
    void _queryCredits();
    void _creditsAnswered(bool ok, unsigned long long count, const QString& error);
    void _install();
    void _confirmPlainHttp();
    void _updatePasswordEcho();
    void _updateTrayNotes();
    void _updateStorageLabel();

    SettingsNotifier* m_settings;
    LocaleNotifier* m_locale;
    SettingsActions* m_actions;
    FileChooser m_chooseFile;
    DriverPicker m_pickDriver;
    PlainHttpAsker m_askPlainHttp;

    std::vector<SectionHeader*> m_headers;
    QPushButton* m_trustStore;
    QPushButton* m_updates;
    QPushButton* m_save;

    std::vector<LanguageOption*> m_languages;
    QButtonGroup* m_providers;
    RadioRow* m_mockRow;
    RadioRow* m_nativeRow;

    PlainLabel* m_pkcs11Hint;
    std::vector<SettingChip*> m_driverChips;
    PlainLabel* m_pathLabel;
    QLineEdit* m_path;
    QToolButton* m_browse;
    QPushButton* m_autoDetect;

    PlainLabel* m_hashLabel;
    QComboBox* m_hash;
    PlainLabel* m_levelLabel;
    QComboBox* m_level;
    PlainLabel* m_padesProfileLabel;
    QComboBox* m_padesProfile;

    PlainLabel* m_tsaHint;
    std::vector<SettingChip*> m_tsaChips;
    PlainLabel* m_urlLabel;
    QLineEdit* m_url;
    PlainLabel* m_authTitle;
    PlainLabel* m_credsHint;
    PlainLabel* m_storage;
    PlainLabel* m_usernameLabel;
    QLineEdit* m_username;
    PlainLabel* m_passwordLabel;
    QLineEdit* m_password;
    QToolButton* m_eye;
    QPushButton* m_clearCredentials;
    QComboBox* m_auth;
    QPushButton* m_credits;
    PlainLabel* m_creditsResult;
    QTimer* m_credentialsTimer;

    PlainLabel* m_trayNote;
    SwitchRow* m_launchAtStartup;
    SwitchRow* m_startMinimized;
    SwitchRow* m_minimizeToTray;
    SwitchRow* m_closeToTray;

    PlainLabel* m_bridgeHint;
    PlainLabel* m_extensionIdsLabel;
    QLineEdit* m_extensionIds;
    QPushButton* m_install;
    QPushButton* m_uninstall;
    QPushButton* m_checkExtensions;
    QLabel* m_checkIcon;
    PlainLabel* m_checkTitle;
    PlainLabel* m_checkHint;
    QFrame* m_bridgeBox;
    PlainLabel* m_bridgeMessage;

    SwitchRow* m_diagnostics;

    // This screen's scan, answered once its pause is over too.
    std::shared_ptr<std::function<void(std::vector<DetectedDriver>)>> m_pendingScan;
    bool m_filled = false;
    bool m_passwordHidden = true;
    bool m_saving = false;
    bool m_scanning = false;
    bool m_checkingExtensions = false;
    bool m_queryingCredits = false;
    bool m_trayAvailable = true;
    CredentialStorage m_credentialStorage = CredentialStorage::unknown;
    // What the credential fields were last filled with from the settings:
    // an untouched field follows credentials that arrive from the keyring
    // after the screen was first shown.
    QString m_filledUsername;
    QString m_filledPassword;
};

}  // namespace korvessa
