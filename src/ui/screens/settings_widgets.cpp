/*
 * Builds the small widgets the settings screen is made of: a padded card frame, a chip button, a
 * switch row with icon, texts and warning note, a language button with flag and tick, and a radio
 * button with a hint beneath. Chips and language options keep their selection in a member and copy
 * it into a "selected" dynamic property, then restyle the widget so style sheet rules keyed on
 * that property apply. Texts are set after construction through setTexts, setName or setNote,
 * which also fill the accessible name and description.
 */
#include "ui/screens/settings_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/components/plain_label.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// A style sheet does not re-evaluate property selectors on its own after setProperty; unpolishing
// and polishing again makes rules that match the new "selected" value take effect, otherwise the
// look would lag behind the state.
void restyle(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
}

}  // namespace

SettingsCard::SettingsCard(QWidget* parent) : QFrame(parent), m_column(new QVBoxLayout(this)) {
    // The "card" property is what style sheet rules can match to draw this frame as a card.
    setProperty("card", true);
    m_column->setContentsMargins(16, 14, 16, 14);
    m_column->setSpacing(10);
}

SettingChip::SettingChip(const QString& label, const QString& value, const QString& iconName, QWidget* parent)
    : QPushButton(label, parent), m_value(value), m_iconName(iconName) {
    setProperty("settingChip", true);
    setCursor(Qt::PointingHandCursor);
    // The value serves as tooltip and accessible description, while the label is the visible and
    // accessible name.
    setToolTip(value);
    setAccessibleName(label);
    setAccessibleDescription(value);
    setIconSize(QSize(16, 16));
    // Calling setSelected(false) here gives a new chip its own named icon and a false "selected"
    // property before it is first shown.
    setSelected(false);
}

void SettingChip::setSelected(bool selected) {
    m_selected = selected;
    // When selected, a check icon tinted with the success colour replaces the chip's own icon.
    setIcon(selected ? Icons::get(QStringLiteral("check"), AppTheme::kSuccess) : Icons::get(m_iconName));
    setProperty("selected", selected);
    restyle(this);
}

SwitchRow::SwitchRow(const QString& iconName, QWidget* parent)
    : QWidget(parent),
      m_title(new PlainLabel({}, this)),
      m_hint(new PlainLabel({}, this)),
      m_note(new PlainLabel({}, this)),
      m_toggle(new QCheckBox(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::get(iconName, AppTheme::kPrimary).pixmap(22, 22));
    icon->setFixedWidth(26);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    m_hint->setProperty("muted", true);
    m_hint->setWordWrap(true);
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt;").arg(AppTheme::kWarning.name()));
    // The warning note stays hidden until setNote gives it non-empty text.
    m_note->hide();
    texts->addWidget(m_title);
    texts->addWidget(m_hint);
    texts->addWidget(m_note);
    row->addLayout(texts, 1);
    m_toggle->setProperty("switch", true);
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);
    // A click on the texts flips the switch too, like a platform's switch row.
    m_title->setBuddy(m_toggle);
}

void SwitchRow::setTexts(const QString& title, const QString& hint) {
    m_title->setText(title);
    m_hint->setText(hint);
    // An empty hint hides its label so no blank line takes up space in the row.
    m_hint->setVisible(!hint.isEmpty());
    m_toggle->setAccessibleName(title);
    m_toggle->setAccessibleDescription(hint);
}

void SwitchRow::setNote(const QString& note) {
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

// Reports the note only while it is shown, so a cleared note reads as empty.
QString SwitchRow::note() const { return m_note->isHidden() ? QString() : m_note->text(); }

LanguageOption::LanguageOption(const QString& code, const QString& flagResource, QWidget* parent)
    : QPushButton(parent), m_code(code), m_name(new PlainLabel({}, this)), m_tick(new QLabel(this)) {
    setProperty("languageOption", true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    auto* flag = new QLabel(this);
    flag->setPixmap(QIcon(flagResource).pixmap(30, 20));
    flag->setFixedSize(30, 20);
    m_name->setStyleSheet(QStringLiteral("font-weight: 600; background: transparent;"));
    m_tick->setPixmap(Icons::get(QStringLiteral("check_circle"), AppTheme::kPrimary).pixmap(18, 18));
    // These labels let mouse events pass through, so a click anywhere on the row reaches the
    // button itself.
    for (QLabel* l : {static_cast<QLabel*>(flag), static_cast<QLabel*>(m_name), m_tick})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(flag);
    row->addWidget(m_name, 1);
    row->addWidget(m_tick);
    // A new option starts unselected, with its tick hidden.
    setSelected(false);
}

void LanguageOption::setName(const QString& name) {
    m_name->setText(name);
    setAccessibleName(name);
}

void LanguageOption::setSelected(bool selected) {
    m_selected = selected;
    m_tick->setVisible(selected);
    setProperty("selected", selected);
    restyle(this);
}

RadioRow::RadioRow(QWidget* parent) : QWidget(parent), m_radio(new QRadioButton(this)), m_hint(new PlainLabel({}, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    m_radio->setStyleSheet(QStringLiteral("font-weight: 600;"));
    column->addWidget(m_radio);
    m_hint->setProperty("muted", true);
    m_hint->setWordWrap(true);
    // Indents the hint by 26 pixels relative to the radio button above it.
    m_hint->setContentsMargins(26, 0, 0, 0);
    column->addWidget(m_hint);
}

void RadioRow::setTexts(const QString& title, const QString& hint) {
    m_radio->setText(title);
    // The hint also becomes the radio's accessible description, so assistive tools present it
    // together with the title.
    m_radio->setAccessibleDescription(hint);
    m_hint->setText(hint);
}

}  // namespace korvessa
