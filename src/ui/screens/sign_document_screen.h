#pragma once

#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "core/domain/enums.h"
#include "ui/components/sticky_page_scaffold.h"

class QButtonGroup;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace korvessa {

class CertificateNotifier;
class ChoiceChip;
class PlainLabel;
class SectionHeader;
class SigningNotifier;
class StatusCard;
class TokenNotifier;

// The sign form: a file (picked or dropped), the format and level, the
// certificate chosen on the certificates screen, an optional reason, and the
// sign button, which asks for the PIN. The outcome stays until the next file,
// signature or Reset.
class SignDocumentScreen : public StickyPageScaffold {
    Q_OBJECT
public:
    // Asks for one file to open; empty when cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;

    SignDocumentScreen(SigningNotifier* signing, CertificateNotifier* certificates, TokenNotifier* tokens,
                       QWidget* parent = nullptr);

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // A file picked or dropped: it becomes the file to sign and its name
    // chooses the format (.pdf PAdES, .xml XAdES, anything else CAdES).
    void chooseFile(const QString& path);
    static SignatureType typeForFile(const QString& fileName);
    void sign();

    // For tests and screenshots.
    QPushButton* signButton() const { return m_sign; }
    QPushButton* resetButton() const { return m_reset; }
    QToolButton* changeFileButton() const { return m_change; }
    QWidget* filePrompt() const { return m_prompt; }
    QLineEdit* reasonField() const { return m_reason; }
    QProgressBar* progressBar() const { return m_progress; }
    PlainLabel* progressText() const { return m_progressText; }
    StatusCard* resultCard() const { return m_result; }
    StatusCard* noCertificateCard() const { return m_noCertificate; }
    QWidget* certificateBox() const { return m_certificateBox; }
    ChoiceChip* typeChip(SignatureType type) const;
    ChoiceChip* levelChip(SignatureLevel level) const;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _retranslate();
    void _show();
    // Shows the chips of the levels `type` can make, in their order.
    void _layoutLevels(SignatureType type);
    void _pickFile();

    SigningNotifier* m_signing;
    CertificateNotifier* m_certificates;
    TokenNotifier* m_tokens;
    FileChooser m_chooseFile;

    QPushButton* m_reset;
    std::array<SectionHeader*, 5> m_steps{};
    QStackedWidget* m_fileStack;
    QWidget* m_prompt;
    PlainLabel* m_promptTitle;
    PlainLabel* m_promptHint;
    QWidget* m_chosen;
    PlainLabel* m_fileName;
    PlainLabel* m_filePath;
    QToolButton* m_change;
    QButtonGroup* m_types;
    QButtonGroup* m_levels;
    QGridLayout* m_levelGrid;
    std::optional<SignatureType> m_levelsShownFor;
    StatusCard* m_noCertificate;
    QWidget* m_certificateBox;
    PlainLabel* m_certificateName;
    PlainLabel* m_certificateIssuer;
    PlainLabel* m_reasonLabel;
    QLineEdit* m_reason;
    QPushButton* m_sign;
    QWidget* m_progressBox;
    QProgressBar* m_progress;
    PlainLabel* m_progressText;
    StatusCard* m_result;
};

}  // namespace korvessa
