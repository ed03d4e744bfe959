#pragma once

#include "core/domain/models.h"
#include "ui/components/selectable_card.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace korvessa {

class Badge;
class PlainLabel;

// One certificate: validity, holder and issuer, and on demand its details.
// A CA card (the trusted list) is never selected; clicking a token
// certificate's card (or Space on it) picks it.
class CertificateCard : public SelectableCard {
    Q_OBJECT
public:
    CertificateCard(const CertificateInfo& certificate, bool caCard, QWidget* parent = nullptr);

    const CertificateInfo& certificate() const { return m_certificate; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }

    QToolButton* expandButton() const { return m_expand; }
    QString validityText() const;
    QWidget* details() const { return m_details; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _show();
    void _fillDetails();
    void _paintFrame();

    const CertificateInfo m_certificate;
    const bool m_ca;
    bool m_selected = false;
    bool m_expanded = false;
    QLabel* m_icon;
    PlainLabel* m_subject;
    PlainLabel* m_issuer;
    Badge* m_caBadge;
    Badge* m_validity;
    QToolButton* m_expand;
    QWidget* m_details;
    QVBoxLayout* m_detailRows;
};

}  // namespace korvessa
