/*
 * Shows one certificate as a card. The icon and colours come from its validity, there are names
 * and badges, and an expandable block of detail rows. The constructor builds a fixed top row and a
 * hidden details widget, then calls _show, which fills every text, icon and colour from
 * m_certificate. Detail rows are created only on the first expand by _fillDetails. A language
 * change deletes them and rebuilds them only if the card is open. Selection state is kept here and
 * shown by _paintFrame, and a CA card refuses to be selected.
 */
#include "ui/screens/certificate_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/providers/trusted_certificate_store.h"
#include "ui/components/badge.h"
#include "ui/components/info_row.h"
#include "ui/components/plain_label.h"
#include "ui/components/status_card.h"
#include "ui/screens/certificate_text.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// Expired is checked first, then not-yet-valid. Any other certificate is treated as currently
// valid.
QColor validityColour(const CertificateInfo& c) {
    if (c.isExpired()) return AppTheme::kError;
    if (c.isNotYetValid()) return AppTheme::kWarning;
    return AppTheme::kSuccess;
}

}  // namespace

// The initializers run in declaration order. m_details is declared before m_detailRows, so the
// details widget exists when the layout is created on it.
CertificateCard::CertificateCard(const CertificateInfo& certificate, bool caCard, QWidget* parent)
    : SelectableCard(QStringLiteral("certificateCard"), !caCard, parent),
      m_certificate(certificate),
      m_ca(caCard),
      m_icon(new QLabel(this)),
      m_subject(new PlainLabel({}, this)),
      m_issuer(new PlainLabel({}, this)),
      m_caBadge(new Badge({}, AppTheme::kSecondary, this)),
      m_validity(new Badge({}, AppTheme::kSuccess, this)),
      m_expand(new QToolButton(this)),
      m_details(new QWidget(this)),
      m_detailRows(new QVBoxLayout(m_details)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    m_icon->setFixedSize(40, 40);
    m_icon->setAlignment(Qt::AlignCenter);
    top->addWidget(m_icon, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_subject->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: 600;"));
    m_subject->setWordWrap(true);
    m_issuer->setProperty("muted", true);
    m_issuer->setWordWrap(true);
    names->addWidget(m_subject);
    names->addWidget(m_issuer);
    top->addLayout(names, 1);
    // The CA badge exists on every card but is visible only on CA cards.
    m_caBadge->setVisible(caCard);
    top->addWidget(m_caBadge, 0, Qt::AlignTop);
    top->addWidget(m_validity, 0, Qt::AlignTop);
    m_expand->setProperty("iconButton", true);
    m_expand->setIconSize(QSize(20, 20));
    m_expand->setFocusPolicy(Qt::StrongFocus);
    top->addWidget(m_expand, 0, Qt::AlignTop);
    column->addLayout(top);
    // The expand button toggles the current state. setExpanded builds the rows if needed and
    // refreshes the button's icon and labels.
    connect(m_expand, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });

    m_detailRows->setContentsMargins(0, 8, 0, 0);
    m_detailRows->setSpacing(6);
    m_details->setObjectName(QStringLiteral("certificateDetails"));
    m_details->hide();
    column->addWidget(m_details);
    // Fills every visible text, icon and colour and paints the initial frame.
    _show();
}

void CertificateCard::setSelected(bool selected) {
    // CA cards ignore selection. Setting the same value again returns before repainting.
    if (m_ca || selected == m_selected) return;
    m_selected = selected;
    _paintFrame();
}

void CertificateCard::setExpanded(bool expanded) {
    m_expanded = expanded;
    // Rows are built only on the first expand, or after a language change emptied the layout.
    // Later toggles just show or hide the existing rows.
    if (expanded && m_detailRows->isEmpty()) _fillDetails();
    m_details->setVisible(expanded);
    _show();
}

QString CertificateCard::validityText() const { return m_validity->text(); }

void CertificateCard::_paintFrame() {
    // The frame follows m_selected. The extra style draws a thin line between the top row and the
    // details block.
    setFrame(listFrame(m_selected, AppTheme::kOutline),
             QStringLiteral("QWidget#certificateDetails { border-top: 1px solid %1; }")
                 .arg(AppTheme::rgba(AppTheme::kOutline, 0.5)));
}

void CertificateCard::_show() {
    const AppStrings s = AppStrings::of();
    const QColor colour = validityColour(m_certificate);
    // The icon is chosen in order: a CA card gets the shield, then a qualified certificate gets
    // verified_user, and anything else gets badge. All three are tinted with the validity colour.
    const QString icon = m_ca                        ? QStringLiteral("shield")
                         : m_certificate.isQualified ? QStringLiteral("verified_user")
                                                     : QStringLiteral("badge");
    m_icon->setPixmap(Icons::get(icon, colour).pixmap(QSize(22, 22), devicePixelRatioF()));
    m_icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(AppTheme::rgba(colour, 0.15)));
    m_subject->setText(QString::fromStdString(m_certificate.subjectCN()));
    m_issuer->setText(QString::fromStdString(m_certificate.issuerCN()));
    // Which list a trust anchor came from: packaged or downloaded.
    const AnchorSource source = anchorSourceOf(m_certificate);
    // Packaged and downloaded anchors get their source added to the CA label. Any other source
    // shows the plain CA label.
    m_caBadge->setText(source == AnchorSource::packaged     ? s.caBadge() + QStringLiteral(" · ") + s.anchorPackaged()
                       : source == AnchorSource::downloaded ? s.caBadge() + QStringLiteral(" · ") + s.anchorDownloaded()
                                                            : s.caBadge());
    // Uses the same order as validityColour, so the label and its colour always agree.
    m_validity->setText(m_certificate.isExpired()        ? s.expiredLabel()
                        : m_certificate.isNotYetValid() ? s.notYetValidLabel()
                                                        : s.validLabel());
    m_validity->setColour(colour);
    m_expand->setIcon(Icons::get(m_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more")));
    m_expand->setAccessibleName(m_expanded ? s.hideDetails() : s.showDetails());
    m_expand->setToolTip(m_expand->accessibleName());
    // The card's accessible name is the subject CN shown on it.
    setAccessibleName(m_subject->text());
    _paintFrame();
}

void CertificateCard::_fillDetails() {
    const AppStrings s = AppStrings::of();
    const CertificateInfo& c = m_certificate;
    const QString pattern = QStringLiteral("dd MMM yyyy HH:mm");
    m_detailRows->addWidget(new InfoRow(s.certSubject(), QString::fromStdString(c.subject), false, m_details));
    m_detailRows->addWidget(new InfoRow(s.certIssuer(), QString::fromStdString(c.issuer), false, m_details));
    m_detailRows->addWidget(new InfoRow(s.serialNumber(), QString::fromStdString(c.serialNumber), true, m_details));
    // Both validity dates use the day-month-year hour:minute pattern above.
    m_detailRows->addWidget(new InfoRow(s.certValidFrom(), CertificateText::date(c.notBefore, pattern), false, m_details));
    m_detailRows->addWidget(new InfoRow(s.certValidTo(), CertificateText::date(c.notAfter, pattern), false, m_details));
    m_detailRows->addWidget(new InfoRow(s.certAlgorithm(), CertificateText::algorithm(c), false, m_details));
    // The key usage row is added only when the certificate lists any key usage.
    if (!c.keyUsage.empty())
        m_detailRows->addWidget(new InfoRow(s.certKeyUsage(), CertificateText::keyUsage(c), false, m_details));
    m_detailRows->addWidget(new InfoRow(s.certThumbprint(), QString::fromStdString(c.thumbprint), true, m_details));
    // A qualified certificate gets an extra success status card at the end of the details.
    if (c.isQualified) {
        auto* qualified = new StatusCard(m_details);
        qualified->setType(StatusType::success);
        qualified->setIcon(QStringLiteral("verified_user"));
        qualified->setTitle(s.qualifiedCertificate());
        m_detailRows->addWidget(qualified);
    }
}

void CertificateCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The detail labels are rebuilt in the new language when shown.
        while (QLayoutItem* item = m_detailRows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (m_expanded) _fillDetails();
        _show();
    }
    SelectableCard::changeEvent(event);
}

}  // namespace korvessa
