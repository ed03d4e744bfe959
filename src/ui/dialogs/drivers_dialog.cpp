/*
 * Lists detected drivers as flat buttons, one per driver. Each button shows an icon, the driver's
 * name and its path, with an architecture-mismatch line under the path when one applies.
 * Incompatible drivers are disabled rows that keep their orange warning icon through RowIcon.
 * Clicking an enabled row copies that driver into m_chosen and accepts the dialog. pick() runs the
 * dialog modally and returns that copy, or nullopt when the dialog ends any other way.
 */
#include "ui/dialogs/drivers_dialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// An icon that keeps its colour in a disabled row (a QLabel would grey it):
// the orange warning is the point of an incompatible driver's row.
class RowIcon : public QWidget {
public:
    RowIcon(const QIcon& icon, QWidget* parent) : QWidget(parent), m_icon(icon) {
        setFixedSize(22, 22);
        // Clicks pass through the icon to the row button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        m_icon.paint(&p, rect(), Qt::AlignCenter, QIcon::Normal);
    }

private:
    QIcon m_icon;
};

}  // namespace

QString DriversDialog::reason(const DetectedDriver& driver) {
    // Empty when the driver is compatible or either architecture is unknown, so only a known
    // mismatch gets an explanation line.
    if (driver.compatible || !driver.fileArch || !driver.hostArch) return {};
    return AppStrings::of().driverArchMismatch(qs(*driver.fileArch), qs(*driver.hostArch));
}

DriversDialog::DriversDialog(QWidget* parent, std::vector<DetectedDriver> drivers)
    : QDialog(parent), m_drivers(std::move(drivers)) {
    const AppStrings s = AppStrings::of();
    setWindowTitle(s.detectedDrivers());
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = new PlainLabel(s.detectedDrivers(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    column->addWidget(title);
    auto* count = new PlainLabel(s.driversFoundOnSystem(static_cast<int>(m_drivers.size())), this);
    count->setProperty("muted", true);
    column->addWidget(count);

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    // The loop uses an index so each click lambda captures i and reads m_drivers at click time.
    for (std::size_t i = 0; i < m_drivers.size(); ++i) {
        const DetectedDriver& d = m_drivers[i];
        auto* row = new QPushButton(list);
        row->setProperty("variant", "text");
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 10px; color: %1; }")
                               .arg(AppTheme::kOnSurface.name()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 8, 10, 8);
        line->setSpacing(10);
        auto* icon = new RowIcon(d.compatible ? Icons::get(QStringLiteral("usb"), AppTheme::kSuccess)
                                              : Icons::get(QStringLiteral("warning"), AppTheme::kWarning),
                                 row);
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // Names and paths come from the file system: plain text only.
        auto* name = new PlainLabel(qs(d.name), row);
        name->setStyleSheet(QStringLiteral("font-weight: 700; background: transparent;"));
        QString pathText = qs(d.path);
        const QString why = reason(d);
        if (!why.isEmpty()) pathText += QLatin1Char('\n') + why;
        auto* path = new PlainLabel(pathText, row);
        path->setProperty("mono", true);
        path->setProperty("muted", true);
        path->setWordWrap(true);
        path->setStyleSheet(QStringLiteral("background: transparent; font-size: 9pt;"));
        texts->addWidget(name);
        texts->addWidget(path);
        line->addLayout(texts, 1);
        // Both labels let mouse events through, so a click anywhere on the row reaches the button.
        for (QLabel* l : {static_cast<QLabel*>(name), static_cast<QLabel*>(path)})
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The button's own size hint ignores the layout inside it. The minimum height adds the two
        // label heights to the 16 px of vertical margins, 2 px of spacing and 4 px spare.
        row->setMinimumHeight(name->sizeHint().height() + path->sizeHint().height() + 22);
        row->setAccessibleName(qs(d.name));
        row->setAccessibleDescription(pathText);
        // A disabled row can be neither clicked nor focused, so an incompatible driver can never
        // be chosen.
        row->setEnabled(d.compatible);
        connect(row, &QPushButton::clicked, this, [this, i] {
            m_chosen = m_drivers[i];
            accept();
        });
        rows->addWidget(row);
        m_rows.push_back(row);
    }
    rows->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    scroll->setFixedWidth(420);
    // For example, a 1000 px window gives 600 − 140 = 460 px, and a 400 px window gives 100,
    // raised to the 160 px floor. With no parent window the height defaults to 600, which gives
    // 220 px.
    const int windowHeight = parent && parent->window() ? parent->window()->height() : 600;
    scroll->setMinimumHeight(qMax(160, windowHeight * 6 / 10 - 140));
    column->addWidget(scroll, 1);

    m_cancel = new QPushButton(s.commonCancel(), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Focus goes to the first row only when it is enabled, since a disabled row cannot take focus.
    if (!m_rows.empty() && m_rows.front()->isEnabled()) m_rows.front()->setFocus();
}

std::optional<DetectedDriver> DriversDialog::pick(QWidget* parent, const std::vector<DetectedDriver>& drivers) {
    DriversDialog dialog(parent, drivers);
    // Cancel, closing the window or any other rejection yields nullopt.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.chosen();
}

}  // namespace korvessa
