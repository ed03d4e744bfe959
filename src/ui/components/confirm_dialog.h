#pragma once

#include <QDialog>

class QPushButton;

namespace korvessa {

class PlainLabel;

// A modal question with two answers: a plain button that answers no and an
// emphasised one that answers yes. Escape, the window's close button or any
// other way out answers no.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    enum class Emphasis { filled, danger };

    ConfirmDialog(QWidget* parent, const QString& title, const QString& message, const QString& noLabel,
                  const QString& yesLabel, Emphasis emphasis = Emphasis::filled);

    // Runs the dialog; true only when the yes button closed it.
    static bool ask(QWidget* parent, const QString& title, const QString& message, const QString& noLabel,
                    const QString& yesLabel, Emphasis emphasis = Emphasis::filled);

    QPushButton* yesButton() const { return m_yes; }
    QPushButton* noButton() const { return m_no; }

private:
    QPushButton* m_no;
    QPushButton* m_yes;
};

}  // namespace korvessa
