// korvessa-manifest-sign: signs and checks the JSON manifests that the
// application's server publishes (trusted certificates, updates).
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/net/manifest_signature.h"

namespace {

using korvessa::net::ManifestKeys;
using korvessa::net::ManifestSignature;
using Json = nlohmann::ordered_json;

// Command-line tool that signs manifests, prints the public key for a private key, or checks a
// manifest's signatures. `parse` turns the arguments into `Options`, `run` reads the manifest from
// a file or standard input and hands it to `ManifestSignature`, and `main` maps the outcome to an
// exit status: 0 on success, 1 when verification fails, 2 for usage errors and any thrown error.
constexpr const char* kUsage =
    "usage:\n"
    "  korvessa-manifest-sign sign --key PRIVATE.pem [--hmac-key HEX] [--in FILE] [--out FILE]\n"
    "      adds \"signatureEd25519\" and the HMAC \"signature\" to the manifest\n"
    "  korvessa-manifest-sign public-key --key PRIVATE.pem\n"
    "      prints the value of the build setting KORVESSA_MANIFEST_PUBLIC_KEY\n"
    "  korvessa-manifest-sign verify --public-key BASE64 [--hmac-key HEX] [--in FILE]\n"
    "      exit status 0 when both signatures hold, 1 otherwise\n"
    "The manifest is read from standard input and written to standard output\n"
    "unless --in and --out name files. The HMAC key defaults to the one this\n"
    "program was built with.\n";

// Unset optionals mean the flag was not given; the HMAC key alone has a default, the build-time
// key.
struct Options {
    std::string command;
    std::optional<std::string> key;
    std::optional<std::string> publicKey;
    std::string hmacKey = korvessa::build::kResponseHmacKey;
    std::optional<std::string> in;
    std::optional<std::string> out;
};

// Every flag must be followed by a value, and a repeated flag keeps its last value. For example,
// with the arguments `sign --key a.pem --in`, the loop reaches `--in` at i=4, finds 5 >= argc, and
// returns nullopt. The command name is not checked here; `run` rejects unknown ones.
std::optional<Options> parse(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options o;
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (arg == "--key") o.key = value;
        else if (arg == "--public-key") o.publicKey = value;
        else if (arg == "--hmac-key") o.hmacKey = value;
        else if (arg == "--in") o.in = value;
        else if (arg == "--out") o.out = value;
        else return std::nullopt;
    }
    return o;
}

// Uses istreambuf_iterator, so whitespace is kept and the whole stream is read to its end.
std::string readAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return readAll(in);
}

std::string readInput(const Options& o) { return o.in ? readFile(*o.in) : readAll(std::cin); }

// With exceptions disabled, a syntax error yields a discarded value instead of throwing. Arrays
// and scalars are rejected as well. `ordered_json` keeps keys in input order in the output.
Json parseManifest(const std::string& text) {
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw std::runtime_error("the manifest is not a JSON object");
    return document;
}

int run(const Options& o) {
    if (o.command == "sign") {
        if (!o.key) throw std::runtime_error("sign needs --key");
        Json document = parseManifest(readInput(o));
        ManifestSignature::sign(document, readFile(*o.key), o.hmacKey);
        // Two-space indentation plus a trailing newline.
        const std::string text = document.dump(2) + "\n";
        if (o.out) {
            // The file is opened only after parsing and signing succeed, so an earlier error
            // leaves an existing output file untouched.
            std::ofstream out(*o.out, std::ios::binary | std::ios::trunc);
            // A failed open also leaves the stream failed, so it is reported here too.
            if (!(out << text)) throw std::runtime_error("cannot write " + *o.out);
        } else {
            std::cout << text;
        }
        return 0;
    }
    if (o.command == "public-key") {
        if (!o.key) throw std::runtime_error("public-key needs --key");
        std::cout << ManifestSignature::publicKeyBase64(readFile(*o.key)) << "\n";
        return 0;
    }
    if (o.command == "verify") {
        if (!o.publicKey) throw std::runtime_error("verify needs --public-key");
        // The key is checked before the manifest is read, so a bad key fails without consuming
        // standard input.
        const auto raw = korvessa::base64Decode(*o.publicKey);
        if (!raw || raw->size() != ManifestSignature::kPublicKeyBytes)
            throw std::runtime_error("--public-key is not the Base64 of 32 bytes");
        const bool ok = ManifestSignature::verify(parseManifest(readInput(o)), ManifestKeys{o.hmacKey, *raw});
        std::cout << (ok ? "valid" : "invalid") << "\n";
        return ok ? 0 : 1;
    }
    // `invalid_argument` is used so that `main` prints the usage text for this case.
    throw std::invalid_argument("unknown command");
}

}  // namespace

// Both catch branches exit with 2, but only `invalid_argument` also prints the usage text.
int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        return run(*options);
    } catch (const std::invalid_argument& e) {
        std::cerr << "korvessa-manifest-sign: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "korvessa-manifest-sign: " << e.what() << "\n";
        return 2;
    }
}
