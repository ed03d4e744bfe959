#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>

#include "ui/dialogs/pin_input_dialog.h"

namespace korvessa::test {

// Runs `act` on the PIN dialog that the next call opens (a modal exec():
// the test's own code only runs again once the dialog has closed).
inline void onNextPinDialog(std::function<void(PinInputDialog*)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* dialog = qobject_cast<PinInputDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // Not up yet: try again on the next turn.
            onNextPinDialog(act);
            return;
        }
        act(dialog);
    });
}

// Types `pin` into the dialog's field and confirms with Enter.
inline void typePin(PinInputDialog* dialog, const QString& pin) {
    QTest::keyClicks(dialog->field(), pin);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
}

}  // namespace korvessa::test
