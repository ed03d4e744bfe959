<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR" sourcelanguage="en">
<context>
    <name>AppStrings</name>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Electronic Signature Application</source>
        <comment>appTagline</comment>
        <translation>Elektronik İmza Uygulaması</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Retry</source>
        <comment>commonRetry</comment>
        <translation>Tekrar Dene</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Error</source>
        <comment>commonError</comment>
        <translation>Hata</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Refresh</source>
        <comment>commonRefresh</comment>
        <translation>Yenile</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Cancel</source>
        <comment>commonCancel</comment>
        <translation>İptal</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Save</source>
        <comment>commonSave</comment>
        <translation>Kaydet</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Reset</source>
        <comment>commonReset</comment>
        <translation>Sıfırla</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Close</source>
        <comment>commonClose</comment>
        <translation>Kapat</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Uninstall</source>
        <comment>commonUninstall</comment>
        <translation>Kaldır</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Connected</source>
        <comment>commonConnected</comment>
        <translation>Bağlı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Disconnected</source>
        <comment>commonDisconnected</comment>
        <translation>Bağlantı Yok</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>OK</source>
        <comment>okShort</comment>
        <translation>Tamam</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No</source>
        <comment>noShort</comment>
        <translation>Hayır</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>FAIL</source>
        <comment>failShort</comment>
        <translation>BAŞARISIZ</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>View</source>
        <comment>viewLabel</comment>
        <translation>Görüntüle</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Get Started</source>
        <comment>getStartedLabel</comment>
        <translation>Başla</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Confirm</source>
        <comment>confirmButton</comment>
        <translation>Onayla</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Home</source>
        <comment>navHome</comment>
        <translation>Anasayfa</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Tokens</source>
        <comment>navTokens</comment>
        <translation>Tokenlar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Certificates</source>
        <comment>navCertificates</comment>
        <translation>Sertifikalar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Sign</source>
        <comment>navSign</comment>
        <translation>İmzala</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Verify</source>
        <comment>navVerify</comment>
        <translation>Doğrula</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Settings</source>
        <comment>navSettings</comment>
        <translation>Ayarlar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Logs</source>
        <comment>navLogs</comment>
        <translation>Günlükler</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Confirm Exit</source>
        <comment>confirmExitTitle</comment>
        <translation>Çıkış Onayı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Are you sure you want to close Korvessa?</source>
        <comment>confirmExitMessage</comment>
        <translation>Korvessa&apos;yı kapatmak istediğinizden emin misiniz?</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Cancel</source>
        <comment>confirmExitNo</comment>
        <translation>Vazgeç</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Yes, Close</source>
        <comment>confirmExitYes</comment>
        <translation>Evet, Kapat</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Welcome</source>
        <comment>welcome</comment>
        <translation>Hoş Geldiniz</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PROVIDER STATUS</source>
        <comment>providerStatus</comment>
        <translation>SAĞLAYICI DURUMU</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Active Provider</source>
        <comment>activeProvider</comment>
        <translation>Aktif Sağlayıcı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Native Provider (USB Token)</source>
        <comment>providerNative</comment>
        <translation>Yerel Sağlayıcı (USB Token)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Mock Provider (Development)</source>
        <comment>providerMock</comment>
        <translation>Sahte Sağlayıcı (Geliştirme)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PKCS#11 Library</source>
        <comment>pkcs11LibraryHeader</comment>
        <translation>PKCS#11 Kütüphanesi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Not configured — Go to Settings</source>
        <comment>pkcs11NotConfigured</comment>
        <translation>Yapılandırılmamış — Ayarlar bölümüne gidin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>TOKEN STATUS</source>
        <comment>tokenStatusHeader</comment>
        <translation>TOKEN DURUMU</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Token Error</source>
        <comment>tokenError</comment>
        <translation>Token Hatası</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No Tokens</source>
        <comment>noTokensTitle</comment>
        <translation>Token Bulunamadı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No smart card detected. Check USB connection and PKCS#11 library path in Settings.</source>
        <comment>noTokensSubtitleNative</comment>
        <translation>Akıllı kart algılanmadı. USB bağlantısını ve Ayarlardaki PKCS#11 kütüphane yolunu kontrol edin.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No smart card detected. Tap refresh.</source>
        <comment>noTokensSubtitleMock</comment>
        <translation>Akıllı kart algılanmadı. Yenile düğmesine dokunun.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>CERTIFICATE STATUS</source>
        <comment>certificateStatusHeader</comment>
        <translation>SERTİFİKA DURUMU</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>%1 certificate(s) loaded</source>
        <comment>certificatesLoaded</comment>
        <translation>%1 sertifika yüklendi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No certificates loaded</source>
        <comment>noCertificatesLoaded</comment>
        <translation>Sertifika yüklenmedi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Go to Certificates tab</source>
        <comment>goToCertificatesTab</comment>
        <translation>Sertifikalar sekmesine gidin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>USB Tokens</source>
        <comment>tokensTitle</comment>
        <translation>USB Tokenlar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Manage connected smart cards and USB tokens</source>
        <comment>tokensSubtitle</comment>
        <translation>Bağlı akıllı kartları ve USB tokenları yönetin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Scan for Tokens</source>
        <comment>scanForTokens</comment>
        <translation>Token Tara</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Scanning...</source>
        <comment>scanningLabel</comment>
        <translation>Taranıyor…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Scan Again</source>
        <comment>scanAgain</comment>
        <translation>Tekrar Tara</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Scanning for connected tokens…</source>
        <comment>scanningForTokens</comment>
        <translation>Bağlı tokenlar taranıyor…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>DETECTED TOKENS</source>
        <comment>detectedTokens</comment>
        <translation>ALGILANAN TOKENLAR</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>%1 found</source>
        <comment>foundCount</comment>
        <translation>%1 bulundu</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>QUICK GUIDE</source>
        <comment>quickGuide</comment>
        <translation>HIZLI KILAVUZ</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Insert Smart Card</source>
        <comment>guideStep1Title</comment>
        <translation>Akıllı Kartı Tak</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Plug your USB smart card reader and insert your e-signature card.</source>
        <comment>guideStep1Body</comment>
        <translation>USB akıllı kart okuyucunuzu takın ve e-imza kartınızı yerleştirin.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Configure PKCS#11 Driver</source>
        <comment>guideStep2Title</comment>
        <translation>PKCS#11 Sürücüsünü Yapılandır</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Go to Settings and select your CA&apos;s PKCS#11 library (e.g. e-Tuğra, KamuSM, e-Güven).</source>
        <comment>guideStep2Body</comment>
        <translation>Ayarlar sekmesine gidin ve sertifika sağlayıcınızın PKCS#11 kütüphanesini seçin (örn. e-Tuğra, KamuSM, e-Güven).</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Scan &amp; Login</source>
        <comment>guideStep3Title</comment>
        <translation>Tara ve Giriş Yap</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Click &quot;Scan for Tokens&quot; above, then login with your PIN.</source>
        <comment>guideStep3Body</comment>
        <translation>Yukarıdaki &quot;Token Tara&quot; düğmesine tıklayın, ardından PIN ile giriş yapın.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Sign Documents</source>
        <comment>guideStep4Title</comment>
        <translation>Belgeleri İmzala</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Go to the Sign tab, select a file and certificate, and sign.</source>
        <comment>guideStep4Body</comment>
        <translation>İmzala sekmesine gidin, bir dosya ve sertifika seçin ve imzalayın.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No Tokens Detected</source>
        <comment>noTokensDetected</comment>
        <translation>Token Algılanmadı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Insert your smart card into a USB reader and click &quot;Scan for Tokens&quot;.</source>
        <comment>insertSmartCardHint</comment>
        <translation>Akıllı kartınızı USB okuyucuya takın ve &quot;Token Tara&quot; düğmesine tıklayın.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Token Detection Failed</source>
        <comment>tokenDetectionFailed</comment>
        <translation>Token Algılama Başarısız</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PKCS#11 Library Not Configured</source>
        <comment>pkcs11NotConfiguredTitle</comment>
        <translation>PKCS#11 Kütüphanesi Yapılandırılmadı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Go to Settings → PKCS#11 Library and select your smart card driver library (for example the AKİS, e-Tuğra or OpenSC module)</source>
        <comment>pkcs11NotConfiguredSubtitle</comment>
        <translation>Ayarlar → PKCS#11 Kütüphanesi yoluna gidin ve akıllı kart sürücü kitaplığınızı seçin (örneğin AKİS, e-Tuğra veya OpenSC modülü)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Incompatible Driver Detected</source>
        <comment>incompatibleDriverWarningTitle</comment>
        <translation>Uyumsuz Sürücü Algılandı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>A PKCS#11 driver library was found on your system (%1), but it is built for another processor architecture than this application and cannot be loaded. Please install the vendor&apos;s build for this computer.</source>
        <comment>incompatibleDriverWarningSubtitle</comment>
        <translation>Sisteminizde bir PKCS#11 sürücü kitaplığı bulundu (%1), ancak bu uygulamadan farklı bir işlemci mimarisi için derlendiğinden yüklenemez. Lütfen üreticinin bu bilgisayar için olan sürümünü kurun.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Mock Provider</source>
        <comment>mockProviderTitle</comment>
        <translation>Sahte Sağlayıcı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Using simulated tokens; real USB tokens need the Native provider.</source>
        <comment>mockProviderSubtitle</comment>
        <translation>Simüle edilmiş tokenlar kullanılıyor; gerçek USB tokenlar için Yerel sağlayıcı gerekir.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Native Provider (PKCS#11)</source>
        <comment>nativeProviderTitle</comment>
        <translation>Yerel Sağlayıcı (PKCS#11)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Using real hardware token via USB. Tokens listed below are detected from your PKCS#11 driver.</source>
        <comment>nativeProviderSubtitle</comment>
        <translation>USB üzerinden gerçek donanım token kullanılıyor. Aşağıda listelenen tokenlar PKCS#11 sürücünüzden algılandı.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Unknown Token</source>
        <comment>unknownToken</comment>
        <translation>Bilinmeyen Token</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Type</source>
        <comment>tokenTypeLabel</comment>
        <translation>Tür</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Hardware Token</source>
        <comment>hardwareToken</comment>
        <translation>Donanım Token</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Software Token</source>
        <comment>softwareToken</comment>
        <translation>Yazılım Token</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>State</source>
        <comment>stateLabelShort</comment>
        <translation>Durum</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Ready</source>
        <comment>stateTokenReady</comment>
        <translation>Hazır</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Token Present</source>
        <comment>stateTokenPresent</comment>
        <translation>Token Mevcut</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Empty</source>
        <comment>stateEmpty</comment>
        <translation>Boş</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Slot Index</source>
        <comment>slotIndex</comment>
        <translation>Slot İndeksi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Serial Number</source>
        <comment>serialNumber</comment>
        <translation>Seri Numarası</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Login</source>
        <comment>tokenLogin</comment>
        <translation>Giriş</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Logout</source>
        <comment>tokenLogout</comment>
        <translation>Çıkış</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Login to %1</source>
        <comment>loginToToken</comment>
        <translation>%1 tokenına giriş</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Enter PIN for %1 %2</source>
        <comment>enterPinFor</comment>
        <translation>%1 %2 için PIN girin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PIN</source>
        <comment>pinLabel</comment>
        <translation>PIN</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Logged in to %1</source>
        <comment>loggedInTo</comment>
        <translation>%1 tokenına giriş yapıldı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Logged out from %1</source>
        <comment>loggedOutFrom</comment>
        <translation>%1 tokenından çıkış yapıldı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Manage and inspect certificates</source>
        <comment>certificatesSubtitle</comment>
        <translation>Sertifikaları yönet ve incele</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Search certificates...</source>
        <comment>certSearchHint</comment>
        <translation>Sertifika ara…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Token Certificates</source>
        <comment>tokenCertsTab</comment>
        <translation>Token Sertifikaları</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Trusted CA Certificates</source>
        <comment>trustedCertsTab</comment>
        <translation>Güvenilen CA Sertifikaları</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No Token Connected</source>
        <comment>noTokenConnected</comment>
        <translation>Token Bağlı Değil</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No Mock Token Loaded</source>
        <comment>noMockTokenLoaded</comment>
        <translation>Sahte Token Yüklenmedi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Insert your smart card into a USB reader, go to the Tokens tab, and login first.</source>
        <comment>insertCardLoginFirst</comment>
        <translation>Akıllı kartınızı USB okuyucuya takın, Tokenlar sekmesine gidin ve önce giriş yapın.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Go to the Tokens tab to scan and load mock tokens.</source>
        <comment>goTokensTabMock</comment>
        <translation>Sahte tokenları taramak ve yüklemek için Tokenlar sekmesine gidin.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Token Not Ready</source>
        <comment>tokenNotReady</comment>
        <translation>Token Hazır Değil</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Go to the Tokens tab, scan for tokens, and login with your PIN before loading certificates.</source>
        <comment>goTokensTabLoginFirst</comment>
        <translation>Sertifikaları yüklemeden önce Tokenlar sekmesine gidin, token tarayın ve PIN ile giriş yapın.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No Token Certificates</source>
        <comment>noTokenCerts</comment>
        <translation>Token Sertifikası Yok</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Login to your token first, then refresh to load certificates.</source>
        <comment>loginThenRefresh</comment>
        <translation>Önce tokenınıza giriş yapın, sonra sertifikaları yüklemek için yenileyin.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Error Loading Certificates</source>
        <comment>errorLoadingCerts</comment>
        <translation>Sertifikalar Yüklenirken Hata</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Loading trusted CA certificates...</source>
        <comment>loadingTrustedCerts</comment>
        <translation>Güvenilen CA sertifikaları yükleniyor…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No Results</source>
        <comment>noResults</comment>
        <translation>Sonuç Bulunamadı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No certificates match &quot;%1&quot;</source>
        <comment>noResultsMatch</comment>
        <translation>&quot;%1&quot; ile eşleşen sertifika yok</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No Trusted Certificates</source>
        <comment>noTrustedCerts</comment>
        <translation>Güvenilen Sertifika Yok</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Add .crt/.cer files to assets/certs/ directory</source>
        <comment>addCertFilesHint</comment>
        <translation>assets/certs/ klasörüne .crt/.cer dosyaları ekleyin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Packaged</source>
        <comment>anchorPackaged</comment>
        <translation>Uygulamayla gelen</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Downloaded</source>
        <comment>anchorDownloaded</comment>
        <translation>İndirilen</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Qualified Certificate</source>
        <comment>qualifiedCertificate</comment>
        <translation>Nitelikli Sertifika</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>CA</source>
        <comment>caBadge</comment>
        <translation>CA</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Valid</source>
        <comment>validLabel</comment>
        <translation>Geçerli</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Not Yet Valid</source>
        <comment>notYetValidLabel</comment>
        <translation>Henüz Geçerli Değil</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Expired</source>
        <comment>expiredLabel</comment>
        <translation>Süresi Doldu</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Valid From</source>
        <comment>certValidFrom</comment>
        <translation>Başlangıç</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Valid To</source>
        <comment>certValidTo</comment>
        <translation>Bitiş</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Subject</source>
        <comment>certSubject</comment>
        <translation>Konu</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Issuer</source>
        <comment>certIssuer</comment>
        <translation>Düzenleyen</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Algorithm</source>
        <comment>certAlgorithm</comment>
        <translation>Algoritma</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Key Usage</source>
        <comment>certKeyUsage</comment>
        <translation>Anahtar Kullanımı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Thumbprint</source>
        <comment>certThumbprint</comment>
        <translation>Parmak İzi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Sign Document</source>
        <comment>signTitle</comment>
        <translation>Belgeyi İmzala</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Select a file and sign it with your certificate</source>
        <comment>signSubtitle</comment>
        <translation>Bir dosya seçin ve sertifikanızla imzalayın</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>STEP 1: SELECT FILE</source>
        <comment>signStep1</comment>
        <translation>ADIM 1: DOSYA SEÇ</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>STEP 2: SIGNATURE TYPE</source>
        <comment>signStep2</comment>
        <translation>ADIM 2: İMZA TÜRÜ</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>STEP 3: SIGNATURE LEVEL</source>
        <comment>signStep3</comment>
        <translation>ADIM 3: İMZA SEVİYESİ</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Basic</source>
        <comment>levelDescB</comment>
        <translation>Temel</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>With Timestamp</source>
        <comment>levelDescT</comment>
        <translation>Zaman damgalı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Long Term</source>
        <comment>levelDescLT</comment>
        <translation>Uzun süreli</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Long Term with Archive</source>
        <comment>levelDescLTA</comment>
        <translation>Arşivli uzun süreli</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Complete (CRL/OCSP refs)</source>
        <comment>levelDescC</comment>
        <translation>Tam (CRL/OCSP başvuruları)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Timestamped References</source>
        <comment>levelDescX</comment>
        <translation>Zaman damgalı başvurular</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Extended Long Form</source>
        <comment>levelDescXL</comment>
        <translation>Genişletilmiş uzun biçim</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Long Term Archive + TSA</source>
        <comment>levelDescLTATSA</comment>
        <translation>Uzun süreli arşiv + TSA</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>STEP 4: CERTIFICATE</source>
        <comment>signStep4</comment>
        <translation>ADIM 4: SERTİFİKA</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>STEP 5: OPTIONAL</source>
        <comment>signStep5</comment>
        <translation>ADIM 5: İSTEĞE BAĞLI</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Click to select a file</source>
        <comment>signSelectFile</comment>
        <translation>Dosya seçmek için tıklayın</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Change file</source>
        <comment>signChangeFile</comment>
        <translation>Dosyayı değiştir</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PDF, XML, or any file type</source>
        <comment>signFileTypeHint</comment>
        <translation>PDF, XML veya herhangi bir dosya türü</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>File</source>
        <comment>fileLabel</comment>
        <translation>Dosya</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No certificate selected</source>
        <comment>signNoCertSelected</comment>
        <translation>Sertifika seçilmedi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Go to Certificates tab and select a signing certificate</source>
        <comment>signGoSelectCert</comment>
        <translation>Sertifikalar sekmesine gidip bir imzalama sertifikası seçin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Reason for signing</source>
        <comment>signReasonLabel</comment>
        <translation>İmzalama Nedeni</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>e.g., Approved, Reviewed</source>
        <comment>signReasonHint</comment>
        <translation>örn. Onaylandı, İncelendi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Please select a certificate first</source>
        <comment>signSelectCertFirst</comment>
        <translation>Lütfen önce bir sertifika seçin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Enter Smart Card PIN</source>
        <comment>enterCardPinTitle</comment>
        <translation>Akıllı Kart PIN&apos;ini Girin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Enter the PIN for your signing certificate</source>
        <comment>enterCardPinSubtitle</comment>
        <translation>İmzalama sertifikanızın PIN&apos;ini girin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Signing in progress…</source>
        <comment>signingInProgress</comment>
        <translation>İmzalama devam ediyor…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Document Signed Successfully</source>
        <comment>signSuccess</comment>
        <translation>Belge Başarıyla İmzalandı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Output: %1</source>
        <comment>signOutput</comment>
        <translation>Çıktı: %1</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Verify Signature</source>
        <comment>verifyTitle</comment>
        <translation>İmza Doğrula</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Verify the authenticity of a signed document</source>
        <comment>verifySubtitle</comment>
        <translation>İmzalanmış bir belgenin gerçekliğini doğrulayın</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>SIGNATURE TYPE (AUTO-DETECTED)</source>
        <comment>verifySignatureTypeHeader</comment>
        <translation>İMZA TÜRÜ (OTOMATİK ALGILANDI)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>ORIGINAL FILE (OR SIGNED PDF / XML)</source>
        <comment>verifyOriginalFileHeader</comment>
        <translation>ORİJİNAL DOSYA (VEYA İMZALANMIŞ PDF / XML)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Select original document, signed PDF, or signed XML</source>
        <comment>verifySelectOriginalLabel</comment>
        <translation>Orijinal belgeyi, imzalanmış PDF&apos;i veya imzalanmış XML&apos;i seçin</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>DETACHED SIGNATURE FILE (FOR CADES)</source>
        <comment>verifyDetachedHeader</comment>
        <translation>AYRIK İMZA DOSYASI (CADES İÇİN)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Select .p7s or .sig file (only needed for CAdES)</source>
        <comment>verifySelectDetachedLabel</comment>
        <translation>.p7s veya .sig dosyası seçin (yalnızca CAdES için gerekli)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Verifying...</source>
        <comment>verifyVerifying</comment>
        <translation>Doğrulanıyor…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Parsing signature, verifying chain, and checking revocation (OCSP/CRL)...</source>
        <comment>verifyParsingMessage</comment>
        <translation>İmza ayrıştırılıyor, zincir doğrulanıyor ve iptal durumu kontrol ediliyor (OCSP/CRL)…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Verification Error</source>
        <comment>verifyError</comment>
        <translation>Doğrulama Hatası</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Signature integrity</source>
        <comment>checkSignatureIntegrity</comment>
        <translation>İmza bütünlüğü</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Certificate trusted &amp; valid</source>
        <comment>checkCertificateTrusted</comment>
        <translation>Sertifika güvenilir ve geçerli</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Timestamped</source>
        <comment>checkTimestamped</comment>
        <translation>Zaman damgalı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Signing Time</source>
        <comment>signingTimeLabel</comment>
        <translation>İmzalama Zamanı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>SIGNER CERTIFICATE</source>
        <comment>signerCertificateHeader</comment>
        <translation>İMZALAYAN SERTİFİKA</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Serial</source>
        <comment>verifySerial</comment>
        <translation>Seri</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Valid</source>
        <comment>verifyValid</comment>
        <translation>Geçerlilik</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>CERTIFICATE CHAIN</source>
        <comment>certificateChainHeader</comment>
        <translation>SERTİFİKA ZİNCİRİ</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>trusted</source>
        <comment>trustedAnchor</comment>
        <translation>güvenilir</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Untrusted</source>
        <comment>untrustedLabel</comment>
        <translation>Güvenilmez</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Anchored: %1</source>
        <comment>anchoredTo</comment>
        <translation>Köklendirildi: %1</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>issued by %1</source>
        <comment>issuedBy</comment>
        <translation>düzenleyen: %1</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Chain is incomplete — missing intermediate or root.</source>
        <comment>chainIncomplete</comment>
        <translation>Zincir eksik — ara veya kök sertifika yok.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Signatures in this document</source>
        <comment>pdfSignaturesHeader</comment>
        <translation>Bu belgedeki imzalar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Document timestamp</source>
        <comment>pdfDocumentTimestamp</comment>
        <translation>Belge zaman damgası</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Covers the whole document</source>
        <comment>pdfCoversWhole</comment>
        <translation>Belgenin tamamını kapsıyor</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Covers the document up to byte %1 of %2</source>
        <comment>pdfCoversPart</comment>
        <translation>Belgeyi %2 baytın %1. baytına kadar kapsıyor</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Added after it: long-term validation data</source>
        <comment>pdfAfterLongTerm</comment>
        <translation>Sonradan eklenen: uzun süreli doğrulama verisi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Added after it: form filling and signatures</source>
        <comment>pdfAfterFormFilling</comment>
        <translation>Sonradan eklenen: form doldurma ve imzalar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Added after it: annotations</source>
        <comment>pdfAfterAnnotations</comment>
        <translation>Sonradan eklenen: açıklamalar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Changed after it: page content or other objects</source>
        <comment>pdfAfterOther</comment>
        <translation>Sonradan değiştirilen: sayfa içeriği veya başka nesneler</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>WARNINGS</source>
        <comment>warningsHeader</comment>
        <translation>UYARILAR</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>ERRORS</source>
        <comment>errorsHeader</comment>
        <translation>HATALAR</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Configure application preferences</source>
        <comment>settingsSubtitle</comment>
        <translation>Uygulama tercihlerini yapılandırın</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PROVIDER</source>
        <comment>settingsProvider</comment>
        <translation>SAĞLAYICI</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Use real hardware token via PKCS#11 (e-Tuğra, KamuSM, e-Güven)</source>
        <comment>nativeProviderRadioSubtitle</comment>
        <translation>PKCS#11 (e-Tuğra, KamuSM, e-Güven) ile gerçek donanım token kullanın</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Use simulated certificates and signing for testing</source>
        <comment>mockProviderRadioSubtitle</comment>
        <translation>Test için simüle edilmiş sertifikaları ve imzalamayı kullanın</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PKCS#11 LIBRARY</source>
        <comment>settingsPkcs11</comment>
        <translation>PKCS#11 KÜTÜPHANESİ</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Select your smart card driver library. Drivers of Turkish CAs and common tokens:</source>
        <comment>pkcs11SelectHint</comment>
        <translation>Akıllı kart sürücü kitaplığınızı seçin. Türk ESHS&apos;lerinin ve yaygın tokenların sürücüleri:</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PKCS#11 Library Path</source>
        <comment>pkcs11PathLabel</comment>
        <translation>PKCS#11 Kütüphane Yolu</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Path to the driver library</source>
        <comment>pkcs11PathHint</comment>
        <translation>Sürücü kitaplığının yolu</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Browse</source>
        <comment>browseTooltip</comment>
        <translation>Gözat</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Select PKCS#11 Library</source>
        <comment>settingsBrowseTitle</comment>
        <translation>PKCS#11 Kütüphanesi Seç</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Auto Detect</source>
        <comment>settingsAutoDetect</comment>
        <translation>Otomatik Algıla</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Detected Drivers</source>
        <comment>detectedDrivers</comment>
        <translation>Algılanan Sürücüler</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No PKCS#11 drivers found. Install your smart card driver or browse manually.</source>
        <comment>noPkcs11DriversFound</comment>
        <translation>PKCS#11 sürücüsü bulunamadı. Akıllı kart sürücünüzü kurun veya manuel olarak seçin.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>%1 PKCS#11 driver(s) found on this system:</source>
        <comment>driversFoundOnSystem</comment>
        <translation>Bu sistemde %1 PKCS#11 sürücüsü bulundu:</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>%1 driver selected and provider set to Native.</source>
        <comment>driverSelectedNative</comment>
        <translation>%1 sürücüsü seçildi ve sağlayıcı Yerel olarak ayarlandı.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>%1 driver library, %2 application — install the %2 build of the driver</source>
        <comment>driverArchMismatch</comment>
        <translation>%1 sürücü kitaplığı, %2 uygulama — sürücünün %2 sürümünü kurun</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Driver libraries</source>
        <comment>browseDriverLibraries</comment>
        <translation>Sürücü kitaplıkları</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>All files</source>
        <comment>browseAllFiles</comment>
        <translation>Tüm dosyalar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>SIGNATURE DEFAULTS</source>
        <comment>settingsSignatureDefaults</comment>
        <translation>İMZA VARSAYILANLARI</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Hash Algorithm</source>
        <comment>hashAlgorithmLabel</comment>
        <translation>Özet Algoritması</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Signature Level</source>
        <comment>signatureLevelLabel</comment>
        <translation>İmza Seviyesi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>PAdES Form</source>
        <comment>padesProfileLabel</comment>
        <translation>PAdES Biçimi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Adobe form (adbe.pkcs7.detached)</source>
        <comment>padesProfileAdbe</comment>
        <translation>Adobe biçimi (adbe.pkcs7.detached)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>ETSI baseline (ETSI.CAdES.detached)</source>
        <comment>padesProfileBaseline</comment>
        <translation>ETSI temel profil (ETSI.CAdES.detached)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>TIMESTAMP SERVER (TSA)</source>
        <comment>settingsTsa</comment>
        <translation>ZAMAN DAMGASI SUNUCUSU (TSA)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Required for signature levels T, LT, LTA. Select a Turkish CA TSA endpoint:</source>
        <comment>settingsTsaRequiredHint</comment>
        <translation>T, LT, LTA imza seviyeleri için gereklidir. Bir Türk CA TSA uç noktası seçin:</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>TSA URL</source>
        <comment>tsaUrlLabel</comment>
        <translation>TSA URL</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>https://tsa.example.com/timestamp</source>
        <comment>tsaUrlHint</comment>
        <translation>https://tsa.örnek.com/timestamp</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>TSA AUTHENTICATION (OPTIONAL)</source>
        <comment>settingsTsaAuth</comment>
        <translation>TSA KİMLİK DOĞRULAMASI (İSTEĞE BAĞLI)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Used as HTTP Basic Auth when contacting the TSA.</source>
        <comment>settingsTsaCredsHint</comment>
        <translation>Zaman damgası sunucusuna bağlanırken HTTP Basic Auth olarak kullanılır.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Stored in the system keyring</source>
        <comment>credentialsStoredKeyring</comment>
        <translation>Sistem anahtar zincirinde saklanır</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Stored obfuscated on this device</source>
        <comment>credentialsStoredObfuscated</comment>
        <translation>Bu cihazda gizlenmiş (şifresiz) olarak saklanır</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Send credentials unencrypted?</source>
        <comment>tsaPlainHttpTitle</comment>
        <translation>Kimlik bilgileri şifrelenmeden gönderilsin mi?</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>%1 is a plain http:// address: the user name and password would travel unencrypted to the timestamp server. Send them to this server anyway?</source>
        <comment>tsaPlainHttpMessage</comment>
        <translation>%1 düz bir http:// adresidir: kullanıcı adı ve parola zaman damgası sunucusuna şifrelenmeden gider. Yine de bu sunucuya gönderilsin mi?</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Send anyway</source>
        <comment>tsaPlainHttpAllow</comment>
        <translation>Yine de gönder</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Don&apos;t send</source>
        <comment>tsaPlainHttpDeny</comment>
        <translation>Gönderme</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Username</source>
        <comment>usernameLabel</comment>
        <translation>Kullanıcı Adı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>TSA account username</source>
        <comment>tsaUsernameHint</comment>
        <translation>TSA hesabı kullanıcı adı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Password</source>
        <comment>passwordLabel</comment>
        <translation>Şifre</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>TSA account password</source>
        <comment>tsaPasswordHint</comment>
        <translation>TSA hesabı şifresi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No authentication</source>
        <comment>tsaAuthNone</comment>
        <translation>Kimlik doğrulamasız</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>HTTP Basic</source>
        <comment>tsaAuthBasic</comment>
        <translation>HTTP Basic kimlik doğrulaması</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Kamu SM (customer number)</source>
        <comment>tsaAuthKamusm</comment>
        <translation>Kamu SM (müşteri numarası)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Kamu SM: the user name is your customer number. The password is not sent; each request carries a proof made with it.</source>
        <comment>tsaKamusmHint</comment>
        <translation>Kamu SM: kullanıcı adı müşteri numaranızdır. Parola gönderilmez; her istek onunla üretilmiş bir kanıt taşır.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Remaining credits</source>
        <comment>tsaCreditsButton</comment>
        <translation>Kalan kontör</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Asking the timestamp server…</source>
        <comment>tsaCreditsChecking</comment>
        <translation>Zaman damgası sunucusuna soruluyor…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Remaining timestamps: %1</source>
        <comment>tsaCreditsResult</comment>
        <translation>Kalan zaman damgası: %1</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Show password</source>
        <comment>showPassword</comment>
        <translation>Şifreyi göster</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Hide password</source>
        <comment>hidePassword</comment>
        <translation>Şifreyi gizle</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Clear credentials</source>
        <comment>clearCredentials</comment>
        <translation>Bilgileri temizle</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>BROWSER BRIDGE (NATIVE MESSAGING)</source>
        <comment>settingsBrowserBridge</comment>
        <translation>TARAYICI KÖPRÜSÜ (NATIVE MESSAGING)</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Web pages reach Korvessa through a local HTTP bridge on this computer. The Korvessa browser extension&apos;s native-messaging channel answers status and token listing requests.</source>
        <comment>settingsBrowserBridgeHint</comment>
        <translation>Web sayfaları Korvessa&apos;ya bu bilgisayardaki yerel bir HTTP köprüsü üzerinden ulaşır. Korvessa tarayıcı uzantısının native messaging kanalı durum ve token listeleme isteklerini yanıtlar.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Allowed extension IDs</source>
        <comment>extensionIdsLabel</comment>
        <translation>İzin verilen uzantı ID&apos;leri</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>comma-separated Chrome/Edge extension IDs</source>
        <comment>extensionIdsHint</comment>
        <translation>virgülle ayrılmış Chrome/Edge uzantı ID&apos;leri</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Install / Update</source>
        <comment>settingsInstallUpdate</comment>
        <translation>Kur / Güncelle</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Check browser extensions</source>
        <comment>settingsCheckBrowserExtensions</comment>
        <translation>Tarayıcı eklentilerini denetle</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Scan your installed browsers and see whether the Korvessa extension is present.</source>
        <comment>settingsCheckBrowserExtensionsHint</comment>
        <translation>Yüklü tarayıcılarınızı tarayın ve Korvessa eklentisinin kurulu olup olmadığını görün.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No supported browsers detected.</source>
        <comment>settingsNoBrowsersDetected</comment>
        <translation>Desteklenen tarayıcı bulunamadı.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>SYSTEM TRAY &amp; STARTUP</source>
        <comment>settingsTrayAndStartup</comment>
        <translation>SİSTEM TEPSİSİ VE BAŞLATMA</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Launch at system startup</source>
        <comment>settingsLaunchAtStartup</comment>
        <translation>Sistem başlangıcında çalıştır</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Start Korvessa automatically when you sign in to your computer</source>
        <comment>settingsLaunchAtStartupHint</comment>
        <translation>Bilgisayara giriş yaptığınızda Korvessa&apos;yı otomatik başlatın</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Start minimized to tray</source>
        <comment>settingsStartMinimized</comment>
        <translation>Tepsiye küçültülmüş başlat</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>When launched, hide the window and only show the tray icon</source>
        <comment>settingsStartMinimizedHint</comment>
        <translation>Başlatıldığında pencereyi gizle ve yalnızca tepsi simgesini göster</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Minimize to tray</source>
        <comment>settingsMinimizeToTray</comment>
        <translation>Tepsiye küçült</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Hide the window to the system tray when minimized</source>
        <comment>settingsMinimizeToTrayHint</comment>
        <translation>Küçültüldüğünde pencereyi sistem tepsisine gizle</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Close to tray</source>
        <comment>settingsCloseToTray</comment>
        <translation>Tepsiye kapat</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Keep Korvessa running in the tray when the window is closed</source>
        <comment>settingsCloseToTrayHint</comment>
        <translation>Pencere kapatıldığında Korvessa&apos;yı tepside çalışır durumda tut</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No system tray is available on this desktop, so the tray switches have no effect: closing the window asks to quit and a minimized start leaves a minimized window.</source>
        <comment>settingsTrayUnavailable</comment>
        <translation>Bu masaüstünde sistem tepsisi yok, bu yüzden tepsi anahtarlarının etkisi yoktur: pencereyi kapatmak çıkışı sorar ve simge durumunda başlatma küçültülmüş bir pencere bırakır.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>On Wayland a minimized window cannot be detected, so this switch has no effect there.</source>
        <comment>settingsMinimizeToTrayWayland</comment>
        <translation>Wayland&apos;de pencerenin simge durumuna küçültüldüğü algılanamaz, bu yüzden bu anahtarın orada etkisi yoktur.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>LANGUAGE</source>
        <comment>settingsLanguage</comment>
        <translation>DİL</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Turkish</source>
        <comment>settingsLanguageTurkish</comment>
        <translation>Türkçe</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>English</source>
        <comment>settingsLanguageEnglish</comment>
        <translation>İngilizce</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>ADVANCED</source>
        <comment>settingsAdvanced</comment>
        <translation>GELİŞMİŞ</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Show Diagnostics</source>
        <comment>settingsShowDiagnostics</comment>
        <translation>Tanılamayı Göster</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Trusted Certificates</source>
        <comment>trustStoreTitle</comment>
        <translation>Güvenilen Sertifikalar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>App Update</source>
        <comment>updatesTitle</comment>
        <translation>Uygulama Güncellemesi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Settings saved</source>
        <comment>settingsSaved</comment>
        <translation>Ayarlar kaydedildi</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Diagnostics</source>
        <comment>logsTitle</comment>
        <translation>Tanılama</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>All</source>
        <comment>logsAllLevels</comment>
        <translation>Tümü</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>All Levels</source>
        <comment>logsAllLevelsLabel</comment>
        <translation>Tüm Seviyeler</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Export</source>
        <comment>logsExport</comment>
        <translation>Dışa Aktar</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Open Folder</source>
        <comment>logsOpenFolder</comment>
        <translation>Klasörü Aç</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Delete</source>
        <comment>logsDelete</comment>
        <translation>Sil</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Log files:</source>
        <comment>logsStoragePath</comment>
        <translation>Günlük dosyaları:</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No Log Entries</source>
        <comment>logsNoEntries</comment>
        <translation>Günlük Kaydı Yok</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Logs will appear here as you use the application</source>
        <comment>logsNoEntriesSubtitle</comment>
        <translation>Uygulamayı kullandıkça günlükler burada görünür</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Delete all logs?</source>
        <comment>logsClearConfirmTitle</comment>
        <translation>Tüm günlükleri sil?</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>This permanently deletes saved log files as well.</source>
        <comment>logsClearConfirmBody</comment>
        <translation>Bu işlem kaydedilmiş günlük dosyalarını da kalıcı olarak siler.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Logs exported</source>
        <comment>logsExported</comment>
        <translation>Günlükler dışa aktarıldı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>No certificates downloaded yet.</source>
        <comment>trustStoreEmpty</comment>
        <translation>Henüz indirilmiş sertifika yok.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Local path</source>
        <comment>trustStoreLocalPath</comment>
        <translation>Yerel konum</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Refresh from Server</source>
        <comment>trustStoreRefresh</comment>
        <translation>Sunucudan Yenile</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Refreshing…</source>
        <comment>trustStoreRefreshing</comment>
        <translation>Yenileniyor…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>%1 certificate(s)</source>
        <comment>trustStoreCount</comment>
        <translation>%1 sertifika</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Current version</source>
        <comment>updatesCurrent</comment>
        <translation>Mevcut sürüm</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Latest version</source>
        <comment>updatesLatest</comment>
        <translation>En son sürüm</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Check for Updates</source>
        <comment>updatesCheck</comment>
        <translation>Güncellemeyi Kontrol Et</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Update available</source>
        <comment>updatesAvailable</comment>
        <translation>Yeni sürüm mevcut</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Your app is up to date.</source>
        <comment>updatesUpToDate</comment>
        <translation>Uygulamanız güncel.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>This is a required update</source>
        <comment>updatesForceUpdate</comment>
        <translation>Bu sürüm zorunlu güncellemedir</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Release notes</source>
        <comment>updatesReleaseNotes</comment>
        <translation>Sürüm notları</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Download and Install</source>
        <comment>updatesDownload</comment>
        <translation>İndir ve Kur</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Downloading…</source>
        <comment>updatesDownloading</comment>
        <translation>İndiriliyor…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Installing, the app will restart…</source>
        <comment>updatesInstalling</comment>
        <translation>Kuruluyor, uygulama yeniden başlatılacak…</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>The verified package was opened in your software installer. Finish the update there.</source>
        <comment>updatesHandedOver</comment>
        <translation>Doğrulanmış paket yazılım yükleyicinizde açıldı. Güncellemeyi orada tamamlayın.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Browser extension required</source>
        <comment>browserExtensionDialogTitle</comment>
        <translation>Tarayıcı eklentisi gerekli</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Korvessa needs a small browser extension to respond to signing requests from web pages.</source>
        <comment>browserExtensionDialogSubtitle</comment>
        <translation>Korvessa&apos;nın web sayfalarındaki imza isteklerine yanıt verebilmesi için her tarayıcıya eklenti kurulmalıdır.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>If no store link is available, enable the extension in your browser after install.</source>
        <comment>browserExtensionAutoInstallNote</comment>
        <translation>Mağaza bağlantısı yoksa, kurulumdan sonra eklentiyi tarayıcıda etkinleştirin.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Install</source>
        <comment>browserExtensionInstall</comment>
        <translation>Kur</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Installed</source>
        <comment>browserExtensionStatusInstalled</comment>
        <translation>Yüklü</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Not installed</source>
        <comment>browserExtensionStatusMissing</comment>
        <translation>Bulunamadı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Open Safari Extensions</source>
        <comment>browserExtensionOpenSafariSettings</comment>
        <translation>Safari ayarlarını aç</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Skip for now</source>
        <comment>browserExtensionSkip</comment>
        <translation>Şimdilik kapat</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Don&apos;t ask again</source>
        <comment>browserExtensionDontAskAgain</comment>
        <translation>Bir daha sorma</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>2 tries left</source>
        <comment>pinTriesLow</comment>
        <translation>2 deneme hakkı kaldı</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Last try: a wrong PIN locks the card.</source>
        <comment>pinFinalTry</comment>
        <translation>Son deneme: yanlış bir PIN kartı kilitler.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>The PIN is locked; unblock it with your PUK in the card&apos;s own tool.</source>
        <comment>pinLockedMessage</comment>
        <translation>PIN kilitli; kartın kendi aracında PUK kodunuzla kilidi açın.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Show PIN</source>
        <comment>showPin</comment>
        <translation>PIN&apos;i göster</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Hide PIN</source>
        <comment>hidePin</comment>
        <translation>PIN&apos;i gizle</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Show details</source>
        <comment>showDetails</comment>
        <translation>Ayrıntıları göster</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Hide details</source>
        <comment>hideDetails</comment>
        <translation>Ayrıntıları gizle</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>or drop a file here</source>
        <comment>dropFileHint</comment>
        <translation>ya da dosyayı buraya bırakın</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Allow this website?</source>
        <comment>consentTitle</comment>
        <translation>Bu web sitesine izin verilsin mi?</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>%1 wants to use your signature card</source>
        <comment>consentMessage</comment>
        <translation>%1 imza kartınızı kullanmak istiyor</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Allow only sites you trust: an allowed site can ask you to sign documents with your card.</source>
        <comment>consentHint</comment>
        <translation>Yalnızca güvendiğiniz sitelere izin verin: izin verilen bir site, kartınızla belge imzalamanızı isteyebilir.</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Allow</source>
        <comment>consentAllow</comment>
        <translation>İzin ver</translation>
    </message>
    <message>
        <location filename="../src/ui/strings/app_strings_table.cpp"/>
        <source>Deny</source>
        <comment>consentDeny</comment>
        <translation>Reddet</translation>
    </message>
</context>
</TS>
