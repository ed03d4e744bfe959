// Prepares one PDF for signing the way a signature would, for timing and
// memory measurements: pades_prepare INPUT OUTPUT [sha256|sha384|sha512]
// prints the digest in hex, the /Contents offset and its length.
#include <cstdio>
#include <exception>
#include <string>

#include "core/pdf/pades_helper.h"

int main(int argc, char** argv) {
    using korvessa::HashAlgorithm;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT [sha256|sha384|sha512]\n", argv[0]);
        return 2;
    }
    const std::string name = argc == 4 ? argv[3] : "sha256";
    const HashAlgorithm algorithm = name == "sha512"   ? HashAlgorithm::sha512
                                    : name == "sha384" ? HashAlgorithm::sha384
                                                       : HashAlgorithm::sha256;
    try {
        const auto r = korvessa::crypto::PadesHelper::prepareForSigning(algorithm, argv[1], argv[2], std::nullopt,
                                                                        korvessa::now());
        std::printf("%s %llu %llu\n", korvessa::toHex(r.digest).c_str(),
                    static_cast<unsigned long long>(r.contentsOffset),
                    static_cast<unsigned long long>(r.contentsLength));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
