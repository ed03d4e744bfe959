// Independent validators accept the PDFs that PadesHelper prepares and fills:
// `qpdf --check` reads the update's cross-reference section and objects, and
// `pdfsig` verifies the signature over the byte ranges against a test CA in
// an NSS database. The CMS is made from the digest that preparation returns,
// with CmsBuilder and an RSA key, as a token-backed signature would be.
// Input PDFs are generated here from a small hand-written file with qpdf.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/file_util.h"
#include "core/cms/cms_builder.h"
#include "core/crypto/digest.h"
#include "core/pdf/pades_helper.h"
#include "support/openssl_test_pki.h"
#include "support/command_line.h"
#include "support/minimal_pdf.h"
#include "support/object_stream_pdf.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {
namespace {

namespace fs = std::filesystem;

using test::onCi;
using test::toolAvailable;

std::string quote(const fs::path& p) { return test::shellQuote(p); }

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr together
};

ToolRun run(const std::string& command, const fs::path& log) {
    const int raw = std::system((command + " >" + quote(log) + " 2>&1").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFileText(log)};
}

// A test CA in an NSS database, the signer's key and certificate.
struct Pki {
    fs::path nssDir;
    EvpPkey key;
    Bytes certificate;
};

Pki makePki(const fs::path& dir) {
    const fs::path log = dir / "pki.log";
    const auto step = [&](const std::string& command) {
        const ToolRun r = run(command, log);
        if (r.status != 0) throw std::runtime_error(command + " failed:\n" + r.output);
    };
    writeFileText(dir / "signer.ext",
                  "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                  "extendedKeyUsage=emailProtection\n");
    const std::string d = quote(dir) + "/";
    step("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "ca.key -out " + d +
         "ca.pem -subj '/CN=Korvessa Test CA' -days 30 -addext 'basicConstraints=critical,CA:TRUE' "
         "-addext 'keyUsage=critical,keyCertSign,cRLSign'");
    step("openssl req -newkey rsa:2048 -nodes -keyout " + d + "signer.key -out " + d +
         "signer.csr -subj '/CN=PDF Signer'");
    step("openssl x509 -req -in " + d + "signer.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " +
         d + "signer.der -outform DER -days 30 -extfile " + d + "signer.ext");
    fs::create_directory(dir / "nss");
    step("certutil -N -d sql:" + d + "nss --empty-password");
    step("certutil -A -d sql:" + d + "nss -n ca -t CT,C,C -i " + d + "ca.pem");
    return Pki{dir / "nss", test::loadPrivateKeyPem((dir / "signer.key").string()), readFileBytes(dir / "signer.der")};
}

// ---- input PDFs ----------------------------------------------------------------

std::string ten(std::size_t v) {
    const std::string s = std::to_string(v);
    return std::string(10 - s.size(), '0') + s;
}

// One page with a line of text; with a text field in an existing AcroForm
// when asked. qpdf rewrites it into the files the cases start from.
constexpr const char* kHelloContent = "BT /F1 24 Tf 20 100 Td (Hello) Tj ET";

// `directForm`: the catalog holds the form as a dictionary of its own
// rather than a reference to it.
std::string handWrittenPdf(bool withAcroForm, const std::string& content = kHelloContent, bool directForm = false) {
    std::vector<std::string> objects = {
        !withAcroForm ? "<< /Type /Catalog /Pages 2 0 R >>"
        : directForm  ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] /DA (/Helv 0 Tf 0 g) >> >>"
                      : "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R ") +
            "/Resources << /Font << /F1 5 0 R >> >>" + (withAcroForm ? " /Annots [7 0 R]" : "") + " >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    if (withAcroForm) {
        objects.push_back("<< /Fields [7 0 R] >>");
        objects.push_back("<< /FT /Tx /T (name) /V (Ada) /Type /Annot /Subtype /Widget /Rect [20 20 180 40] /P 3 0 R >>");
    }
    return test::pdfOfObjects(objects);
}

// What follows the last `key`: a number, or "N G" of a reference.
std::string lastValue(const std::string& pdf, const std::string& key) {
    const auto at = pdf.rfind(key);
    if (at == std::string::npos) throw std::runtime_error("no " + key);
    const std::size_t begin = pdf.find_first_not_of(" \r\n", at + key.size());
    std::string value = pdf.substr(begin, pdf.find_first_not_of("0123456789 ", begin) - begin);
    return value.substr(0, value.find_last_not_of(' ') + 1);
}

// A second revision that gives the document an Info dictionary.
std::string withSecondRevision(const std::string& pdf) {
    const std::string size = lastValue(pdf, "/Size");
    const std::string root = lastValue(pdf, "/Root") + " R";
    std::string out = pdf;
    const std::size_t info = out.size();
    out += size + " 0 obj\n<< /Title (Second revision) /Producer (test) >>\nendobj\n";
    const std::size_t xref = out.size();
    out += "xref\n" + size + " 1\n" + ten(info) + " 00000 n \n";
    out += "trailer\n<< /Size " + std::to_string(std::stoul(size) + 1) + " /Root " + root + " /Info " + size +
           " 0 R /Prev " + lastValue(pdf, "startxref") + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

enum class Input {
    onePage,
    multiRevision,
    noFinalLineFeed,
    existingAcroForm,
    xrefStream,
    numbersInContentStream,
    // qpdf --object-streams=generate: the catalog, the page tree and the
    // form have no header, only a place in an object stream.
    objectStreams,
    objectStreamsWithForm,
};

bool hasForm(Input input) { return input == Input::existingAcroForm || input == Input::objectStreamsWithForm; }

struct Case {
    const char* name;
    Input input;
    std::string reason;
    // How qpdf's JSON gives /Reason back: "u:" and the text when it reads the
    // string as text; a one-byte-per-character string outside ASCII comes as
    // "b:" and its bytes in hex.
    std::string qpdfReason = "u:" + reason;
    // After the one field of the fillable form comes "Signature2".
    std::string fieldName = hasForm(input) ? "Signature2" : "Signature1";
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PadesValidatorsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        for (const auto& [tool, package] : {std::pair{"qpdf", "qpdf"}, std::pair{"pdfsig", "poppler-utils"},
                                            std::pair{"certutil", "libnss3-tools"}, std::pair{"openssl", "openssl"}}) {
            if (toolAvailable(tool)) continue;
            if (onCi()) FAIL() << tool << " is not installed (Debian package " << package << ")";
            GTEST_SKIP() << tool << " is not installed; install the Debian package " << package;
        }
        m_pki = makePki(m_dir.path());
    }

    ToolRun tool(const std::string& command) { return run(command, m_dir.path() / "tool.log"); }

    // qpdf turns the hand-written file into a conforming one; the other
    // inputs are made from that.
    fs::path makeInput(Input kind) {
        const fs::path raw = m_dir.path() / "raw.pdf", base = m_dir.path() / "base.pdf",
                       input = m_dir.path() / "input.pdf";
        // Text a page shows is no object of the file, however much it looks
        // like one; qpdf is asked to keep it readable in the stream.
        const bool numbers = kind == Input::numbersInContentStream;
        writeFileText(raw, handWrittenPdf(hasForm(kind),
                                          numbers ? "BT /F1 9 Tf 5 100 Td (99999999999999999999 0 obj "
                                                    "/Size 99999999999999999999) Tj ET"
                                                  : kHelloContent));
        const ToolRun q = tool("qpdf --static-id " + std::string(numbers ? "--compress-streams=n " : "") +
                               quote(raw) + " " + quote(base));
        if (q.status != 0) throw std::runtime_error("qpdf could not rewrite the fixture:\n" + q.output);
        const std::string pdf = readFileText(base);
        switch (kind) {
            case Input::onePage:
            case Input::existingAcroForm:
            case Input::numbersInContentStream:
                writeFileText(input, pdf);
                break;
            case Input::multiRevision:
                writeFileText(input, withSecondRevision(pdf));
                break;
            case Input::noFinalLineFeed:
                writeFileText(input, pdf.substr(0, pdf.find_last_not_of('\n') + 1));
                break;
            case Input::objectStreams:
            case Input::objectStreamsWithForm: {
                const ToolRun x =
                    tool("qpdf --static-id --object-streams=generate " + quote(base) + " " + quote(input));
                if (x.status != 0) throw std::runtime_error("qpdf --object-streams failed:\n" + x.output);
                // No header of the catalog left to find.
                const std::string made = readFileText(input);
                if (made.find("/Type /ObjStm") == std::string::npos ||
                    made.find("\n" + lastValue(made, "/Root") + " obj") != std::string::npos)
                    throw std::runtime_error("qpdf left the catalog outside the object streams");
                break;
            }
            case Input::xrefStream: {
                // Linearized, the catalog stays a top-level object while the
                // other objects go into object streams.
                const ToolRun x = tool("qpdf --static-id --linearize --object-streams=generate " + quote(base) + " " +
                                       quote(input));
                if (x.status != 0) throw std::runtime_error("qpdf --object-streams failed:\n" + x.output);
                break;
            }
        }
        return input;
    }

    Bytes sign(ByteView contentDigest, DateTime signingTime) const {
        const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(contentDigest, HashAlgorithm::sha256,
                                                                       m_pki.certificate, signingTime);
        const Bytes signature = test::signLikeToken(m_pki.key.get(), HashAlgorithm::sha256, toSign);
        return CmsBuilder::buildSignedData(contentDigest, HashAlgorithm::sha256, signature, m_pki.certificate,
                                           signingTime);
    }

    test::TempDir m_dir;
    Pki m_pki;
};

// The signature dictionary as qpdf reads it back: strings come out as "u:"
// and UTF-8 when they are text.
nlohmann::json signatureDictionary(const std::string& qpdfJson) {
    const auto doc = nlohmann::json::parse(qpdfJson);
    for (const auto& [key, object] : doc.at("qpdf").at(1).items()) {
        if (!object.contains("value")) continue;
        const auto& value = object.at("value");
        if (value.is_object() && value.value("/Type", "") == "/Sig") return value;
    }
    throw std::runtime_error("no /Sig dictionary in qpdf's JSON");
}

TEST_P(PadesValidatorsTest, SignedOutput_IsAcceptedByQpdfAndPdfsig) {
    const Case& c = GetParam();
    const fs::path input = makeInput(c.input);
    const fs::path output = m_dir.path() / "signed.pdf";
    ASSERT_EQ(tool("qpdf --check " + quote(input)).status, 0) << "the fixture itself is broken";
    const std::string original = readFileText(input);

    const DateTime signingTime = now();
    const PadesPrepareResult prepared =
        PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, output, c.reason, signingTime);
    EXPECT_EQ(readFileText(input), original);

    const std::string pdf = readFileText(output);
    ASSERT_EQ(pdf.substr(0, original.size()), original);
    const std::size_t b = prepared.contentsOffset, after = b + prepared.contentsLength;
    EXPECT_EQ(prepared.digest, sha256(asBytes(pdf.substr(0, b) + pdf.substr(after))));

    PadesHelper::embedSignature(sign(prepared.digest, signingTime), output, prepared);

    const ToolRun check = tool("qpdf --check " + quote(output));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    // No -no-ocsp: with it poppler 22 reports "Unknown issue with Certificate"
    // for any chain; the test certificates name no responder to ask anyway.
    const ToolRun sig = tool("pdfsig -nssdir sql:" + quote(m_pki.nssDir) + " " + quote(output));
    EXPECT_EQ(sig.status, 0) << sig.output;
    const std::string ranges = "Signed Ranges: [0 - " + std::to_string(b) + "], [" + std::to_string(after) + " - " +
                               std::to_string(pdf.size()) + "]";
    for (const std::string& expected :
         {std::string("Signature #1:"), "Signature Field Name: " + c.fieldName, ranges,
          std::string("Total document signed"), std::string("Signature Validation: Signature is Valid."),
          std::string("Certificate Validation: Certificate is Trusted.")})
        EXPECT_NE(sig.output.find(expected), std::string::npos) << "missing \"" << expected << "\" in\n"
                                                                << sig.output;
    EXPECT_EQ(sig.output.find("Signature #2"), std::string::npos) << sig.output;
    EXPECT_EQ(sig.output.find("Error"), std::string::npos) << sig.output;

    // New objects that took the numbers of compressed ones would leave the
    // page tree unreadable while the cross-reference still checks out.
    const ToolRun pages = tool("qpdf --show-npages " + quote(output));
    EXPECT_EQ(pages.output, "1\n");

    // The document information (title, author) stays the document's.
    if (original.find("/Info") != std::string::npos) {
        EXPECT_EQ(lastValue(pdf, "/Info"), lastValue(original, "/Info"));
    }

    // The fillable form keeps its text field beside the signature.
    if (hasForm(c.input)) {
        const ToolRun form = tool("qpdf --json=2 --json-key=acroform " + quote(output));
        EXPECT_NE(form.output.find("\"fullname\": \"name\""), std::string::npos) << form.output;
    }

    // MuPDF reads the update and checks the digest too (it does not know
    // the test CA).
    if (toolAvailable("mutool")) {
        const ToolRun mu = tool("mutool sign -v " + quote(output));
        EXPECT_EQ(mu.status, 0) << mu.output;
        EXPECT_NE(mu.output.find("Verifying signature"), std::string::npos) << mu.output;
        EXPECT_NE(mu.output.find("The document is unchanged since signing."), std::string::npos) << mu.output;
    } else if (onCi()) {
        ADD_FAILURE() << "mutool is not installed (Debian package mupdf-tools)";
    }

    const ToolRun json = tool("qpdf --json=2 --json-key=qpdf " + quote(output));
    ASSERT_EQ(json.status, 0) << json.output;
    const auto dict = signatureDictionary(json.output);
    EXPECT_EQ(dict.value("/Reason", ""), c.qpdfReason);
    EXPECT_EQ(dict.value("/SubFilter", ""), "/adbe.pkcs7.detached");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PadesValidatorsTest,
    ::testing::Values(Case{"OnePage", Input::onePage, "Approved (final) \\ ok"},
                      Case{"MultiRevision", Input::multiRevision, "Größe prüfen", "b:4772f6df65207072fc66656e"},
                      Case{"NoFinalLineFeed", Input::noFinalLineFeed, "Onaylandı"},
                      Case{"ExistingAcroForm", Input::existingAcroForm, "İmza (ğüşöç)\r\nİkinci satır"},
                      Case{"XrefStream", Input::xrefStream, "Şirket adına imzalandı \\ (1)"},
                      Case{"NumbersInContentStream", Input::numbersInContentStream, "Onay"},
                      Case{"ObjectStreams", Input::objectStreams, "Onay"},
                      Case{"ObjectStreamsWithForm", Input::objectStreamsWithForm, "Onay"}),
    [](const auto& info) { return std::string(info.param.name); });

// Signing a signed document keeps the first signature field beside the new
// one, so pdfsig lists and checks both; a fillable form keeps its text field.
TEST(PadesValidatorsTwice, SecondSignature_KeepsTheFirst) {
    for (const auto& [tool, package] : {std::pair{"qpdf", "qpdf"}, std::pair{"pdfsig", "poppler-utils"},
                                        std::pair{"certutil", "libnss3-tools"}, std::pair{"openssl", "openssl"}}) {
        if (toolAvailable(tool)) continue;
        if (onCi()) FAIL() << tool << " is not installed (Debian package " << package << ")";
        GTEST_SKIP() << tool << " is not installed; install the Debian package " << package;
    }
    test::TempDir dir;
    const Pki pki = makePki(dir.path());
    const fs::path log = dir.path() / "tool.log";
    const auto signOnce = [&](const fs::path& in, const fs::path& out) {
        const DateTime signingTime = now();
        const PadesPrepareResult prepared =
            PadesHelper::prepareForSigning(HashAlgorithm::sha256, in, out, std::nullopt, signingTime);
        const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(prepared.digest, HashAlgorithm::sha256,
                                                                       pki.certificate, signingTime);
        const Bytes signature = test::signLikeToken(pki.key.get(), HashAlgorithm::sha256, toSign);
        PadesHelper::embedSignature(CmsBuilder::buildSignedData(prepared.digest, HashAlgorithm::sha256, signature,
                                                                pki.certificate, signingTime),
                                    out, prepared);
    };
    const struct {
        const char* name;
        std::string raw;
        std::vector<std::string> fieldNames;
        // qpdf packs the catalog and the form into object streams first.
        bool objectStreams = false;
        // Between the signatures another producer saves the catalog and the
        // form again, into an object stream of its update.
        bool rewrittenCompressed = false;
    } cases[] = {
        {"no form", handWrittenPdf(false), {"Signature1", "Signature2"}},
        {"indirect form with a text field", handWrittenPdf(true), {"Signature2", "Signature3"}},
        {"direct form with a text field", handWrittenPdf(true, kHelloContent, true), {"Signature2", "Signature3"}},
        {"form in an object stream", handWrittenPdf(true), {"Signature2", "Signature3"}, true},
        {"first signature's form saved into an object stream", handWrittenPdf(false), {"Signature1", "Signature2"},
         true, true},
    };
    // The body of the last "N 0 obj" of `pdf`.
    const auto lastBody = [](const std::string& pdf, const std::string& number) {
        const auto at = pdf.rfind("\n" + number + " 0 obj\n");
        if (at == std::string::npos) throw std::runtime_error("no object " + number);
        const auto begin = at + number.size() + 8;
        return pdf.substr(begin, pdf.find("\nendobj", begin) - begin);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path raw = dir.path() / "raw.pdf", input = dir.path() / "input.pdf",
                       once = dir.path() / "once.pdf", twice = dir.path() / "twice.pdf";
        writeFileText(raw, c.raw);
        ASSERT_EQ(run("qpdf --static-id " + std::string(c.objectStreams ? "--object-streams=generate " : "") +
                          quote(raw) + " " + quote(input),
                      log)
                      .status,
                  0);
        signOnce(input, once);
        if (c.rewrittenCompressed) {
            const std::string pdf = readFileText(once);
            const std::string root = lastValue(pdf, "/Root");
            const std::string rootNumber = root.substr(0, root.find(' '));
            const std::string catalog = lastBody(pdf, rootNumber);
            const std::string form = lastValue(catalog, "/AcroForm");
            const std::string formNumber = form.substr(0, form.find(' '));
            writeFileText(once, test::withCompressedUpdate(
                                    pdf, {{{std::stoull(rootNumber), catalog},
                                           {std::stoull(formNumber), lastBody(pdf, formNumber)}},
                                          {},
                                          root + " R"}));
            ASSERT_EQ(readFileText(once).find("\n" + formNumber + " 0 obj", pdf.size()), std::string::npos);
        }
        signOnce(once, twice);

        const ToolRun check = run("qpdf --check " + quote(twice), log);
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
        const ToolRun sig = run("pdfsig -nssdir sql:" + quote(pki.nssDir) + " " + quote(twice), log);
        EXPECT_EQ(sig.status, 0) << sig.output;
        for (const std::string& expected :
             {std::string("Signature #1:"), std::string("Signature #2:"),
              "Signature Field Name: " + c.fieldNames[0], "Signature Field Name: " + c.fieldNames[1]})
            EXPECT_NE(sig.output.find(expected), std::string::npos) << "missing \"" << expected << "\" in\n"
                                                                    << sig.output;
        std::size_t valid = 0;
        for (auto at = sig.output.find("Signature is Valid."); at != std::string::npos;
             at = sig.output.find("Signature is Valid.", at + 1))
            ++valid;
        EXPECT_EQ(valid, 2u) << sig.output;
        // The text field of the fillable form is still in the form.
        if (c.raw.find("/FT /Tx") != std::string::npos) {
            const ToolRun json = run("qpdf --json=2 --json-key=acroform " + quote(twice), log);
            EXPECT_NE(json.output.find("\"fullname\": \"name\""), std::string::npos) << json.output;
        }
    }
}

// An owner-password document (readable without a password, as official
// documents often are) would come out unreadable: refused before anything
// is written.
TEST(PadesValidatorsEncrypted, OwnerPasswordDocument_IsRefusedAndNothingIsWritten) {
    if (!toolAvailable("qpdf")) {
        if (onCi()) FAIL() << "qpdf is not installed (Debian package qpdf)";
        GTEST_SKIP() << "qpdf is not installed; install the Debian package qpdf";
    }
    test::TempDir dir;
    const fs::path raw = dir.path() / "raw.pdf", input = dir.path() / "encrypted.pdf", output = dir.path() / "out.pdf";
    writeFileText(raw, handWrittenPdf(false));
    for (const char* bits : {"128", "256"}) {
        SCOPED_TRACE(bits);
        const ToolRun q = run("qpdf --static-id --allow-weak-crypto --encrypt '' owner " + std::string(bits) + " -- " +
                                  quote(raw) + " " + quote(input),
                              dir.path() / "qpdf.log");
        ASSERT_EQ(q.status, 0) << q.output;
        for (const auto& attempt : std::vector<std::function<void()>>{
                 [&] { PadesHelper::checkSignable(input); },
                 [&] { PadesHelper::prepareForSigning(HashAlgorithm::sha256, input, output, std::nullopt, now()); }}) {
            try {
                attempt();
                ADD_FAILURE() << "an encrypted document was accepted";
            } catch (const PadesException& e) {
                EXPECT_EQ(std::string(e.what()), "Encrypted PDFs cannot be signed yet.");
            }
        }
        EXPECT_FALSE(fs::exists(output));
    }
}

}  // namespace
}  // namespace korvessa::crypto
