#pragma once

#include <QFrame>

#include "core/domain/models.h"

class QVBoxLayout;

namespace korvessa {

class PlainLabel;

// The verdict of one verification: status and message, the three checks,
// the signer's certificate, the signing time, the chain, then the errors
// above the warnings. Every text that came from the file is plain text.
class VerificationResultCard : public QFrame {
public:
    explicit VerificationResultCard(QWidget* parent = nullptr);

    void setResult(const VerificationResult& result);
    const VerificationResult& result() const { return m_result; }

    // For tests: the verdict word, the checks' short words, the chain rows'
    // numbers and the error/warning lines, in the order shown.
    QString verdict() const;
    QStringList checkWords() const;
    QStringList chainNumbers() const;
    QStringList problemLines() const;
    QStringList sectionTitles() const;
    // One line per signature of a PDF with several: "N. name — STATUS",
    // then its coverage line.
    QStringList signatureLines() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void _build();

    VerificationResult m_result;
    QVBoxLayout* m_column;
};

}  // namespace korvessa
