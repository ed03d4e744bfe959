/*
 * Two builders return fixed values for the trust-store and update tests, and each call builds a
 * new object. sampleTrustedList gives three certificates, with ids 1 to 3 and files ca-1.crt to
 * ca-3.crt, and they differ in which optional fields are filled. sampleUpdate gives an offer that
 * is available and required, has a size, a digest of the right length, and notes that mix plain
 * text with markup.
 */
#pragma once

// Scripted trust-store and update services for the pages' tests and
// screenshots: fixed answers, no network.

#include <vector>

#include "app/trust_store_notifier.h"
#include "app/update_notifier.h"

namespace korvessa::test {

inline std::vector<TrustedCertificate> sampleTrustedList() {
    std::vector<TrustedCertificate> list;
    const char* names[] = {"Kamu SM Kök Sertifika Hizmet Sağlayıcısı - S1", "Velmora Test Root CA", "E-Tuğra Global Root CA"};
    const char* fps[] = {"3f9a1c7e5b2d8046a1e9c3b7d5f20486e1a3c5b7d9f0214365879abcdef01234",
                         "a975346b1347bb090f67bf0657e12e8737d4314aa0a21b1d94f6f96073515e92",
                         "f9b53bfa9869e12777dabf339d55358c65176d5e051e30a6e4f30c28168beb00"};
    for (int i = 0; i < 3; ++i) {
        TrustedCertificate c;
        c.id = i + 1;
        c.name = names[i];
        c.fileName = "ca-" + std::to_string(i + 1) + ".crt";
        c.fingerprint = fps[i];
        // The second certificate (i == 1) gets no subject and the third (i == 2) gets no expiry,
        // so the list covers both missing-field cases on a page.
        if (i != 1) c.subject = std::string("CN=") + names[i] + ", O=Example, C=TR";
        if (i != 2) c.notAfter = parseIsoDateTime("2036-03-01T00:00:00Z");
        list.push_back(c);
    }
    return list;
}

inline UpdateInfo sampleUpdate() {
    UpdateInfo info;
    info.available = true;
    info.latest = "0.2.0";
    // 2097152 bytes is 2048 KB, the total that the updates page's progress text shows.
    info.size = 2097152;
    // A digest string of the expected length: 64 hex characters.
    info.sha256 = std::string(64, 'a');
    info.releaseNotes = "• Güvenilen sertifika listesi artık imzalı bir bildirimle güncelleniyor.\n• <b>HTML</b> is shown as text.";
    // A required offer, which makes the updates page show its "required update" pill.
    info.forceUpdate = true;
    return info;
}

}  // namespace korvessa::test
