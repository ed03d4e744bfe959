#pragma once

#include <QDialog>

#include <optional>
#include <vector>

#include "core/pkcs11/pkcs11_auto_detector.h"

class QPushButton;

namespace korvessa {

// The drivers a scan found, in its order: a loadable one is a button that
// closes the dialog with it; one this process cannot load is shown disabled
// with the reason (the library's and the application's architectures).
// Clicking outside, Escape or Cancel choose nothing.
class DriversDialog : public QDialog {
    Q_OBJECT
public:
    DriversDialog(QWidget* parent, std::vector<DetectedDriver> drivers);

    static std::optional<DetectedDriver> pick(QWidget* parent, const std::vector<DetectedDriver>& drivers);

    const std::optional<DetectedDriver>& chosen() const { return m_chosen; }
    // One per driver, in order (tests and screenshots).
    const std::vector<QPushButton*>& rows() const { return m_rows; }
    QPushButton* cancelButton() const { return m_cancel; }

    // The second line of an incompatible driver's row: empty unless both
    // architectures are known.
    static QString reason(const DetectedDriver& driver);

private:
    std::vector<DetectedDriver> m_drivers;
    std::vector<QPushButton*> m_rows;
    QPushButton* m_cancel;
    std::optional<DetectedDriver> m_chosen;
};

}  // namespace korvessa
