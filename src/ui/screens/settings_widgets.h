#pragma once

#include <QFrame>
#include <QPushButton>
#include <QWidget>

class QCheckBox;
class QLabel;
class QRadioButton;
class QVBoxLayout;

namespace korvessa {

class PlainLabel;

// The building blocks of the settings screen's cards.

// A rounded card holding a column.
class SettingsCard : public QFrame {
public:
    explicit SettingsCard(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }

private:
    QVBoxLayout* m_column;
};

// A preset a click stores (a driver, a timestamp server): its icon, or a
// green tick and tint while the stored value is its own. The value is the
// tooltip, so a user sees where it points before clicking.
class SettingChip : public QPushButton {
public:
    SettingChip(const QString& label, const QString& value, const QString& iconName, QWidget* parent = nullptr);
    const QString& value() const { return m_value; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

private:
    QString m_value;
    QString m_iconName;
    bool m_selected = false;
};

// A switch with a title, a hint under it and an icon; an optional note (a
// platform's limit) under the hint.
class SwitchRow : public QWidget {
public:
    SwitchRow(const QString& iconName, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& hint);
    void setNote(const QString& note);  // empty: hidden
    QCheckBox* toggle() const { return m_toggle; }
    QString note() const;

private:
    PlainLabel* m_title;
    PlainLabel* m_hint;
    PlainLabel* m_note;
    QCheckBox* m_toggle;
};

// One of the two interface languages: flag and name; while it is the stored
// language a primary border, a tint and a tick.
class LanguageOption : public QPushButton {
public:
    LanguageOption(const QString& code, const QString& flagResource, QWidget* parent = nullptr);
    const QString& code() const { return m_code; }
    void setName(const QString& name);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

private:
    QString m_code;
    PlainLabel* m_name;
    QLabel* m_tick;
    bool m_selected = false;
};

// A radio button with a hint under its title.
class RadioRow : public QWidget {
public:
    explicit RadioRow(QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& hint);
    QRadioButton* radio() const { return m_radio; }

private:
    QRadioButton* m_radio;
    PlainLabel* m_hint;
};

}  // namespace korvessa
