#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/domain/models.h"
#include "ui/components/sticky_page_scaffold.h"

class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace korvessa {

class BusyIndicator;
class SectionHeader;
class SettingsNotifier;
class StatusCard;

// What the home screen shows of the token state.
struct HomeTokenView {
    bool isLoading = false;
    std::vector<TokenInfo> tokens;
    std::optional<QString> error;
};

// What the home screen shows of the certificate state.
struct HomeCertificateView {
    bool isLoading = false;
    std::size_t count = 0;
    std::optional<CertificateInfo> selected;
};

// The read-only dashboard: the active provider (and, for the native one, the
// driver), the connected tokens and the certificates. Its one action is to
// reload the token list (without a hard reset of the driver), which it asks
// for through `loadTokensRequested` once the settings are loaded.
class HomeScreen : public StickyPageScaffold {
    Q_OBJECT
public:
    explicit HomeScreen(SettingsNotifier* settings, QWidget* parent = nullptr);

    void setTokenView(HomeTokenView view);
    void setCertificateView(HomeCertificateView view);

    // Load all: settings first, then the tokens. Runs once after the screen
    // is created (when the shell is first shown) and on Refresh and Retry.
    void loadAll();

    // For tests and screenshots.
    StatusCard* providerCard() const { return m_providerCard; }
    StatusCard* libraryCard() const { return m_libraryCard; }
    StatusCard* tokenCard() const { return m_tokenCard; }
    StatusCard* certificateCard() const { return m_certificateCard; }
    QToolButton* refreshButton() const { return m_refresh; }
    int tokenRowCount() const;

signals:
    void loadTokensRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();
    void _showSettings();
    void _showTokens();
    void _showCertificates();

    SettingsNotifier* m_settings;
    HomeTokenView m_tokens;
    HomeCertificateView m_certificates;

    SectionHeader* m_providerHeader;
    StatusCard* m_providerCard;
    StatusCard* m_libraryCard;
    SectionHeader* m_tokenHeader;
    QToolButton* m_refresh;
    QStackedWidget* m_tokenStack;
    BusyIndicator* m_tokenSpinner;
    StatusCard* m_tokenCard;
    QWidget* m_tokenList;
    QVBoxLayout* m_tokenRows;
    SectionHeader* m_certificateHeader;
    QStackedWidget* m_certificateStack;
    StatusCard* m_certificateCard;
};

}  // namespace korvessa
