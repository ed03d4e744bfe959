/*
 * Maps each text the window shows to a key and returns it in one language. Every named accessor
 * passes its Key to _p. _p reads the row of table() at the key's number and returns the row's
 * English text unchanged when the held code is "en". For any other code it looks the text up under
 * kContext, with the row's key name as disambiguation, in the held catalogue or, when that is
 * null, in the application's installed translators. An empty lookup result falls back to the
 * English text, and accessors with arguments fill the %-markers of the looked-up text with
 * QString::arg, so a translation may move markers but must keep their numbers.
 */
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>

// Only declared here, because the class stores a pointer to a catalogue and calls nothing on it in
// this header.
class QTranslator;

namespace korvessa {

// Every text the window shows, by key. The English text is the source text in
// code; other languages come from Qt Linguist catalogues (translations/
// korvessa_<code>.ts), so a translator adds a language with one file. A text
// without a translation falls back to English.
//
// A value: cheap to make, holds its language and the catalogue it reads;
// screens make one afresh whenever they retranslate.
class AppStrings {
public:
    // Enumerators count up from 0 in the order written, and that number is the row _p reads from
    // table(): appTagline is 0, commonRetry is 1 and consentDeny, the last, is 309. Inserting a
    // key in the middle shifts every later number, so the table's rows must move with it.
    // Appending a key keeps every earlier row where it is.
    enum class Key : std::size_t {
        appTagline,
        commonRetry,
        commonError,
        commonRefresh,
        commonCancel,
        commonSave,
        commonReset,
        commonClose,
        commonUninstall,
        commonConnected,
        commonDisconnected,
        okShort,
        noShort,
        failShort,
        viewLabel,
        getStartedLabel,
        confirmButton,
        navHome,
        navTokens,
        navCertificates,
        navSign,
        navVerify,
        navSettings,
        navLogs,
        confirmExitTitle,
        confirmExitMessage,
        confirmExitNo,
        confirmExitYes,
        welcome,
        providerStatus,
        activeProvider,
        providerNative,
        providerMock,
        pkcs11LibraryHeader,
        pkcs11NotConfigured,
        tokenStatusHeader,
        tokenError,
        noTokensTitle,
        noTokensSubtitleNative,
        noTokensSubtitleMock,
        certificateStatusHeader,
        certificatesLoaded,
        noCertificatesLoaded,
        goToCertificatesTab,
        tokensTitle,
        tokensSubtitle,
        scanForTokens,
        scanningLabel,
        scanAgain,
        scanningForTokens,
        detectedTokens,
        foundCount,
        quickGuide,
        guideStep1Title,
        guideStep1Body,
        guideStep2Title,
        guideStep2Body,
        guideStep3Title,
        guideStep3Body,
        guideStep4Title,
        guideStep4Body,
        noTokensDetected,
        insertSmartCardHint,
        tokenDetectionFailed,
        pkcs11NotConfiguredTitle,
        pkcs11NotConfiguredSubtitle,
        incompatibleDriverWarningTitle,
        incompatibleDriverWarningSubtitle,
        mockProviderTitle,
        mockProviderSubtitle,
        nativeProviderTitle,
        nativeProviderSubtitle,
        unknownToken,
        tokenTypeLabel,
        hardwareToken,
        softwareToken,
        stateLabelShort,
        stateTokenReady,
        stateTokenPresent,
        stateEmpty,
        slotIndex,
        serialNumber,
        tokenLogin,
        tokenLogout,
        loginToToken,
        enterPinFor,
        pinLabel,
        loggedInTo,
        loggedOutFrom,
        certificatesSubtitle,
        certSearchHint,
        tokenCertsTab,
        trustedCertsTab,
        noTokenConnected,
        noMockTokenLoaded,
        insertCardLoginFirst,
        goTokensTabMock,
        tokenNotReady,
        goTokensTabLoginFirst,
        noTokenCerts,
        loginThenRefresh,
        errorLoadingCerts,
        loadingTrustedCerts,
        noResults,
        noResultsMatch,
        noTrustedCerts,
        addCertFilesHint,
        anchorPackaged,
        anchorDownloaded,
        qualifiedCertificate,
        caBadge,
        validLabel,
        notYetValidLabel,
        expiredLabel,
        certValidFrom,
        certValidTo,
        certSubject,
        certIssuer,
        certAlgorithm,
        certKeyUsage,
        certThumbprint,
        signTitle,
        signSubtitle,
        signStep1,
        signStep2,
        signStep3,
        levelDescB,
        levelDescT,
        levelDescLT,
        levelDescLTA,
        levelDescC,
        levelDescX,
        levelDescXL,
        levelDescLTATSA,
        signStep4,
        signStep5,
        signSelectFile,
        signChangeFile,
        signFileTypeHint,
        fileLabel,
        signNoCertSelected,
        signGoSelectCert,
        signReasonLabel,
        signReasonHint,
        signSelectCertFirst,
        enterCardPinTitle,
        enterCardPinSubtitle,
        signingInProgress,
        signSuccess,
        signOutput,
        verifyTitle,
        verifySubtitle,
        verifySignatureTypeHeader,
        verifyOriginalFileHeader,
        verifySelectOriginalLabel,
        verifyDetachedHeader,
        verifySelectDetachedLabel,
        verifyVerifying,
        verifyParsingMessage,
        verifyError,
        checkSignatureIntegrity,
        checkCertificateTrusted,
        checkTimestamped,
        signingTimeLabel,
        signerCertificateHeader,
        verifySerial,
        verifyValid,
        certificateChainHeader,
        trustedAnchor,
        untrustedLabel,
        anchoredTo,
        issuedBy,
        chainIncomplete,
        pdfSignaturesHeader,
        pdfDocumentTimestamp,
        pdfCoversWhole,
        pdfCoversPart,
        pdfAfterLongTerm,
        pdfAfterFormFilling,
        pdfAfterAnnotations,
        pdfAfterOther,
        warningsHeader,
        errorsHeader,
        settingsSubtitle,
        settingsProvider,
        nativeProviderRadioSubtitle,
        mockProviderRadioSubtitle,
        settingsPkcs11,
        pkcs11SelectHint,
        pkcs11PathLabel,
        pkcs11PathHint,
        browseTooltip,
        settingsBrowseTitle,
        settingsAutoDetect,
        detectedDrivers,
        noPkcs11DriversFound,
        driversFoundOnSystem,
        driverSelectedNative,
        driverArchMismatch,
        browseDriverLibraries,
        browseAllFiles,
        settingsSignatureDefaults,
        hashAlgorithmLabel,
        signatureLevelLabel,
        padesProfileLabel,
        padesProfileAdbe,
        padesProfileBaseline,
        settingsTsa,
        settingsTsaRequiredHint,
        tsaUrlLabel,
        tsaUrlHint,
        settingsTsaAuth,
        settingsTsaCredsHint,
        credentialsStoredKeyring,
        credentialsStoredObfuscated,
        tsaPlainHttpTitle,
        tsaPlainHttpMessage,
        tsaPlainHttpAllow,
        tsaPlainHttpDeny,
        usernameLabel,
        tsaUsernameHint,
        passwordLabel,
        tsaPasswordHint,
        tsaAuthNone,
        tsaAuthBasic,
        tsaAuthKamusm,
        tsaKamusmHint,
        tsaCreditsButton,
        tsaCreditsChecking,
        tsaCreditsResult,
        showPassword,
        hidePassword,
        clearCredentials,
        settingsBrowserBridge,
        settingsBrowserBridgeHint,
        extensionIdsLabel,
        extensionIdsHint,
        settingsInstallUpdate,
        settingsCheckBrowserExtensions,
        settingsCheckBrowserExtensionsHint,
        settingsNoBrowsersDetected,
        settingsTrayAndStartup,
        settingsLaunchAtStartup,
        settingsLaunchAtStartupHint,
        settingsStartMinimized,
        settingsStartMinimizedHint,
        settingsMinimizeToTray,
        settingsMinimizeToTrayHint,
        settingsCloseToTray,
        settingsCloseToTrayHint,
        settingsTrayUnavailable,
        settingsMinimizeToTrayWayland,
        settingsLanguage,
        settingsLanguageTurkish,
        settingsLanguageEnglish,
        settingsAdvanced,
        settingsShowDiagnostics,
        trustStoreTitle,
        updatesTitle,
        settingsSaved,
        logsTitle,
        logsAllLevels,
        logsAllLevelsLabel,
        logsExport,
        logsOpenFolder,
        logsDelete,
        logsStoragePath,
        logsNoEntries,
        logsNoEntriesSubtitle,
        logsClearConfirmTitle,
        logsClearConfirmBody,
        logsExported,
        trustStoreEmpty,
        trustStoreLocalPath,
        trustStoreRefresh,
        trustStoreRefreshing,
        trustStoreCount,
        updatesCurrent,
        updatesLatest,
        updatesCheck,
        updatesAvailable,
        updatesUpToDate,
        updatesForceUpdate,
        updatesReleaseNotes,
        updatesDownload,
        updatesDownloading,
        updatesInstalling,
        updatesHandedOver,
        browserExtensionDialogTitle,
        browserExtensionDialogSubtitle,
        browserExtensionAutoInstallNote,
        browserExtensionInstall,
        browserExtensionStatusInstalled,
        browserExtensionStatusMissing,
        browserExtensionOpenSafariSettings,
        browserExtensionSkip,
        browserExtensionDontAskAgain,
        pinTriesLow,
        pinFinalTry,
        pinLockedMessage,
        showPin,
        hidePin,
        showDetails,
        hideDetails,
        dropFileHint,
        consentTitle,
        consentMessage,
        consentHint,
        consentAllow,
        consentDeny,
    };
    // Equals the number of enumerators in Key: 310, from appTagline at 0 to consentDeny at 309. It
    // sizes the std::array that table() returns. _p indexes that array with operator[], which
    // checks no bounds, so this count, the enum and the table's rows have to change together
    // whenever a key is added.
    static constexpr std::size_t kKeyCount = 310;

    // One row of the table: the key's name (also the translation's
    // disambiguation, so that two keys with the same English text, such as
    // commonCancel and confirmExitNo, translate apart) and the English text.
    struct Entry {
        // The English text. _p decodes it as UTF-8 to return it for "en" or as the fallback, and
        // passes it as the lookup's source text, so a catalogue row matches only when its source
        // equals this text exactly.
        const char* source;
        // Passed as the third argument of translate(). A catalogue row matches only when context,
        // source text and this name all agree, so renaming a key leaves its existing translations
        // unmatched, and the English shows, until the catalogue carries the new name.
        const char* key;
    };
    // Shared by every value. Row i must hold the texts of the Key whose number is i, because _p
    // finds rows by position and never compares a row's key name with the key it was asked for.
    // The reference return lets each lookup read the row in place without copying the array.
    static const std::array<Entry, kKeyCount>& table();
    // The translation context of every entry.
    static constexpr const char* kContext = "AppStrings";

    // `catalogue` holds the translations of `languageCode`; null (or the
    // code "en") gives English. The catalogue must outlive the value.
    AppStrings(QString languageCode, const QTranslator* catalogue);
    // The strings of the application's current language (see Localization).
    static AppStrings of();

    // For a value made by of(), this is the code QLocale::languageToCode gives for the default
    // locale's language. _p compares it with "en" on every call, and only that exact string skips
    // translation.
    const QString& languageCode() const { return m_language; }
    // The text of `key` in the held language.
    QString text(Key key) const { return _p(key); }


    // General
    QString appTagline() const { return _p(Key::appTagline); }
    // Each call returns a new QString from _p. A screen that stores the result keeps that
    // language's wording until it builds a new AppStrings and asks again, because a value's
    // language never changes after construction.
    QString commonRetry() const { return _p(Key::commonRetry); }
    QString commonError() const { return _p(Key::commonError); }
    QString commonRefresh() const { return _p(Key::commonRefresh); }
    QString commonCancel() const { return _p(Key::commonCancel); }
    QString commonSave() const { return _p(Key::commonSave); }
    QString commonReset() const { return _p(Key::commonReset); }
    QString commonClose() const { return _p(Key::commonClose); }
    QString commonUninstall() const { return _p(Key::commonUninstall); }
    QString commonConnected() const { return _p(Key::commonConnected); }
    QString commonDisconnected() const { return _p(Key::commonDisconnected); }
    QString okShort() const { return _p(Key::okShort); }
    QString noShort() const { return _p(Key::noShort); }
    QString failShort() const { return _p(Key::failShort); }
    QString viewLabel() const { return _p(Key::viewLabel); }
    QString getStartedLabel() const { return _p(Key::getStartedLabel); }
    QString confirmButton() const { return _p(Key::confirmButton); }

    // Navigation and exit
    QString navHome() const { return _p(Key::navHome); }
    QString navTokens() const { return _p(Key::navTokens); }
    QString navCertificates() const { return _p(Key::navCertificates); }
    QString navSign() const { return _p(Key::navSign); }
    QString navVerify() const { return _p(Key::navVerify); }
    QString navSettings() const { return _p(Key::navSettings); }
    QString navLogs() const { return _p(Key::navLogs); }
    QString confirmExitTitle() const { return _p(Key::confirmExitTitle); }
    QString confirmExitMessage() const { return _p(Key::confirmExitMessage); }
    QString confirmExitNo() const { return _p(Key::confirmExitNo); }
    QString confirmExitYes() const { return _p(Key::confirmExitYes); }

    // Home screen
    QString welcome() const { return _p(Key::welcome); }
    QString providerStatus() const { return _p(Key::providerStatus); }
    QString activeProvider() const { return _p(Key::activeProvider); }
    QString providerNative() const { return _p(Key::providerNative); }
    QString providerMock() const { return _p(Key::providerMock); }
    QString pkcs11LibraryHeader() const { return _p(Key::pkcs11LibraryHeader); }
    QString pkcs11NotConfigured() const { return _p(Key::pkcs11NotConfigured); }
    QString tokenStatusHeader() const { return _p(Key::tokenStatusHeader); }
    QString tokenError() const { return _p(Key::tokenError); }
    QString noTokensTitle() const { return _p(Key::noTokensTitle); }
    QString noTokensSubtitleNative() const { return _p(Key::noTokensSubtitleNative); }
    QString noTokensSubtitleMock() const { return _p(Key::noTokensSubtitleMock); }
    QString certificateStatusHeader() const { return _p(Key::certificateStatusHeader); }
    // QString::arg(int) writes n in decimal in place of the lowest-numbered %-marker of the
    // looked-up text; for n = 3, a text of the form "%1 loaded" becomes "3 loaded". The plain %1
    // form uses no digit grouping, and a translation that drops the marker gets back its text
    // without the number while Qt prints a warning.
    QString certificatesLoaded(int n) const { return _p(Key::certificatesLoaded).arg(n); }
    QString noCertificatesLoaded() const { return _p(Key::noCertificatesLoaded); }
    QString goToCertificatesTab() const { return _p(Key::goToCertificatesTab); }

    // Tokens screen and PIN dialog
    QString tokensTitle() const { return _p(Key::tokensTitle); }
    QString tokensSubtitle() const { return _p(Key::tokensSubtitle); }
    QString scanForTokens() const { return _p(Key::scanForTokens); }
    QString scanningLabel() const { return _p(Key::scanningLabel); }
    QString scanAgain() const { return _p(Key::scanAgain); }
    QString scanningForTokens() const { return _p(Key::scanningForTokens); }
    QString detectedTokens() const { return _p(Key::detectedTokens); }
    // Same substitution as certificatesLoaded. _p passes no count to translate(), so one text
    // serves every n, including 0 and 1, and the catalogue can offer no plural forms for it.
    QString foundCount(int n) const { return _p(Key::foundCount).arg(n); }
    QString quickGuide() const { return _p(Key::quickGuide); }
    QString guideStep1Title() const { return _p(Key::guideStep1Title); }
    QString guideStep1Body() const { return _p(Key::guideStep1Body); }
    QString guideStep2Title() const { return _p(Key::guideStep2Title); }
    QString guideStep2Body() const { return _p(Key::guideStep2Body); }
    QString guideStep3Title() const { return _p(Key::guideStep3Title); }
    QString guideStep3Body() const { return _p(Key::guideStep3Body); }
    QString guideStep4Title() const { return _p(Key::guideStep4Title); }
    QString guideStep4Body() const { return _p(Key::guideStep4Body); }
    QString noTokensDetected() const { return _p(Key::noTokensDetected); }
    QString insertSmartCardHint() const { return _p(Key::insertSmartCardHint); }
    QString tokenDetectionFailed() const { return _p(Key::tokenDetectionFailed); }
    QString pkcs11NotConfiguredTitle() const { return _p(Key::pkcs11NotConfiguredTitle); }
    QString pkcs11NotConfiguredSubtitle() const { return _p(Key::pkcs11NotConfiguredSubtitle); }
    QString incompatibleDriverWarningTitle() const { return _p(Key::incompatibleDriverWarningTitle); }
    // The path goes in exactly as given. The one-argument arg replaces markers only in the
    // looked-up text and does not scan the result again, so a path that itself contains something
    // like "%2" stays as it is.
    QString incompatibleDriverWarningSubtitle(const QString& path) const { return _p(Key::incompatibleDriverWarningSubtitle).arg(path); }
    QString mockProviderTitle() const { return _p(Key::mockProviderTitle); }
    QString mockProviderSubtitle() const { return _p(Key::mockProviderSubtitle); }
    QString nativeProviderTitle() const { return _p(Key::nativeProviderTitle); }
    QString nativeProviderSubtitle() const { return _p(Key::nativeProviderSubtitle); }
    QString unknownToken() const { return _p(Key::unknownToken); }
    QString tokenTypeLabel() const { return _p(Key::tokenTypeLabel); }
    QString hardwareToken() const { return _p(Key::hardwareToken); }
    QString softwareToken() const { return _p(Key::softwareToken); }
    QString stateLabelShort() const { return _p(Key::stateLabelShort); }
    QString stateTokenReady() const { return _p(Key::stateTokenReady); }
    QString stateTokenPresent() const { return _p(Key::stateTokenPresent); }
    QString stateEmpty() const { return _p(Key::stateEmpty); }
    QString slotIndex() const { return _p(Key::slotIndex); }
    QString serialNumber() const { return _p(Key::serialNumber); }
    QString tokenLogin() const { return _p(Key::tokenLogin); }
    QString tokenLogout() const { return _p(Key::tokenLogout); }
    // The token label is inserted verbatim, and an empty label leaves the surrounding words with
    // nothing between them rather than failing.
    QString loginToToken(const QString& label) const { return _p(Key::loginToToken).arg(label); }
    // The two-string arg fills %1 with a and %2 with b in a single pass. A translation may
    // therefore place %2 before %1 and each marker still gets its own argument, and a "%1" that
    // appears inside a is not replaced by b.
    QString enterPinFor(const QString& a, const QString& b) const { return _p(Key::enterPinFor).arg(a, b); }
    QString pinLabel() const { return _p(Key::pinLabel); }
    // loggedInTo and the next accessor each fill the single marker of their own text with the
    // label, so the two messages can be worded independently in every language.
    QString loggedInTo(const QString& label) const { return _p(Key::loggedInTo).arg(label); }
    QString loggedOutFrom(const QString& label) const { return _p(Key::loggedOutFrom).arg(label); }

    // Certificates screen and certificate card
    QString certificatesSubtitle() const { return _p(Key::certificatesSubtitle); }
    QString certSearchHint() const { return _p(Key::certSearchHint); }
    QString tokenCertsTab() const { return _p(Key::tokenCertsTab); }
    QString trustedCertsTab() const { return _p(Key::trustedCertsTab); }
    QString noTokenConnected() const { return _p(Key::noTokenConnected); }
    QString noMockTokenLoaded() const { return _p(Key::noMockTokenLoaded); }
    QString insertCardLoginFirst() const { return _p(Key::insertCardLoginFirst); }
    QString goTokensTabMock() const { return _p(Key::goTokensTabMock); }
    QString tokenNotReady() const { return _p(Key::tokenNotReady); }
    QString goTokensTabLoginFirst() const { return _p(Key::goTokensTabLoginFirst); }
    QString noTokenCerts() const { return _p(Key::noTokenCerts); }
    QString loginThenRefresh() const { return _p(Key::loginThenRefresh); }
    QString errorLoadingCerts() const { return _p(Key::errorLoadingCerts); }
    QString loadingTrustedCerts() const { return _p(Key::loadingTrustedCerts); }
    QString noResults() const { return _p(Key::noResults); }
    // The query is inserted as typed. An empty query fills the marker with nothing, and the marker
    // is replaced in the looked-up text only, so characters in the query such as "%1" are not
    // replaced again.
    QString noResultsMatch(const QString& query) const { return _p(Key::noResultsMatch).arg(query); }
    QString noTrustedCerts() const { return _p(Key::noTrustedCerts); }
    QString addCertFilesHint() const { return _p(Key::addCertFilesHint); }
    QString anchorPackaged() const { return _p(Key::anchorPackaged); }
    QString anchorDownloaded() const { return _p(Key::anchorDownloaded); }
    QString qualifiedCertificate() const { return _p(Key::qualifiedCertificate); }
    QString caBadge() const { return _p(Key::caBadge); }
    QString validLabel() const { return _p(Key::validLabel); }
    QString notYetValidLabel() const { return _p(Key::notYetValidLabel); }
    QString expiredLabel() const { return _p(Key::expiredLabel); }
    QString certValidFrom() const { return _p(Key::certValidFrom); }
    QString certValidTo() const { return _p(Key::certValidTo); }
    QString certSubject() const { return _p(Key::certSubject); }
    QString certIssuer() const { return _p(Key::certIssuer); }
    QString certAlgorithm() const { return _p(Key::certAlgorithm); }
    QString certKeyUsage() const { return _p(Key::certKeyUsage); }
    QString certThumbprint() const { return _p(Key::certThumbprint); }

    // Sign screen
    QString signTitle() const { return _p(Key::signTitle); }
    QString signSubtitle() const { return _p(Key::signSubtitle); }
    QString signStep1() const { return _p(Key::signStep1); }
    QString signStep2() const { return _p(Key::signStep2); }
    QString signStep3() const { return _p(Key::signStep3); }
    // The level chips' subtitles, one per signature level.
    QString levelDescB() const { return _p(Key::levelDescB); }
    QString levelDescT() const { return _p(Key::levelDescT); }
    QString levelDescLT() const { return _p(Key::levelDescLT); }
    QString levelDescLTA() const { return _p(Key::levelDescLTA); }
    QString levelDescC() const { return _p(Key::levelDescC); }
    QString levelDescX() const { return _p(Key::levelDescX); }
    QString levelDescXL() const { return _p(Key::levelDescXL); }
    QString levelDescLTATSA() const { return _p(Key::levelDescLTATSA); }
    QString signStep4() const { return _p(Key::signStep4); }
    QString signStep5() const { return _p(Key::signStep5); }
    QString signSelectFile() const { return _p(Key::signSelectFile); }
    QString signChangeFile() const { return _p(Key::signChangeFile); }
    QString signFileTypeHint() const { return _p(Key::signFileTypeHint); }
    QString fileLabel() const { return _p(Key::fileLabel); }
    QString signNoCertSelected() const { return _p(Key::signNoCertSelected); }
    QString signGoSelectCert() const { return _p(Key::signGoSelectCert); }
    QString signReasonLabel() const { return _p(Key::signReasonLabel); }
    QString signReasonHint() const { return _p(Key::signReasonHint); }
    QString signSelectCertFirst() const { return _p(Key::signSelectCertFirst); }
    QString enterCardPinTitle() const { return _p(Key::enterCardPinTitle); }
    QString enterCardPinSubtitle() const { return _p(Key::enterCardPinSubtitle); }
    QString signingInProgress() const { return _p(Key::signingInProgress); }
    QString signSuccess() const { return _p(Key::signSuccess); }
    // The output path is inserted verbatim into the success text, so how it is shown (separators,
    // length) is decided by the caller that passes it.
    QString signOutput(const QString& path) const { return _p(Key::signOutput).arg(path); }

    // Verify screen
    QString verifyTitle() const { return _p(Key::verifyTitle); }
    QString verifySubtitle() const { return _p(Key::verifySubtitle); }
    QString verifySignatureTypeHeader() const { return _p(Key::verifySignatureTypeHeader); }
    QString verifyOriginalFileHeader() const { return _p(Key::verifyOriginalFileHeader); }
    QString verifySelectOriginalLabel() const { return _p(Key::verifySelectOriginalLabel); }
    QString verifyDetachedHeader() const { return _p(Key::verifyDetachedHeader); }
    QString verifySelectDetachedLabel() const { return _p(Key::verifySelectDetachedLabel); }
    QString verifyVerifying() const { return _p(Key::verifyVerifying); }
    QString verifyParsingMessage() const { return _p(Key::verifyParsingMessage); }
    QString verifyError() const { return _p(Key::verifyError); }
    QString checkSignatureIntegrity() const { return _p(Key::checkSignatureIntegrity); }
    QString checkCertificateTrusted() const { return _p(Key::checkCertificateTrusted); }
    QString checkTimestamped() const { return _p(Key::checkTimestamped); }
    QString signingTimeLabel() const { return _p(Key::signingTimeLabel); }
    QString signerCertificateHeader() const { return _p(Key::signerCertificateHeader); }
    QString verifySerial() const { return _p(Key::verifySerial); }
    QString verifyValid() const { return _p(Key::verifyValid); }
    QString certificateChainHeader() const { return _p(Key::certificateChainHeader); }
    QString trustedAnchor() const { return _p(Key::trustedAnchor); }
    QString untrustedLabel() const { return _p(Key::untrustedLabel); }
    // The anchor's name fills the text's only marker, and the same one-argument substitution is
    // used by issuedBy below.
    QString anchoredTo(const QString& name) const { return _p(Key::anchoredTo).arg(name); }
    QString issuedBy(const QString& name) const { return _p(Key::issuedBy).arg(name); }
    QString chainIncomplete() const { return _p(Key::chainIncomplete); }
    QString pdfSignaturesHeader() const { return _p(Key::pdfSignaturesHeader); }
    QString pdfDocumentTimestamp() const { return _p(Key::pdfDocumentTimestamp); }
    QString pdfCoversWhole() const { return _p(Key::pdfCoversWhole); }
    // Both sizes arrive already formatted as strings, so their units and grouping are the caller's
    // choice. The two-string arg fills %1 with signedBytes and %2 with fileBytes in one pass,
    // which lets a translation put the two sizes in either order.
    QString pdfCoversPart(const QString& signedBytes, const QString& fileBytes) const {
        return _p(Key::pdfCoversPart).arg(signedBytes, fileBytes);
    }
    QString pdfAfterLongTerm() const { return _p(Key::pdfAfterLongTerm); }
    QString pdfAfterFormFilling() const { return _p(Key::pdfAfterFormFilling); }
    QString pdfAfterAnnotations() const { return _p(Key::pdfAfterAnnotations); }
    QString pdfAfterOther() const { return _p(Key::pdfAfterOther); }
    QString warningsHeader() const { return _p(Key::warningsHeader); }
    QString errorsHeader() const { return _p(Key::errorsHeader); }

    // Settings screen
    QString settingsSubtitle() const { return _p(Key::settingsSubtitle); }
    QString settingsProvider() const { return _p(Key::settingsProvider); }
    QString nativeProviderRadioSubtitle() const { return _p(Key::nativeProviderRadioSubtitle); }
    QString mockProviderRadioSubtitle() const { return _p(Key::mockProviderRadioSubtitle); }
    QString settingsPkcs11() const { return _p(Key::settingsPkcs11); }
    QString pkcs11SelectHint() const { return _p(Key::pkcs11SelectHint); }
    QString pkcs11PathLabel() const { return _p(Key::pkcs11PathLabel); }
    QString pkcs11PathHint() const { return _p(Key::pkcs11PathHint); }
    QString browseTooltip() const { return _p(Key::browseTooltip); }
    QString settingsBrowseTitle() const { return _p(Key::settingsBrowseTitle); }
    QString settingsAutoDetect() const { return _p(Key::settingsAutoDetect); }
    QString detectedDrivers() const { return _p(Key::detectedDrivers); }
    QString noPkcs11DriversFound() const { return _p(Key::noPkcs11DriversFound); }
    // Same single-number substitution as foundCount, with one text for every count, since _p asks
    // the catalogue for no plural form.
    QString driversFoundOnSystem(int n) const { return _p(Key::driversFoundOnSystem).arg(n); }
    QString driverSelectedNative(const QString& name) const { return _p(Key::driverSelectedNative).arg(name); }
    // fileArch always fills %1 and hostArch always fills %2 in one pass. Swapping the arguments at
    // a call site swaps them in every language, whatever order a translation writes the markers
    // in.
    QString driverArchMismatch(const QString& fileArch, const QString& hostArch) const { return _p(Key::driverArchMismatch).arg(fileArch, hostArch); }
    QString browseDriverLibraries() const { return _p(Key::browseDriverLibraries); }
    QString browseAllFiles() const { return _p(Key::browseAllFiles); }
    QString settingsSignatureDefaults() const { return _p(Key::settingsSignatureDefaults); }
    QString hashAlgorithmLabel() const { return _p(Key::hashAlgorithmLabel); }
    QString signatureLevelLabel() const { return _p(Key::signatureLevelLabel); }
    QString padesProfileLabel() const { return _p(Key::padesProfileLabel); }
    QString padesProfileAdbe() const { return _p(Key::padesProfileAdbe); }
    QString padesProfileBaseline() const { return _p(Key::padesProfileBaseline); }
    QString settingsTsa() const { return _p(Key::settingsTsa); }
    QString settingsTsaRequiredHint() const { return _p(Key::settingsTsaRequiredHint); }
    QString tsaUrlLabel() const { return _p(Key::tsaUrlLabel); }
    QString tsaUrlHint() const { return _p(Key::tsaUrlHint); }
    QString settingsTsaAuth() const { return _p(Key::settingsTsaAuth); }
    QString settingsTsaCredsHint() const { return _p(Key::settingsTsaCredsHint); }
    QString credentialsStoredKeyring() const { return _p(Key::credentialsStoredKeyring); }
    QString credentialsStoredObfuscated() const { return _p(Key::credentialsStoredObfuscated); }
    QString tsaPlainHttpTitle() const { return _p(Key::tsaPlainHttpTitle); }
    // The URL is inserted verbatim into the question, and the question's answers come from
    // tsaPlainHttpAllow and tsaPlainHttpDeny below.
    QString tsaPlainHttpMessage(const QString& url) const { return _p(Key::tsaPlainHttpMessage).arg(url); }
    QString tsaPlainHttpAllow() const { return _p(Key::tsaPlainHttpAllow); }
    QString tsaPlainHttpDeny() const { return _p(Key::tsaPlainHttpDeny); }
    QString usernameLabel() const { return _p(Key::usernameLabel); }
    QString tsaUsernameHint() const { return _p(Key::tsaUsernameHint); }
    QString passwordLabel() const { return _p(Key::passwordLabel); }
    QString tsaPasswordHint() const { return _p(Key::tsaPasswordHint); }
    QString tsaAuthNone() const { return _p(Key::tsaAuthNone); }
    QString tsaAuthBasic() const { return _p(Key::tsaAuthBasic); }
    QString tsaAuthKamusm() const { return _p(Key::tsaAuthKamusm); }
    QString tsaKamusmHint() const { return _p(Key::tsaKamusmHint); }
    QString tsaCreditsButton() const { return _p(Key::tsaCreditsButton); }
    QString tsaCreditsChecking() const { return _p(Key::tsaCreditsChecking); }
    // The unsigned long long overload of arg writes the whole count in decimal, so a count above
    // the int range is shown in full rather than cut to int.
    QString tsaCreditsResult(unsigned long long count) const { return _p(Key::tsaCreditsResult).arg(count); }
    QString showPassword() const { return _p(Key::showPassword); }
    QString hidePassword() const { return _p(Key::hidePassword); }
    QString clearCredentials() const { return _p(Key::clearCredentials); }
    QString settingsBrowserBridge() const { return _p(Key::settingsBrowserBridge); }
    QString settingsBrowserBridgeHint() const { return _p(Key::settingsBrowserBridgeHint); }
    QString extensionIdsLabel() const { return _p(Key::extensionIdsLabel); }
    QString extensionIdsHint() const { return _p(Key::extensionIdsHint); }
    QString settingsInstallUpdate() const { return _p(Key::settingsInstallUpdate); }
    QString settingsCheckBrowserExtensions() const { return _p(Key::settingsCheckBrowserExtensions); }
    QString settingsCheckBrowserExtensionsHint() const { return _p(Key::settingsCheckBrowserExtensionsHint); }
    QString settingsNoBrowsersDetected() const { return _p(Key::settingsNoBrowsersDetected); }
    QString settingsTrayAndStartup() const { return _p(Key::settingsTrayAndStartup); }
    QString settingsLaunchAtStartup() const { return _p(Key::settingsLaunchAtStartup); }
    QString settingsLaunchAtStartupHint() const { return _p(Key::settingsLaunchAtStartupHint); }
    QString settingsStartMinimized() const { return _p(Key::settingsStartMinimized); }
    QString settingsStartMinimizedHint() const { return _p(Key::settingsStartMinimizedHint); }
    QString settingsMinimizeToTray() const { return _p(Key::settingsMinimizeToTray); }
    QString settingsMinimizeToTrayHint() const { return _p(Key::settingsMinimizeToTrayHint); }
    QString settingsCloseToTray() const { return _p(Key::settingsCloseToTray); }
    QString settingsCloseToTrayHint() const { return _p(Key::settingsCloseToTrayHint); }
    QString settingsTrayUnavailable() const { return _p(Key::settingsTrayUnavailable); }
    QString settingsMinimizeToTrayWayland() const { return _p(Key::settingsMinimizeToTrayWayland); }
    QString settingsLanguage() const { return _p(Key::settingsLanguage); }
    // Language names are looked up like any other key. With the code "en" both names come back in
    // their English source text, and with another code each is shown as that code's catalogue
    // words it.
    QString settingsLanguageTurkish() const { return _p(Key::settingsLanguageTurkish); }
    QString settingsLanguageEnglish() const { return _p(Key::settingsLanguageEnglish); }
    QString settingsAdvanced() const { return _p(Key::settingsAdvanced); }
    QString settingsShowDiagnostics() const { return _p(Key::settingsShowDiagnostics); }
    QString trustStoreTitle() const { return _p(Key::trustStoreTitle); }
    QString updatesTitle() const { return _p(Key::updatesTitle); }
    QString settingsSaved() const { return _p(Key::settingsSaved); }

    // Logs screen
    QString logsTitle() const { return _p(Key::logsTitle); }
    QString logsAllLevels() const { return _p(Key::logsAllLevels); }
    QString logsAllLevelsLabel() const { return _p(Key::logsAllLevelsLabel); }
    QString logsExport() const { return _p(Key::logsExport); }
    QString logsOpenFolder() const { return _p(Key::logsOpenFolder); }
    QString logsDelete() const { return _p(Key::logsDelete); }
    QString logsStoragePath() const { return _p(Key::logsStoragePath); }
    QString logsNoEntries() const { return _p(Key::logsNoEntries); }
    QString logsNoEntriesSubtitle() const { return _p(Key::logsNoEntriesSubtitle); }
    QString logsClearConfirmTitle() const { return _p(Key::logsClearConfirmTitle); }
    QString logsClearConfirmBody() const { return _p(Key::logsClearConfirmBody); }
    QString logsExported() const { return _p(Key::logsExported); }

    // Trusted certificates and update pages
    QString trustStoreEmpty() const { return _p(Key::trustStoreEmpty); }
    QString trustStoreLocalPath() const { return _p(Key::trustStoreLocalPath); }
    QString trustStoreRefresh() const { return _p(Key::trustStoreRefresh); }
    QString trustStoreRefreshing() const { return _p(Key::trustStoreRefreshing); }
    // Same single-number substitution as the other count texts. n is written in decimal without
    // grouping unless a translation uses the %L1 form of the marker.
    QString trustStoreCount(int n) const { return _p(Key::trustStoreCount).arg(n); }
    QString updatesCurrent() const { return _p(Key::updatesCurrent); }
    QString updatesLatest() const { return _p(Key::updatesLatest); }
    QString updatesCheck() const { return _p(Key::updatesCheck); }
    QString updatesAvailable() const { return _p(Key::updatesAvailable); }
    QString updatesUpToDate() const { return _p(Key::updatesUpToDate); }
    QString updatesForceUpdate() const { return _p(Key::updatesForceUpdate); }
    QString updatesReleaseNotes() const { return _p(Key::updatesReleaseNotes); }
    QString updatesDownload() const { return _p(Key::updatesDownload); }
    QString updatesDownloading() const { return _p(Key::updatesDownloading); }
    QString updatesInstalling() const { return _p(Key::updatesInstalling); }
    QString updatesHandedOver() const { return _p(Key::updatesHandedOver); }

    // Browser extension dialog
    QString browserExtensionDialogTitle() const { return _p(Key::browserExtensionDialogTitle); }
    QString browserExtensionDialogSubtitle() const { return _p(Key::browserExtensionDialogSubtitle); }
    QString browserExtensionAutoInstallNote() const { return _p(Key::browserExtensionAutoInstallNote); }
    QString browserExtensionInstall() const { return _p(Key::browserExtensionInstall); }
    QString browserExtensionStatusInstalled() const { return _p(Key::browserExtensionStatusInstalled); }
    QString browserExtensionStatusMissing() const { return _p(Key::browserExtensionStatusMissing); }
    QString browserExtensionOpenSafariSettings() const { return _p(Key::browserExtensionOpenSafariSettings); }
    QString browserExtensionSkip() const { return _p(Key::browserExtensionSkip); }
    QString browserExtensionDontAskAgain() const { return _p(Key::browserExtensionDontAskAgain); }

    // PIN state, details, file drop and the bridge's question
    QString pinTriesLow() const { return _p(Key::pinTriesLow); }
    QString pinFinalTry() const { return _p(Key::pinFinalTry); }
    QString pinLockedMessage() const { return _p(Key::pinLockedMessage); }
    QString showPin() const { return _p(Key::showPin); }
    QString hidePin() const { return _p(Key::hidePin); }
    QString showDetails() const { return _p(Key::showDetails); }
    QString hideDetails() const { return _p(Key::hideDetails); }
    QString dropFileHint() const { return _p(Key::dropFileHint); }
    QString consentTitle() const { return _p(Key::consentTitle); }
    // The origin is inserted verbatim into the consent question, filling the text's only marker,
    // and is not scanned for markers again.
    QString consentMessage(const QString& origin) const { return _p(Key::consentMessage).arg(origin); }
    QString consentHint() const { return _p(Key::consentHint); }
    QString consentAllow() const { return _p(Key::consentAllow); }
    QString consentDeny() const { return _p(Key::consentDeny); }

private:
    // Reads row static_cast<std::size_t>(key) of table(), so commonError, number 2, reads row 2.
    // For "en" it returns the row's English without any lookup, even when a catalogue is held.
    // Otherwise a held catalogue answers through QTranslator::translate, which returns an empty
    // string when no row matches. Without a catalogue, QCoreApplication::translate asks the
    // installed translators and returns the source text itself when none matches. An empty answer
    // becomes English, so the result is empty only for a row whose English is empty.
    QString _p(Key key) const;

    // Fixed for the value's lifetime. The comparison with "en" is case-sensitive, so "EN" or an
    // empty code goes through the lookup, and ends as English when nothing matches.
    QString m_language;
    // Not owned and never deleted by this class. Null does not mean "no translation": it makes _p
    // ask the application's installed translators instead of one catalogue.
    const QTranslator* m_catalogue;
};

}  // namespace korvessa
