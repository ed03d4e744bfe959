#pragma once

#include <QList>
#include <QString>

#include <string>
#include <vector>

#include "core/domain/models.h"
#include "ui/components/sticky_page_scaffold.h"

class QLineEdit;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace korvessa {

class Badge;
class BusyIndicator;
class CertificateCard;
class CertificateNotifier;
class EmptyState;
class PlainLabel;
class SettingsNotifier;
class StatusCard;
class TokenNotifier;
class TrustedCertsNotifier;

// The certificates of the selected token, where the signing certificate is
// picked, and the trusted CA certificates, in two tabs under one search
// field.
class CertificateListScreen : public StickyPageScaffold {
    Q_OBJECT
public:
    CertificateListScreen(TokenNotifier* tokens, CertificateNotifier* certificates, TrustedCertsNotifier* trusted,
                          SettingsNotifier* settings, QWidget* parent = nullptr);

    // The trusted list, the tokens when none are listed yet, then the
    // selected token's certificates when it is logged in.
    void loadAll();

    // Whether `c` stays in the list for the search text `query`.
    static bool matches(const CertificateInfo& c, const QString& query);

    // For tests and screenshots.
    QLineEdit* searchField() const { return m_search; }
    QTabWidget* tabs() const { return m_tabs; }
    QToolButton* refreshButton() const { return m_refresh; }
    QWidget* tokenContent() const;
    QWidget* trustedContent() const;
    EmptyState* tokenEmptyState() const { return m_tokenEmpty; }
    EmptyState* trustedEmptyState() const { return m_trustedEmpty; }
    StatusCard* trustedErrorCard() const { return m_trustedError; }
    QList<CertificateCard*> tokenCards() const { return m_tokenCards; }
    QList<CertificateCard*> trustedCards() const { return m_trustedCards; }
    Badge* tokenBadge() const { return m_tokenBadge; }
    Badge* trustedBadge() const { return m_trustedBadge; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();
    void _show();
    void _showTokenTab();
    void _showTrustedTab();
    // Replaces the cards of `layout` when the filtered list changed.
    void _fill(QVBoxLayout* layout, QList<CertificateCard*>& cards, std::vector<std::string>& keys,
               const std::vector<CertificateInfo>& list, bool ca);

    TokenNotifier* m_tokens;
    CertificateNotifier* m_certificates;
    TrustedCertsNotifier* m_trusted;
    SettingsNotifier* m_settings;

    QToolButton* m_refresh;
    QLineEdit* m_search;
    QTabWidget* m_tabs;
    Badge* m_tokenBadge;
    Badge* m_trustedBadge;

    QStackedWidget* m_tokenStack;
    QWidget* m_tokenLoading;
    EmptyState* m_tokenEmpty;
    QWidget* m_tokenListPage;
    QVBoxLayout* m_tokenList;
    QList<CertificateCard*> m_tokenCards;
    std::vector<std::string> m_tokenKeys;

    QStackedWidget* m_trustedStack;
    QWidget* m_trustedLoading;
    PlainLabel* m_trustedLoadingText;
    StatusCard* m_trustedError;
    EmptyState* m_trustedEmpty;
    QWidget* m_trustedListPage;
    QVBoxLayout* m_trustedList;
    QList<CertificateCard*> m_trustedCards;
    std::vector<std::string> m_trustedKeys;
};

}  // namespace korvessa
