// The whole window over a real Cryptoki module: SoftHSM2's test token, its
// PIN typed into the PIN dialog, its RSA certificate picked on the
// certificates screen, a PAdES signature made on the sign screen and the
// signed copy verified on the verify screen against the token's CA as the
// one trust anchor.
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/certificate_notifier.h"
#include "app/selected_screen.h"
#include "app/signing_notifier.h"
#include "app/token_notifier.h"
#include "app/verification_notifier.h"
#include "core/base/file_util.h"
#include "support/app_harness.h"
#include "support/minimal_pdf.h"
#include "support/pin_dialog_driver.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "ui/components/status_card.h"
#include "ui/screens/certificate_card.h"
#include "ui/screens/certificate_list_screen.h"
#include "ui/screens/choice_chip.h"
#include "ui/screens/sign_document_screen.h"
#include "ui/screens/token_card.h"
#include "ui/screens/token_list_screen.h"
#include "ui/screens/verification_result_card.h"
#include "ui/screens/verify_signature_screen.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/korvessa_app.h"
#include "ui/shell/navigation_rail.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::AppHarness;
using test::SoftHsm;

constexpr int kTokenWorkMs = 30000;

template <class Screen>
Screen* open(AppShell* shell, int index) {
    shell->rail()->destination(index)->click();
    EXPECT_EQ(shell->currentIndex(), index);
    return qobject_cast<Screen*>(shell->screen(index));
}

TEST(SoftHsmWindow, LogInPickSignPadesAndVerifyValid) {
    KORVESSA_REQUIRE_SOFTHSM();
    test::TempDir dir;
    // The verifier's trust folder holds the token's CA and nothing else.
    fs::create_directories(dir.path() / "trusted");
    fs::copy_file(SoftHsm::dir() / "ca.pem", dir.path() / "trusted" / "korvessa-test-ca.crt");
    const fs::path pdf = dir.path() / "report.pdf";
    writeFileText(pdf, test::onePagePdf());

    AppSettings settings;
    settings.languageCode = "en";
    settings.providerType = ProviderType::native;
    settings.pkcs11LibraryPath = SoftHsm::kModule;
    ServiceOptions options;
    options.trustedOverride = dir.path() / "trusted";
    AppHarness app(settings, true, options);
    KorvessaApp root(&app.services(), true);
    root.resize(1200, 900);
    root.show();
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);

    // Tokens: the test token's card, logged in through the PIN dialog.
    auto* tokens = open<TokenListScreen>(shell, SelectedScreen::tokens);
    ASSERT_NE(tokens, nullptr);
    TokenCard* card = nullptr;
    ASSERT_TRUE(AppHarness::waitFor([&] {
        card = nullptr;
        if (tokens->isScanning()) return false;
        for (TokenCard* c : tokens->cards())
            if (c->token().label == SoftHsm::kMainToken) card = c;
        return card != nullptr;
    }, kTokenWorkMs));
    const std::string tokenId = card->token().id;
    ASSERT_TRUE(card->loginButton()->isEnabled());
    test::onNextPinDialog([](PinInputDialog* d) { test::typePin(d, QString::fromLatin1(SoftHsm::kPin)); });
    card->loginButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] {
        const TokenInfo* t = app.services().tokens()->state().find(tokenId);
        return t != nullptr && t->state == TokenSlotState::tokenReady;
    }, kTokenWorkMs));
    // The driver's side of it is in the log, at debug level.
    const auto entries = app.log()->state().entries;
    const std::string loginLine = "[PKCS11] login called for tokenId=" + tokenId + " ";
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const LogEntry& e) {
        return e.level == LogLevel::debug && e.source == "tokens" && e.message.rfind(loginLine, 0) == 0;
    }));

    // Certificates: the token's certificates are read after the login; the
    // RSA one is picked with a click.
    auto* certificates = open<CertificateListScreen>(shell, SelectedScreen::certificates);
    ASSERT_NE(certificates, nullptr);
    CertificateCard* rsa = nullptr;
    ASSERT_TRUE(AppHarness::waitFor([&] {
        rsa = nullptr;
        for (CertificateCard* c : certificates->tokenCards())
            if (c->certificate().subjectCN() == "Ayşe Yılmaz RSA") rsa = c;
        return rsa != nullptr;
    }, kTokenWorkMs));
    QTest::mouseClick(rsa, Qt::LeftButton, {}, QPoint(30, 20));
    const auto& selected = app.services().certificates()->state().selectedCertificate;
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->subjectCN(), "Ayşe Yılmaz RSA");
    EXPECT_EQ(selected->tokenId, tokenId);

    // Sign: the PDF chooses PAdES; the PIN is asked again for the signature.
    auto* sign = open<SignDocumentScreen>(shell, SelectedScreen::sign);
    ASSERT_NE(sign, nullptr);
    sign->chooseFile(QString::fromStdString(pdf.string()));
    EXPECT_TRUE(sign->typeChip(SignatureType::pades)->isChecked());
    ASSERT_TRUE(sign->signButton()->isEnabled());
    test::onNextPinDialog([](PinInputDialog* d) { test::typePin(d, QString::fromLatin1(SoftHsm::kPin)); });
    sign->signButton()->click();
    SigningNotifier* signing = app.services().signing();
    ASSERT_TRUE(AppHarness::waitFor([&] { return !signing->state().isLoading && (signing->state().result || signing->state().error); },
                                    kTokenWorkMs));
    ASSERT_TRUE(signing->state().result) << signing->state().error.value_or("");
    EXPECT_EQ(sign->resultCard()->type(), StatusType::success);
    const fs::path signedPdf = signing->state().result->outputPath;
    ASSERT_TRUE(fs::is_regular_file(signedPdf)) << signedPdf;
    EXPECT_NE(signedPdf, pdf) << "a signed copy, the original kept";
    EXPECT_EQ(readFileText(pdf), test::onePagePdf());

    // Verify: the signed copy, PAdES from its name, VALID against the CA.
    auto* verify = open<VerifySignatureScreen>(shell, SelectedScreen::verify);
    ASSERT_NE(verify, nullptr);
    verify->dropFile(QString::fromStdString(signedPdf.string()));
    EXPECT_TRUE(verify->typeChip(SignatureType::pades)->isChecked());
    verify->verifyButton()->click();
    VerificationNotifier* verification = app.services().verification();
    ASSERT_TRUE(AppHarness::waitFor([&] {
        const auto& s = verification->state();
        return !s.isLoading && (s.result || s.error);
    }, kTokenWorkMs));
    ASSERT_TRUE(verification->state().result) << verification->state().error.value_or("");
    ASSERT_TRUE(verify->resultCard()->isVisible());
    EXPECT_EQ(verify->resultCard()->verdict(), QStringLiteral("VALID")) << verification->state().result->message;
    // Signature, trust, timestamp: a level-B signature has none.
    EXPECT_EQ(verify->resultCard()->checkWords(), (QStringList{"OK", "OK", "No"}));
    EXPECT_EQ(verify->resultCard()->chainNumbers(), (QStringList{"1", "2"})) << "signer, then the test CA";
}

}  // namespace
}  // namespace korvessa
