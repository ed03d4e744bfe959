#pragma once

#include <QList>
#include <QString>

#include <string>
#include <vector>

#include "core/domain/models.h"
#include "core/pkcs11/pkcs11_auto_detector.h"
#include "ui/components/sticky_page_scaffold.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QVariantAnimation;

namespace korvessa {

class Badge;
class CertificateNotifier;
class EmptyState;
class SectionHeader;
class SettingsNotifier;
class StatusCard;
class TokenCard;
class TokenNotifier;
class QuickGuide;

// The tokens screen: the active provider, a scan for tokens (and for
// drivers this process cannot load), one card per token with login and
// logout, and a short guide. Logins go through the PIN dialog and the token
// notifier; the PIN never stays here.
class TokenListScreen : public StickyPageScaffold {
    Q_OBJECT
public:
    TokenListScreen(TokenNotifier* tokens, CertificateNotifier* certificates, SettingsNotifier* settings,
                    QWidget* parent = nullptr);

    // A scan from the scan button, "Scan Again" and "Retry": a hard reset of
    // the driver, the driver scan and at least 800 ms of "Scanning...". The
    // first one (right after start-up) does not reset: nothing is loaded yet,
    // and it shares the start-up scan of the other screens.
    void refresh();
    bool isScanning() const { return m_scanning; }

    // "e-Tuğra — libx.dylib (incompatible: x86_64)" → "e-Tuğra", once per name.
    static QString incompatibleNames(const std::vector<DetectedDriver>& drivers);

    // For tests and screenshots.
    QPushButton* scanButton() const { return m_scan; }
    StatusCard* providerBanner() const { return m_banner; }
    StatusCard* driverWarning() const { return m_driverWarning; }
    StatusCard* notConfiguredCard() const { return m_notConfigured; }
    StatusCard* errorCard() const { return m_errorCard; }
    EmptyState* emptyState() const { return m_empty; }
    Badge* countBadge() const { return m_count; }
    QWidget* listSection() const { return m_listSection; }
    QWidget* currentContent() const;
    QList<TokenCard*> cards() const { return m_cards; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();
    void _show();
    void _showCards();
    void _login(const TokenInfo& token);
    void _logout(const TokenInfo& token);
    void _finishRefresh(std::vector<DetectedDriver> drivers);

    TokenNotifier* m_tokens;
    CertificateNotifier* m_certificates;
    SettingsNotifier* m_settings;
    bool m_firstLoadDone = false;
    bool m_scanning = false;
    std::vector<DetectedDriver> m_incompatible;

    QPushButton* m_scan;
    QVariantAnimation* m_pulse;
    StatusCard* m_banner;
    StatusCard* m_driverWarning;
    StatusCard* m_notConfigured;
    QWidget* m_listSection;
    SectionHeader* m_detectedHeader;
    Badge* m_count;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QLabel* m_loadingText;
    StatusCard* m_errorCard;
    EmptyState* m_empty;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QList<TokenCard*> m_cards;
    std::vector<std::string> m_cardIds;
    SectionHeader* m_guideHeader;
    QuickGuide* m_guide;
};

}  // namespace korvessa
