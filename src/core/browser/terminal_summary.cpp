/*
 * Turns token records into the JSON objects browsers see. terminalObject settles a display name
 * and builds the object. terminalList maps each token in the order it is given. A null provider,
 * or a card that is not present, skips the certificate lookup.
 */
#include "core/browser/terminal_summary.h"

#include "core/base/bytes.h"

namespace korvessa {

OrderedJson terminalObject(const TokenInfo& token, CertificateProvider* certificates) {
    // Both tokenPresent and tokenReady count as a card being present; any other state lists the
    // terminal without asking for certificates.
    const bool present = token.state == TokenSlotState::tokenPresent || token.state == TokenSlotState::tokenReady;
    std::string name(trim(token.label));
    // Only the trimmed label is tested, so if manufacturer and model are both empty the name
    // becomes a single space.
    if (name.empty()) name = token.manufacturer + " " + token.model;
    if (certificates != nullptr && present) {
        try {
            // A result that is not a success, like a thrown exception, leaves the earlier name in
            // place.
            const auto certs = certificates->getCertificates(token.id);
            if (certs.isSuccess()) {
                for (const auto& c : certs.value()) {
                    const std::string cn(trim(c.subjectCN()));
                    if (!cn.empty()) {
                        name = cn;
                        break;
                    }
                }
            }
        } catch (const std::exception&) {
            // The terminal is listed under the name it had.
        }
    }
    OrderedJson t;
    t["index"] = token.slotIndex;
    t["name"] = name;
    t["cardPresent"] = present;
    // The fields are joined as they stand, so an empty serial number gives "(S/N )".
    t["terminalInfo"] = token.manufacturer + " " + token.model + " (S/N " + token.serialNumber + ")";
    return t;
}

OrderedJson terminalList(const std::vector<TokenInfo>& tokens, CertificateProvider* certificates) {
    OrderedJson list = OrderedJson::array();
    for (const auto& t : tokens) list.push_back(terminalObject(t, certificates));
    return list;
}

}  // namespace korvessa
