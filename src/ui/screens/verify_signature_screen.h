#pragma once

#include <QString>

#include <functional>

#include "core/domain/enums.h"
#include "ui/components/sticky_page_scaffold.h"

class QButtonGroup;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace korvessa {

class BusyIndicator;
class ChoiceChip;
class FileCard;
class PlainLabel;
class SectionHeader;
class StatusCard;
class VerificationNotifier;
class VerificationResultCard;

// The verify form: the signed document (or the original of a detached
// signature), the detached signature for CAdES, the format (inferred from
// the files, changeable), and the verdict.
class VerifySignatureScreen : public StickyPageScaffold {
    Q_OBJECT
public:
    // Asks for one file; `filter` is a file-dialog filter, empty for any
    // file. Empty when cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& filter)>;

    explicit VerifySignatureScreen(VerificationNotifier* verification, QWidget* parent = nullptr);

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // A dropped file: a signature file (.p7s, .sig) goes to the detached
    // slot, anything else is the document.
    void dropFile(const QString& path);

    // For tests and screenshots.
    QPushButton* verifyButton() const { return m_verify; }
    QPushButton* resetButton() const { return m_reset; }
    FileCard* originalCard() const { return m_original; }
    FileCard* detachedCard() const { return m_detached; }
    VerificationResultCard* resultCard() const { return m_result; }
    StatusCard* errorCard() const { return m_error; }
    QWidget* progressBox() const { return m_progressBox; }
    ChoiceChip* typeChip(SignatureType type) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();
    void _show();

    VerificationNotifier* m_verification;
    FileChooser m_chooseFile;
    QPushButton* m_reset;
    SectionHeader* m_typeHeader;
    QButtonGroup* m_types;
    SectionHeader* m_originalHeader;
    FileCard* m_original;
    SectionHeader* m_detachedHeader;
    FileCard* m_detached;
    QPushButton* m_verify;
    QWidget* m_progressBox;
    PlainLabel* m_progressText;
    VerificationResultCard* m_result;
    StatusCard* m_error;
};

}  // namespace korvessa
