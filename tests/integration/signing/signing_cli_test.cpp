// `korvessa-cli sign` end to end: a SoftHSM2 token signs, a local RFC 3161
// authority (`openssl ts -reply` behind a loopback server) timestamps, and
// the independent validators judge what was written:
//   CAdES  openssl cms -verify against the token's CA; the timestamp token
//          with openssl ts -verify over the digest of the signature value
//   PAdES  qpdf --check and pdfsig with the CA in an NSS database
//   XAdES  xmlsec1 --verify with the CA and the XAdES Id attribute
// The tool runs as a user would, in a private HOME with no saved settings.

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "support/loopback_servers.h"
#include "support/softhsm_fixture.h"
#include "support/minimal_pdf.h"
#include "support/openssl_test_pki.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::SoftHsm;

using CmsPtr = CHandle<CMS_ContentInfo, CMS_ContentInfo_free>;

// Wraps the text in single quotes for the shell and turns each embedded single quote into '\''
// (close, escaped quote, reopen), so the shell passes the text through unchanged; for example it's
// becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
std::string quote(const fs::path& p) { return quote(p.string()); }

// The result of one shell command: status is its exit code, or -1 when it did not exit normally
// (for example when killed by a signal); out and err are its captured stdout and stderr.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the command through the shell with stdout and stderr redirected into out.log and err.log in
// logDir, then reads both back. Each run overwrites the same two files, and the command is passed
// to the shell as written, so callers must quote its arguments.
ToolRun run(const std::string& command, const fs::path& logDir) {
    const fs::path out = logDir / "out.log", err = logDir / "err.log";
    const int raw = std::system((command + " >" + quote(out) + " 2>" + quote(err)).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFileText(out), readFileText(err)};
}

// True only when CI is set to exactly "true". Missing tools then fail the test instead of skipping
// it.
bool onCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The names of the entries directly in dir, without recursion. The tests use it to prove that
// signing added exactly one file or none.
std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The signature value and the signature timestamp token (empty when there
// is none) of the first SignerInfo.
struct SignerParts {
    Bytes signature;
    // Holds the DER of the whole SEQUENCE taken from the attribute value.
    Bytes timestampToken;
};

// Parses the DER as a CMS ContentInfo and throws if it does not parse. It then reads the first
// SignerInfo's signature octets and, if present, its unsigned timestamp attribute.
SignerParts signerParts(ByteView cmsDer) {
    const unsigned char* p = cmsDer.data();
    // d2i advances p past what it consumed. The size is narrowed to long because that is the
    // length type OpenSSL takes.
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cmsDer.size())));
    if (!cms) throw std::runtime_error("not a CMS ContentInfo");
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    SignerParts parts{Bytes(sig->data, sig->data + sig->length), {}};
    // RFC 3161 Appendix A: id-aa-timeStampToken, its value the token itself.
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    // The lookup returns a negative index when the attribute is absent, and the token then stays
    // empty. Passing -1 as the last position searches from the first attribute.
    if (at >= 0) {
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
        // The attribute's first value must be a SEQUENCE. Its stored bytes are the encoded
        // TimeStampToken, which is what the validators are given.
        if (value == nullptr || value->type != V_ASN1_SEQUENCE)
            throw std::runtime_error("malformed timestamp attribute");
        const ASN1_STRING* seq = value->value.sequence;
        parts.timestampToken.assign(seq->data, seq->data + seq->length);
    }
    return parts;
}

// The CMS in the /Contents gap of the last signature's /ByteRange.
Bytes cmsOfPdf(const std::string& pdf) {
    // rfind picks the last /ByteRange, so with several signatures the newest one is examined.
    const auto at = pdf.rfind("/ByteRange [");
    if (at == std::string::npos) throw std::runtime_error("no /ByteRange");
    std::size_t range[4];
    // The 12 skips the characters of "/ByteRange [" so that parsing starts at the first number.
    const char* cursor = pdf.c_str() + at + 12;
    // Reads the four integers offset1 length1 offset2 length2. strtoull skips the spaces between
    // them, and each end pointer becomes the next start.
    for (auto& v : range) {
        char* end = nullptr;
        v = std::strtoull(cursor, &end, 10);
        cursor = end;
    }
    // The gap runs from the end of the first range (range[1]) to the start of the second
    // (range[2]) and holds <hex>. The +1 and -2 drop the angle brackets: with [0 100 200 50] this
    // reads 98 characters starting at offset 101.
    const std::string hex = pdf.substr(range[1] + 1, range[2] - range[1] - 2);
    // Hex that does not decode gives empty bytes, which signerParts then rejects as not CMS.
    return fromHex(hex).value_or(Bytes{});
}

struct Case {
    const char* name;
    const char* format;
    const char* certificate;  // 01 RSA-2048, 02 EC P-256
    const char* level;
    const char* hash;
    // When set, the test adds --tsa-user and supplies the password only through the environment,
    // then checks the Basic authorization header the authority received.
    const char* tsaUser = nullptr;  // with KORVESSA_TSA_PASSWORD
    // The PDF as qpdf --object-streams=generate writes it: the catalog and
    // the page tree only inside an object stream.
    bool objectStreams = false;
};
// Lets gtest print a parameter by its case name instead of a byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SigningCli : public ::testing::Test {
protected:
    void SetUp() override {
        KORVESSA_REQUIRE_SOFTHSM();
        for (const auto& [tool, package] :
             {std::pair{"openssl", "openssl"}, std::pair{"qpdf", "qpdf"}, std::pair{"pdfsig", "poppler-utils"},
              std::pair{"certutil", "libnss3-tools"}, std::pair{"xmlsec1", "xmlsec1"}}) {
            // command -v exits 0 only when the tool is found on PATH.
            if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0) continue;
            if (onCi()) FAIL() << tool << " is not installed (Debian package " << package << ")";
            // Skipping inside SetUp skips the test body. Outside CI a missing tool is a skip, not
            // a failure.
            GTEST_SKIP() << tool << " is not installed; install the Debian package " << package;
        }
        // These must exist before the first cli call, because cli points HOME at the first of
        // them.
        fs::create_directories(home());
        fs::create_directories(docs());
        fs::create_directories(logs());

        // The token id is learned from the CLI's own JSON listing. If several tokens carry the
        // main label, the last one listed wins.
        const ToolRun tokens = cli("tokens --json");
        ASSERT_EQ(tokens.status, 0) << tokens.err;
        for (const auto& t : nlohmann::json::parse(tokens.out))
            if (t.at("label") == SoftHsm::kMainToken) m_tokenId = t.at("id");
        ASSERT_FALSE(m_tokenId.empty()) << tokens.out;
    }

    fs::path home() const { return m_dir.path() / "home"; }
    fs::path docs() const { return m_dir.path() / "docs"; }
    fs::path logs() const { return m_dir.path() / "logs"; }

    // korvessa-cli with the SoftHSM2 module; SOFTHSM2_CONF is inherited from
    // the fixture. Nothing of the caller's HOME or TSA password leaks in.
    ToolRun cli(const std::string& arguments, const std::string& pin = SoftHsm::kPin,
                const std::string& extraEnv = "") {
        // env -u drops any inherited TSA password, and HOME and both XDG roots are pointed into
        // the temporary directory. extraEnv sits before the program path so that env treats it as
        // variable assignments, and --module is appended after the caller's arguments.
        const std::string command = "env -u KORVESSA_TSA_PASSWORD HOME=" + quote(home()) + " XDG_CONFIG_HOME=" +
                                    quote(home() / ".config") + " XDG_DATA_HOME=" + quote(home() / ".local/share") +
                                    " KORVESSA_PIN=" + quote(pin) + " " + extraEnv + " " +
                                    quote(std::string(KORVESSA_CLI)) + " " + arguments + " --module " +
                                    quote(std::string(SoftHsm::kModule));
        return run(command, logs());
    }

    ToolRun sign(const fs::path& document, const std::string& options, const std::string& pin = SoftHsm::kPin,
                 const std::string& extraEnv = "") {
        return cli("sign " + quote(document) + " --token " + m_tokenId + " " + options, pin, extraEnv);
    }

    ToolRun tool(const std::string& command) { return run(command, logs()); }

    fs::path caPem() const { return SoftHsm::dir() / "ca.pem"; }

    // Built on first use and reused for the rest of the test: an empty-password NSS database
    // holding the token's CA, trusted for SSL, e-mail and code signing (CT,C,C), for pdfsig to
    // chain to.
    fs::path nssDatabase() {
        const fs::path nss = m_dir.path() / "nss";
        if (fs::exists(nss)) return nss;
        fs::create_directory(nss);
        for (const std::string& step : {"certutil -N -d sql:" + quote(nss) + " --empty-password",
                                        "certutil -A -d sql:" + quote(nss) + " -n ca -t CT,C,C -i " + quote(caPem())}) {
            const ToolRun r = tool(step);
            if (r.status != 0) throw std::runtime_error(step + " failed: " + r.err);
        }
        return nss;
    }

    // The timestamp token answers the authority's own request for the
    // digest of the signature value under the signature's hash algorithm.
    void expectSignatureTimestamp(const SignerParts& parts, HashAlgorithm hash) {
        // An ASSERT inside this helper returns only from the helper, not from the calling test.
        ASSERT_FALSE(parts.timestampToken.empty()) << "no signature timestamp";
        // The expected imprint is the chosen hash of the raw signature value bytes.
        EXPECT_TRUE(test::opensslVerifiesToken(parts.timestampToken, crypto::computeHash(parts.signature, hash)));
    }

    test::TempDir m_dir;
    std::string m_tokenId;
};

// Any name other than sha512 or sha384 maps to SHA-256.
HashAlgorithm hashOf(const std::string& text) {
    return text == "sha512" ? HashAlgorithm::sha512 : text == "sha384" ? HashAlgorithm::sha384 : HashAlgorithm::sha256;
}

class SigningCliFormats : public SigningCli, public ::testing::WithParamInterface<Case> {};

TEST_P(SigningCliFormats, ValidatorsAcceptTheOutput) {
    const Case& c = GetParam();
    // Every level other than "B" is expected to carry a signature timestamp.
    const bool timestamped = std::string(c.level) != "B";
    const std::string format = c.format;
    const fs::path document = docs() / (format == "xades" ? "invoice.xml" : "report.pdf");
    // Non-ASCII text and an entity in the XML exercise the encoding handling.
    std::string original = format == "xades" ? "<invoice total=\"12.50\">Çay &amp; şeker</invoice>\n"
                                             : test::onePagePdf();
    writeFileText(document, original, 0644);
    // The document is rewritten through qpdf, and original is replaced by that output. The
    // unchanged-input check below then compares against the rewritten bytes, and the ObjStm search
    // confirms that object streams were really produced.
    if (c.objectStreams) {
        const fs::path raw = m_dir.path() / "raw.pdf";
        writeFileText(raw, original);
        const ToolRun q = tool("qpdf --object-streams=generate " + quote(raw) + " " + quote(document));
        ASSERT_EQ(q.status, 0) << q.out << q.err;
        original = readFileText(document);
        ASSERT_NE(original.find("/Type /ObjStm"), std::string::npos);
    }

    test::LocalTsa tsa(test::TsaBehaviour::grant);
    std::string options = std::string("--format ") + c.format + " --cert " + c.certificate + " --level " + c.level +
                          " --hash " + c.hash + " --tsa " + quote(tsa.url());
    std::string env;
    if (c.tsaUser) {
        options += std::string(" --tsa-user ") + c.tsaUser;
        // The password goes only into the environment, never onto the command line.
        env = "KORVESSA_TSA_PASSWORD=s3cret";
    }
    const ToolRun signed_ = sign(document, options, SoftHsm::kPin, env);
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    // The first line of stdout names the file that was written.
    const fs::path output = signed_.out.substr(0, signed_.out.find('\n'));
    ASSERT_TRUE(fs::exists(output)) << signed_.out;
    EXPECT_EQ(output.parent_path(), docs());
    EXPECT_EQ(readFileText(document), original);
    // Exactly the input and the one output are in the folder, so no temporary or extra file is
    // left behind.
    EXPECT_EQ(filesIn(docs()), (std::set<std::string>{document.filename().string(), output.filename().string()}));

    // XAdES is never timestamped; the others ask exactly once at T.
    const auto requests = tsa.requests();
    EXPECT_EQ(requests.size(), timestamped && format != "xades" ? 1u : 0u);
    if (c.tsaUser && !requests.empty()) {
        ASSERT_TRUE(requests[0].authorization);
        // Basic credentials are the Base64 of user:password, here built with the same password the
        // environment carried.
        EXPECT_EQ(*requests[0].authorization, "Basic " + base64Encode(asBytes(std::string(c.tsaUser) + ":s3cret")));
    }

    if (format == "cades") {
        EXPECT_EQ(output, fs::path(document.string() + ".p7s"));
        const ToolRun verify = tool("openssl cms -verify -binary -inform DER -in " + quote(output) + " -content " +
                                    quote(document) + " -CAfile " + quote(caPem()) + " -out /dev/null");
        EXPECT_EQ(verify.status, 0) << verify.err;
        const SignerParts parts = signerParts(readFileBytes(output));
        if (timestamped) expectSignatureTimestamp(parts, hashOf(c.hash));
        else EXPECT_TRUE(parts.timestampToken.empty());
    } else if (format == "pades") {
        EXPECT_EQ(output.extension(), ".pdf");
        const ToolRun check = tool("qpdf --check " + quote(output));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        // qpdf can exit 0 while printing warnings, so any WARNING also counts as a failure.
        EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
        const ToolRun sig = tool("pdfsig -nssdir sql:" + quote(nssDatabase()) + " " + quote(output));
        EXPECT_EQ(sig.status, 0) << sig.out << sig.err;
        for (const char* expected : {"Signature Validation: Signature is Valid.",
                                     "Certificate Validation: Certificate is Trusted.", "Total document signed"})
            EXPECT_NE(sig.out.find(expected), std::string::npos) << "missing \"" << expected << "\" in\n" << sig.out;
        // The CMS is taken from the last signature's /Contents gap, the same bytes pdfsig checked.
        const SignerParts parts = signerParts(cmsOfPdf(readFileText(output)));
        if (timestamped) expectSignatureTimestamp(parts, hashOf(c.hash));
        else EXPECT_TRUE(parts.timestampToken.empty());
    } else {
        EXPECT_EQ(output.extension(), ".xml");
        const ToolRun verify =
            tool("xmlsec1 --verify --trusted-pem " + quote(caPem()) +
                 " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " + quote(output));
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        // Even at level T the XAdES output must carry no SignatureTimeStamp, matching the zero
        // requests checked above.
        EXPECT_EQ(readFileText(output).find("SignatureTimeStamp"), std::string::npos);
    }
}

// Test names come from Case::name; the last case also sets objectStreams, which needs an explicit
// nullptr tsaUser before it.
INSTANTIATE_TEST_SUITE_P(
    Formats, SigningCliFormats,
    ::testing::Values(Case{"CadesRsaB", "cades", "01", "B", "sha256"}, Case{"CadesEcB", "cades", "02", "B", "sha384"},
                      Case{"CadesRsaT", "cades", "01", "T", "sha256", "alice"},
                      Case{"CadesEcT", "cades", "02", "T", "sha512"}, Case{"PadesRsaB", "pades", "01", "B", "sha256"},
                      Case{"PadesEcB", "pades", "02", "B", "sha256"}, Case{"PadesRsaT", "pades", "01", "T", "sha384"},
                      Case{"PadesEcT", "pades", "02", "T", "sha256"}, Case{"XadesRsaB", "xades", "01", "B", "sha256"},
                      Case{"XadesEcB", "xades", "02", "B", "sha512"},
                      Case{"PadesObjectStreamsEcT", "pades", "02", "T", "sha256", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A wrong PIN and a level that needs a timestamp without a server both end
// with the tool's error line and exit status, and nothing new in the folder.
TEST_F(SigningCli, Failures_ReportedAndNothingWritten) {
    const fs::path document = docs() / "report.pdf";
    writeFileText(document, test::onePagePdf(), 0644);
    const std::string missingTsa =
        "korvessa-cli: Level T needs a timestamp server: use --tsa URL, or korvessa-cli config set timestampServerUrl "
        "URL";
    const std::string wrongPin = "korvessa-cli: Incorrect PIN (CKR_PIN_INCORRECT)";
    const struct {
        const char* name;
        std::string options;
        std::string pin;
        std::string expected;
    } cases[] = {
        {"cades, wrong PIN", "--format cades --cert 01", "0000", wrongPin},
        {"pades, wrong PIN", "--format pades --cert 02", "0000", wrongPin},
        {"xades, wrong PIN", "--format xades --cert 01", "0000", wrongPin},
        {"xades T, authority unreachable", "--format xades --cert 01 --level T --tsa http://127.0.0.1:9/tsr",
         SoftHsm::kPin, "korvessa-cli: TSA request failed"},
        {"cades T, no TSA", "--format cades --cert 01 --level T", SoftHsm::kPin, missingTsa},
        {"pades T, no TSA", "--format pades --cert 02 --level T", SoftHsm::kPin, missingTsa},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = sign(document, c.options, c.pin);
        // Every failure here must end with exit status 3.
        EXPECT_EQ(r.status, 3);
        // rfind with position 0 is a prefix test, so stderr must begin with the expected line.
        EXPECT_EQ(r.err.rfind(c.expected, 0), 0u) << r.err;
        // Checked after each case, so no earlier attempt may leave a file behind either.
        EXPECT_EQ(filesIn(docs()), std::set<std::string>{"report.pdf"});
    }
}

// Whatever can be checked is checked before the token is asked for a login:
// the spy in front of SoftHSM2 logs every call the tool makes.
TEST_F(SigningCli, PreflightRefusalsReachNoLogin) {
    // Empty when the spy module was not found; nothing can be counted then.
    const std::string spy = KORVESSA_PKCS11_SPY;
    if (spy.empty()) {
        if (onCi()) FAIL() << "OpenSC's pkcs11-spy.so is not installed (Debian package opensc)";
        GTEST_SKIP() << "OpenSC's pkcs11-spy.so not found: cannot count C_Login calls";
    }
    const fs::path pdf = docs() / "report.pdf";
    writeFileText(pdf, test::onePagePdf(), 0644);
    const fs::path text = docs() / "notes.txt";
    writeFileText(text, "not a PDF", 0644);
    const fs::path taken = docs() / "taken.p7s";
    writeFileText(taken, "old", 0644);
    const fs::path fifo = docs() / "pipe";
    // A FIFO that no one writes to; the tool must refuse it up front, because reading it would
    // block. timeout 20 below turns a hang into a failed status.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path log = logs() / "spy.log";
    const struct {
        const char* name;
        std::string arguments;
        int status;
    } cases[] = {
        {"a folder", "sign " + quote(docs()) + " --format cades", 3},
        {"a FIFO", "sign " + quote(fifo) + " --format cades", 3},
        {"verify on a FIFO", "verify " + quote(fifo), 3},
        {"not a PDF", "sign " + quote(text) + " --format pades", 3},
        {"existing output", "sign " + quote(pdf) + " --format cades --output " + quote(taken), 3},
        {"ftp timestamp URL", "sign " + quote(pdf) + " --format cades --tsa ftp://tsa.example/", 3},
        {"missing output folder", "sign " + quote(pdf) + " --format cades --output /nonexistent/x.p7s", 3},
        // The control: a signature that goes ahead logs in once.
        {"signed", "sign " + quote(pdf) + " --format cades --token " + m_tokenId + " --output " +
                       quote(docs() / "out.p7s"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the log means each case counts only its own PKCS#11 calls.
        fs::remove(log);
        // Built by hand rather than through cli, because --module must name the spy. PKCS11SPY
        // tells the spy which real module to forward to, and PKCS11SPY_OUTPUT tells it where to
        // log.
        const ToolRun r = run("env -u KORVESSA_TSA_PASSWORD HOME=" + quote(home()) + " XDG_CONFIG_HOME=" +
                                  quote(home() / ".config") + " KORVESSA_PIN=" + SoftHsm::kPin +
                                  " PKCS11SPY=" + quote(std::string(SoftHsm::kModule)) + " PKCS11SPY_OUTPUT=" +
                                  quote(log) + " timeout 20 " + quote(std::string(KORVESSA_CLI)) + " " + c.arguments +
                                  " --module " + quote(spy),
                              logs());
        EXPECT_EQ(r.status, c.status) << r.err;
        // A run that never loaded the module leaves no log, which counts as zero logins.
        const std::string calls = fs::exists(log) ? readFileText(log) : "";
        // The spy writes one "<n>: C_Login" line per call.
        std::size_t logins = 0;
        std::istringstream lines(calls);
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 9 && line.compare(line.size() - 9, 9, ": C_Login") == 0) ++logins;
        // The refusals must log in zero times, and the control case exactly once.
        EXPECT_EQ(logins, c.status == 0 ? 1u : 0u) << r.err;
    }
}

}  // namespace
}  // namespace korvessa
