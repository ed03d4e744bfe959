#pragma once

#include <QWidget>

#include <vector>

class QButtonGroup;
class QToolButton;

namespace korvessa {

class PlainLabel;

// The rail at the left of the shell: logo and name at the top, the seven
// destinations with their labels always shown, the version at the bottom.
// Selecting a destination emits `selected`; the shell decides what is shown.
class NavigationRail : public QWidget {
    Q_OBJECT
public:
    explicit NavigationRail(QWidget* parent = nullptr);

    void setCurrentIndex(int index);
    int currentIndex() const;
    void setDestinationEnabled(int index, bool enabled);
    QToolButton* destination(int index) const { return m_buttons.at(static_cast<std::size_t>(index)); }
    // "v1.2.3", or empty while the version is unknown.
    void setVersion(const QString& version);

signals:
    void selected(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();

    QButtonGroup* m_group;
    std::vector<QToolButton*> m_buttons;
    PlainLabel* m_version;
};

}  // namespace korvessa
