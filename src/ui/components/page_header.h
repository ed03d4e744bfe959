#pragma once

#include <QList>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;

namespace korvessa {

class PlainLabel;

// The top of every page: a leading element (the logo by default), the title
// and an optional subtitle, and actions. At 820 px and wider the actions sit
// at the right of the title row; narrower, they move to a line of their own
// under it.
class PageHeader : public QWidget {
public:
    static constexpr int kWideWidth = 820;

    explicit PageHeader(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);  // empty: hidden
    // Replaces the logo; the header takes ownership.
    void setLeading(QWidget* leading);
    // Appended in order; the header takes ownership.
    void addAction(QWidget* action);

    QString title() const;
    QString subtitle() const;
    bool actionsBesideTitle() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place(bool wide);

    QWidget* m_leading;
    PlainLabel* m_title;
    PlainLabel* m_subtitle;
    QHBoxLayout* m_topRow;
    QBoxLayout* m_column;
    QWidget* m_actions;
    QHBoxLayout* m_actionsRow;
    bool m_wide = true;
};

}  // namespace korvessa
