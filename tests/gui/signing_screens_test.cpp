// The tokens, certificates, sign and verify screens and the PIN dialog,
// driven by their notifiers over the mock providers (without delays).
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/certificate_notifier.h"
#include "app/signing_notifier.h"
#include "app/token_notifier.h"
#include "app/trusted_certs_notifier.h"
#include "app/verification_notifier.h"
#include "core/providers/mock_constants.h"
#include "core/providers/pkcs11_signing_provider.h"
#include "support/app_harness.h"
#include "support/pin_dialog_driver.h"
#include "ui/components/badge.h"
#include "ui/components/empty_state.h"
#include "ui/components/plain_label.h"
#include "ui/components/status_card.h"
#include "ui/dialogs/pin_input_dialog.h"
#include "ui/screens/certificate_card.h"
#include "ui/screens/certificate_list_screen.h"
#include "ui/screens/choice_chip.h"
#include "ui/screens/sign_document_screen.h"
#include "ui/screens/token_card.h"
#include "ui/screens/token_list_screen.h"
#include "ui/screens/verification_result_card.h"
#include "ui/screens/verify_signature_screen.h"

namespace korvessa {
namespace {

using test::AppHarness;
using test::typePin;

// English settings so that the screens show the English strings these tests compare against, such
// as "1 found", "Ready" and "No Token Certificates". The fixture and the native harness both start
// from them.
AppSettings english() {
    AppSettings s;
    s.languageCode = "en";
    return s;
}

// With no policy passed in, the dialog caps the field at 8 characters. Three characters are too
// few, so neither Return nor the confirm button closes it. Accepting wipes the field, and the PIN
// can be taken only once.
TEST(PinInputDialog, LengthLimitsEnterAndTheWipedField) {
    PinInputDialog d(nullptr, QStringLiteral("Login"), QStringLiteral("PIN"));
    d.show();
    EXPECT_EQ(d.field()->maxLength(), 8);
    EXPECT_EQ(d.field()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(d.field(), QStringLiteral("123"));
    QTest::keyClick(d.field(), Qt::Key_Return);
    EXPECT_TRUE(d.isVisible()) << "three characters are not enough";
    d.confirmButton()->click();
    EXPECT_TRUE(d.isVisible());
    // Three typed plus six more makes nine keystrokes, so the last one is dropped by the length
    // cap.
    QTest::keyClicks(d.field(), QStringLiteral("456789"));
    EXPECT_EQ(d.field()->text(), QStringLiteral("12345678"));  // the 9th cannot be typed

    // The eye shows the PIN and says what it does next.
    const QString before = d.eyeButton()->accessibleName();
    d.eyeButton()->click();
    EXPECT_EQ(d.field()->echoMode(), QLineEdit::Normal);
    EXPECT_NE(d.eyeButton()->accessibleName(), before);

    // Eight characters now meet the minimum, so Return accepts. The accept wipes the field before
    // the PIN is taken.
    QTest::keyClick(d.field(), Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.field()->text().isEmpty()) << "the field is emptied at once";
    // takePin hands back an optional holder whose view() shows the PIN. A second call gets
    // nothing.
    auto pin = d.takePin();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->view(), "12345678");
    EXPECT_FALSE(d.takePin()) << "handed over once";
}

// Escape on the dialog itself rejects it, so the PIN typed so far reaches neither the field nor
// takePin.
TEST(PinInputDialog, EscapeCancelsWithNothing) {
    PinInputDialog d(nullptr, QStringLiteral("Login"), QStringLiteral("PIN"));
    d.show();
    QTest::keyClicks(d.field(), QStringLiteral("1234"));
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.takePin());
    EXPECT_TRUE(d.field()->text().isEmpty());
}

// forToken fills a bound the token leaves out with the default of 4 or 8. A reported minimum above
// the default maximum raises the maximum to match, so 10 gives 10..10. A reported zero minimum
// becomes 1.
TEST(PinPolicy, LengthsFromTheTokenWhenItReportsThem) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> min, max;
        int expectedMin, expectedMax;
    };
    const Case cases[] = {
        {"not reported", std::nullopt, std::nullopt, 4, 8},
        {"both reported", 6, 12, 6, 12},
        {"only the maximum", std::nullopt, 16, 4, 16},
        {"a minimum above the default maximum", 10, std::nullopt, 10, 10},
        {"a zero minimum still needs one digit", 0, 8, 1, 8},
    };
    // SCOPED_TRACE prints the case's description with any failing expectation inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TokenInfo t;
        t.minPinLength = c.min;
        t.maxPinLength = c.max;
        const PinPolicy p = PinPolicy::forToken(t);
        EXPECT_EQ(p.minLength, c.expectedMin);
        EXPECT_EQ(p.maxLength, c.expectedMax);
    }
}

// Each test gets a fresh harness over the mock providers with English settings. The load helpers
// block until the notifier's completion callback has run.
struct MockWindow : ::testing::Test {
    AppHarness app{english()};
    TokenNotifier* tokens() { return app.services().tokens(); }
    CertificateNotifier* certificates() { return app.services().certificates(); }

    void loadTokens() {
        bool done = false;
        // The callback only sets the flag; waitFor pumps the event loop until the flag is set,
        // failing after its 5 s default.
        tokens()->loadTokens(false, [&] { done = true; });
        ASSERT_TRUE(AppHarness::waitFor([&] { return done; }));
    }
    void loadCertificates() {
        bool done = false;
        // Loads the mock token's certificates. Tests that need them mark the token logged in or
        // load the tokens first.
        certificates()->loadCertificates(mock::kTokenId, [&] { done = true; });
        ASSERT_TRUE(AppHarness::waitFor([&] { return done; }));
    }
};

TEST_F(MockWindow, TokenScreen_LoginThroughThePinDialog) {
    TokenListScreen screen(tokens(), certificates(), app.services().settings());
    screen.resize(900, 800);
    screen.show();
    // The scan must have finished and produced exactly one card, the mock provider's single token.
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen.isScanning() && screen.cards().size() == 1; }));
    TokenCard* card = screen.cards().front();
    EXPECT_EQ(screen.countBadge()->text(), QStringLiteral("1 found"));
    // The one card keeps its own height, not that of the empty state.
    EXPECT_LE(card->height(), card->sizeHint().height());
    EXPECT_TRUE(card->loginButton()->isEnabled());
    EXPECT_FALSE(card->logoutButton()->isEnabled());

    // Registers what to do with the next PIN dialog, here typing the mock PIN. It must be set
    // before the click that opens the dialog.
    test::onNextPinDialog([](PinInputDialog* d) { typePin(d, QString::fromLatin1(mock::kPin)); });
    card->loginButton()->click();
    // Waits on the notifier's state rather than on the widget. The card is then read again from
    // the screen.
    ASSERT_TRUE(AppHarness::waitFor([&] { return tokens()->state().tokens.at(0).state == TokenSlotState::tokenReady; }));
    card = screen.cards().front();
    EXPECT_EQ(card->stateText(), QStringLiteral("Ready"));
    EXPECT_FALSE(card->loginButton()->isEnabled());
    EXPECT_TRUE(card->logoutButton()->isEnabled());
    // The certificates are read after the login; the card then names the holder.
    ASSERT_TRUE(AppHarness::waitFor([&] { return !certificates()->state().certificates.empty(); }));
    // The title moves away from the token label "Mock Smart Card" once the holder's certificates
    // are known.
    ASSERT_TRUE(AppHarness::waitFor([&] { return screen.cards().front()->title() != QStringLiteral("Mock Smart Card"); }));

    // Cancelling the dialog sends nothing.
    tokens()->markTokenLoggedOut(mock::kTokenId);
    test::onNextPinDialog([](PinInputDialog* d) { d->cancelButton()->click(); });
    screen.cards().front()->loginButton()->click();
    // Nothing positive marks "nothing happened", so a fixed 50 ms pause lets any stray work show
    // up before the checks.
    QTest::qWait(50);
    EXPECT_FALSE(tokens()->state().busyTokenId);
    EXPECT_EQ(tokens()->state().tokens.at(0).state, TokenSlotState::tokenPresent);
}

// A native provider with no driver path configured: the list section is hidden and only the
// not-configured card shows.
TEST_F(MockWindow, TokenScreen_NativeWithoutDriverShowsOnlyTheWarning) {
    AppSettings s = english();
    s.providerType = ProviderType::native;
    AppHarness native(s);
    TokenListScreen screen(native.services().tokens(), native.services().certificates(),
                           native.services().settings());
    screen.show();
    EXPECT_FALSE(screen.listSection()->isVisibleTo(&screen));
    EXPECT_TRUE(screen.notConfiguredCard()->isVisibleTo(&screen));
    // Each entry is cut before " — " or " (incompatible", and repeats are merged. So "e-Tuğra —
    // libx.dylib (…)" and "e-Tuğra (incompatible)" both give "e-Tuğra", "SafeNet — a.so" gives
    // "SafeNet", and the result is "e-Tuğra, SafeNet".
    EXPECT_EQ(TokenListScreen::incompatibleNames({{"e-Tuğra — libx.dylib (incompatible: x86_64)", "", false, {}, {}, ""},
                                                  {"e-Tuğra (incompatible)", "", false, {}, {}, ""},
                                                  {"SafeNet — a.so", "", false, {}, {}, ""}}),
              QStringLiteral("e-Tuğra, SafeNet"));
}

TEST_F(MockWindow, CertificateScreen_SearchSelectionAndBadges) {
    loadTokens();
    // Marked logged in directly, without the PIN dialog, before the certificates are read.
    tokens()->markTokenLoggedIn(mock::kTokenId);
    loadCertificates();
    CertificateListScreen screen(tokens(), certificates(), app.services().trustedCertificates(),
                                 app.services().settings());
    screen.resize(900, 800);
    screen.show();
    const int all = static_cast<int>(certificates()->state().certificates.size());
    // At least two certificates are needed so that the second card can be clicked.
    ASSERT_GT(all, 1);
    ASSERT_TRUE(AppHarness::waitFor([&] { return screen.tokenCards().size() == all; }));
    EXPECT_EQ(screen.tokenBadge()->text(), QString::number(all));

    // Clicking a card selects it; the selection is by token and certificate id.
    CertificateCard* second = screen.tokenCards().at(1);
    // Clicks near the card's top-left corner, on its body, to select it.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(30, 20));
    ASSERT_TRUE(certificates()->state().selectedCertificate);
    EXPECT_EQ(certificates()->state().selectedCertificate->id, second->certificate().id);
    EXPECT_TRUE(second->isSelected());

    // A search narrows the list; the badge keeps the full count; a search
    // that finds nothing reads "No Token Certificates" on this tab.
    const QString serial = QString::fromStdString(second->certificate().serialNumber).toLower();
    screen.searchField()->setText(serial);
    EXPECT_LE(screen.tokenCards().size(), all);
    EXPECT_EQ(screen.tokenBadge()->text(), QString::number(all));
    screen.searchField()->setText(QStringLiteral("no such certificate at all"));
    // With no match, the tab's content widget is swapped for its empty state.
    EXPECT_EQ(screen.tokenContent(), screen.tokenEmptyState());
    EXPECT_EQ(screen.tokenEmptyState()->title(), QStringLiteral("No Token Certificates"));
    // The trusted tab words the same empty search differently from the token tab.
    EXPECT_EQ(screen.trustedEmptyState()->title(), QStringLiteral("No Results"));

    // Expanding shows the details.
    screen.searchField()->clear();
    // Clearing the search brings back every card.
    ASSERT_TRUE(AppHarness::waitFor([&] { return screen.tokenCards().size() == all; }));
    CertificateCard* card = screen.tokenCards().front();
    EXPECT_FALSE(card->details()->isVisible());
    card->expandButton()->click();
    EXPECT_TRUE(card->details()->isVisible());
}

TEST_F(MockWindow, SignScreen_FormSignAndResult) {
    QTemporaryDir dir;
    // An upper-case extension, so the PAdES choice below shows that the extension match ignores
    // case.
    const QString path = dir.filePath(QStringLiteral("report.PDF"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n");
    f.close();

    SignDocumentScreen screen(app.services().signing(), certificates(), tokens());
    screen.resize(900, 1000);
    screen.show();
    EXPECT_FALSE(screen.signButton()->isEnabled());
    EXPECT_FALSE(screen.resetButton()->isVisible());
    // Replaces the file dialog: clicking the prompt then picks this path without user input.
    screen.setFileChooser([&](QWidget*) { return path; });
    QTest::mouseClick(screen.filePrompt(), Qt::LeftButton);
    EXPECT_TRUE(screen.typeChip(SignatureType::pades)->isChecked()) << "report.PDF is PAdES";
    // The chosen file's row takes its own height, not the drop area's.
    auto* fileStack = qobject_cast<QStackedWidget*>(screen.filePrompt()->parentWidget());
    ASSERT_NE(fileStack, nullptr);
    // The stack's hint is below the drop area's own, so it sizes to the visible row rather than to
    // its largest page.
    EXPECT_LT(fileStack->sizeHint().height(), screen.filePrompt()->sizeHint().height());
    EXPECT_TRUE(screen.resetButton()->isVisible());
    EXPECT_TRUE(screen.noCertificateCard()->isVisible());
    EXPECT_FALSE(screen.signButton()->isEnabled()) << "no certificate yet";

    struct Named {
        const char* name;
        SignatureType type;
    };
    // typeForFile traced: ".Xml" gives XAdES, ".pdf" gives PAdES, and ".docx" or no extension at
    // all falls back to CAdES.
    for (const Named n : {Named{"data.Xml", SignatureType::xades}, Named{"contract.docx", SignatureType::cades},
                          Named{"README", SignatureType::cades}, Named{"x.pdf", SignatureType::pades}}) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(SignDocumentScreen::typeForFile(QString::fromLatin1(n.name)), n.type);
    }

    loadTokens();
    loadCertificates();
    // Selecting a certificate through the notifier shows the certificate box and enables the sign
    // button.
    certificates()->selectCertificate(certificates()->state().certificates.front());
    EXPECT_TRUE(screen.certificateBox()->isVisible());
    EXPECT_TRUE(screen.signButton()->isEnabled());
    // Switches away from the PAdES the file chose and sets a reason, so the reset below can show
    // which of these survive.
    screen.typeChip(SignatureType::cades)->click();
    screen.reasonField()->setText(QStringLiteral("Approved"));

    test::onNextPinDialog([](PinInputDialog* d) { typePin(d, QString::fromLatin1(mock::kPin)); });
    screen.signButton()->click();
    // Signing takes a longer timeout (10 s) than the 5 s default.
    ASSERT_TRUE(AppHarness::waitFor([&] { return app.services().signing()->state().result.has_value(); }, 10000));
    EXPECT_TRUE(screen.resultCard()->isVisible());
    EXPECT_EQ(screen.resultCard()->type(), StatusType::success);

    // Reset: back to the empty form, CAdES and B, the reason kept.
    screen.resetButton()->click();
    EXPECT_FALSE(screen.resetButton()->isVisible());
    EXPECT_TRUE(screen.typeChip(SignatureType::cades)->isChecked());
    EXPECT_TRUE(screen.levelChip(SignatureLevel::baseline_b)->isChecked());
    EXPECT_EQ(screen.reasonField()->text(), QStringLiteral("Approved"));
}

// The chips of each format are what the signer makes: a chip shown is a
// level the signer takes and a level it refuses has no chip; a level no chip
// offers (the old C, X and XL, as a stored default or a bridge request may
// carry) stands at the nearest one offered, never above it.
TEST_F(MockWindow, SignScreen_LevelChipsAreWhatTheSignerMakes) {
    SignDocumentScreen screen(app.services().signing(), certificates(), tokens());
    screen.resize(900, 1000);
    screen.show();
    SigningNotifier* signing = app.services().signing();
    // The five levels expected to be visible for every format, in enum order.
    const std::vector<SignatureLevel> longTerm = {SignatureLevel::baseline_b, SignatureLevel::baseline_t,
                                                  SignatureLevel::baseline_lt, SignatureLevel::baseline_lta,
                                                  SignatureLevel::baseline_lta_tsa};
    for (const SignatureType type : {SignatureType::pades, SignatureType::xades, SignatureType::cades}) {
        SCOPED_TRACE(std::string(code(type)));
        screen.typeChip(type)->click();
        std::vector<SignatureLevel> shown;
        // Walks every SignatureLevel by index. A chip is visible exactly when the provider reports
        // no reason to refuse that level.
        for (int i = 0; i < enumCount<SignatureLevel>(); ++i) {
            const auto level = *fromIndex<SignatureLevel>(i);
            SCOPED_TRACE(std::string(code(level)));
            const bool visible = screen.levelChip(level)->isVisibleTo(&screen);
            EXPECT_EQ(visible, !Pkcs11SigningProvider::unsupportedLevel(type, level).has_value());
            if (visible) shown.push_back(level);
        }
        EXPECT_EQ(shown, longTerm);

        // A chip click writes the level into the signing notifier.
        screen.levelChip(SignatureLevel::baseline_lta)->click();
        EXPECT_EQ(signing->state().signatureLevel, SignatureLevel::baseline_lta);
        // Extended XL has no chip, so the notifier settles on baseline T, and the T chip is
        // checked to match.
        signing->setSignatureLevel(SignatureLevel::extended_xl);
        EXPECT_EQ(signing->state().signatureLevel, SignatureLevel::baseline_t);
        EXPECT_TRUE(screen.levelChip(SignatureLevel::baseline_t)->isChecked());
    }
}

// Checks, in order, signature, trust and timestamp: invalid gives FAIL, trusted gives OK, no
// timestamp gives No. Three chain certificates are numbered 1..3 with two connectors between them.
// Errors come before warnings.
TEST(VerificationResultCard, ErrorsAboveWarningsAndTheChain) {
    VerificationResult r;
    r.status = VerificationStatus::invalid;
    r.message = "<img src=x> Signature is INVALID.";
    r.isSignatureValid = false;
    r.isCertificateTrusted = true;
    r.isTimestamped = false;
    r.errors = {"digest mismatch"};
    r.warnings = {"no revocation data"};
    CertificateChainInfo chain;
    chain.isTrusted = true;
    chain.isComplete = true;
    for (const char* cn : {"Signer", "Intermediate", "Root"}) {
        CertificateInfo c;
        c.subject = std::string("CN=") + cn;
        c.issuer = "CN=Root";
        chain.certificates.push_back(c);
    }
    r.chain = chain;
    VerificationResultCard card;
    card.setResult(r);
    EXPECT_EQ(card.verdict(), QStringLiteral("INVALID"));
    EXPECT_EQ(card.checkWords(), (QStringList{"FAIL", "OK", "No"}));
    EXPECT_EQ(card.chainNumbers(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(card.problemLines(), (QStringList{"digest mismatch", "no revocation data"}));
    EXPECT_EQ(card.findChildren<QFrame*>(QStringLiteral("chainConnector")).size(), 2);
    // Text from the file never becomes markup.
    for (const QLabel* l : card.findChildren<QLabel*>())
        if (l->text().contains(QStringLiteral("<img"))) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
        }
    // A chain that is both trusted and complete gives the "Anchored: trusted" badge.
    auto* badge = card.findChild<QLabel*>(QStringLiteral("chainBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("Anchored: trusted"));
}

// A PDF signed twice and timestamped: one entry per signature in file
// order, each with what it covers; names from the file stay plain text. A
// single signature shows no list.
TEST(VerificationResultCard, EverySignatureOfAPdfListed) {
    VerificationResult r;
    r.status = VerificationStatus::indeterminate;
    // Every entry shares a 90000-byte file. An entry whose signedBytes is below that covers only a
    // prefix of the file.
    const auto entry = [](const char* signer, VerificationStatus status, std::uint64_t signedBytes,
                          const char* modification, bool timestamp = false) {
        SignatureEntry e;
        e.signer = signer;
        e.status = status;
        e.signedBytes = signedBytes;
        e.fileBytes = 90000;
        e.modification = modification;
        e.documentTimestamp = timestamp;
        return e;
    };
    // Traced: 41000 of 90000 with formFilling gives "Added after it: form filling and signatures".
    // 60000 with other gives "Changed after it: page content or other objects". The timestamp
    // covering all 90000 bytes reads "Covers the whole document", labelled "Document timestamp
    // (name)".
    r.signatures = {entry("<b>Ayşe</b>", VerificationStatus::valid, 41000, "formFilling"),
                    entry("Mehmet", VerificationStatus::indeterminate, 60000, "other"),
                    entry("Korvessa TSA", VerificationStatus::valid, 90000, "none", true)};
    VerificationResultCard card;
    card.setResult(r);
    const QStringList expected{
        "1. <b>Ayşe</b> — VALID",
        "Covers the document up to byte 41000 of 90000 · Added after it: form filling and signatures",
        "2. Mehmet — INDETERMINATE",
        "Covers the document up to byte 60000 of 90000 · Changed after it: page content or other objects",
        "3. Document timestamp (Korvessa TSA) — VALID",
        "Covers the whole document"};
    // Comparing joined std::strings makes gtest print the whole text on a mismatch.
    EXPECT_EQ(card.signatureLines().join(QStringLiteral("\n")).toStdString(),
              expected.join(QStringLiteral("\n")).toStdString());
    for (const QLabel* l : card.findChildren<QLabel*>())
        if (l->text().contains(QStringLiteral("<b>"))) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
        }

    // With a single signature, the per-signature list is left empty.
    r.signatures.resize(1);
    card.setResult(r);
    EXPECT_TRUE(card.signatureLines().isEmpty());
}

TEST_F(MockWindow, VerifyScreen_ButtonsAndTheFormatFromTheFiles) {
    VerifySignatureScreen screen(app.services().verification());
    screen.resize(900, 900);
    screen.show();
    EXPECT_FALSE(screen.verifyButton()->isEnabled());
    // Only a detached signature dropped: verification is already allowed without the document.
    screen.dropFile(QStringLiteral("/docs/doc.pdf.p7s"));
    EXPECT_TRUE(screen.verifyButton()->isEnabled()) << "the detached signature alone is enough";
    // The document dropped second does not override the CAdES chosen from the .p7s file.
    screen.dropFile(QStringLiteral("/docs/doc.pdf"));
    EXPECT_TRUE(screen.typeChip(SignatureType::cades)->isChecked()) << "the signature file decides";
    screen.verifyButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] {
        const auto& s = app.services().verification()->state();
        // Done once loading stops with either a result or an error. The test then accepts
        // whichever card shows.
        return !s.isLoading && (s.result || s.error);
    }, 10000));
    EXPECT_TRUE(screen.resultCard()->isVisible() || screen.errorCard()->isVisible());
    // Reset clears the files, so verify is disabled again and the result hidden.
    screen.resetButton()->click();
    EXPECT_FALSE(screen.verifyButton()->isEnabled());
    EXPECT_FALSE(screen.resultCard()->isVisible());
}

}  // namespace
}  // namespace korvessa
