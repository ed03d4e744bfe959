#pragma once

// Writes PDF revisions the way Word, Acrobat and qpdf do: objects packed into
// an object stream, indexed by a cross-reference stream whose rows go through
// the PNG Up predictor. Test targets that include it link zlib.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::test {

inline std::string deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}

// The decimal number after the last `key` in `pdf`, or `fallback`.
inline std::uint64_t lastNumberAfter(const std::string& pdf, const std::string& key, std::uint64_t fallback) {
    const auto at = pdf.rfind(key);
    if (at == std::string::npos) return fallback;
    const auto begin = pdf.find_first_of("0123456789", at + key.size());
    return std::stoull(pdf.substr(begin, pdf.find_first_not_of("0123456789", begin) - begin));
}

struct CompressedUpdate {
    // Packed into one object stream (no streams among them).
    std::vector<std::pair<std::uint64_t, std::string>> compressed = {};
    // Written in the open beside it (streams, or anything else).
    std::vector<std::pair<std::uint64_t, std::string>> plain = {};
    std::string root = "1 0 R";
    // The rows through the PNG Up predictor, as most producers write them.
    bool predictor = true;
    // Numbers the object stream's own header lists instead of those of
    // `compressed` (a stream that contradicts its index).
    std::vector<std::uint64_t> listedAs = {};
};

// `pdf` (empty or "%PDF-..." alone for a first revision) followed by the
// objects of `update` and a cross-reference stream pointing back at the
// previous startxref, if any.
inline std::string withCompressedUpdate(std::string pdf, const CompressedUpdate& update) {
    if (pdf.empty()) pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    const bool first = pdf.find("startxref") == std::string::npos;
    std::uint64_t highest = lastNumberAfter(pdf, "/Size", 1) - 1;
    for (const auto& o : update.compressed) highest = std::max(highest, o.first);
    for (const auto& o : update.plain) highest = std::max(highest, o.first);
    const std::uint64_t objStm = highest + 1, xrefNumber = highest + 2;

    struct Row {
        std::uint64_t number, type, field2, field3;
    };
    std::vector<Row> rows;
    if (first) rows.push_back({0, 0, 0, 65535});
    for (const auto& [number, body] : update.plain) {
        rows.push_back({number, 1, pdf.size(), 0});
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    std::string header, objects;
    for (std::size_t i = 0; i < update.compressed.size(); ++i) {
        const std::uint64_t listed = i < update.listedAs.size() ? update.listedAs[i] : update.compressed[i].first;
        header += std::to_string(listed) + " " + std::to_string(objects.size()) + " ";
        objects += update.compressed[i].second + "\n";
        rows.push_back({update.compressed[i].first, 2, objStm, i});
    }
    if (!update.compressed.empty()) {
        const std::string data = deflate(header + objects);
        rows.push_back({objStm, 1, pdf.size(), 0});
        pdf += std::to_string(objStm) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(update.compressed.size()) +
               " /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    const std::uint64_t xrefOffset = pdf.size();
    rows.push_back({xrefNumber, 1, xrefOffset, 0});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.number < b.number; });

    // /W [1 4 2]: seven bytes a row.
    constexpr std::size_t kRow = 7;
    std::string table, index;
    for (const Row& r : rows) {
        index += std::to_string(r.number) + " 1 ";
        table.push_back(static_cast<char>(r.type));
        for (int shift = 24; shift >= 0; shift -= 8) table.push_back(static_cast<char>((r.field2 >> shift) & 0xFF));
        table.push_back(static_cast<char>((r.field3 >> 8) & 0xFF));
        table.push_back(static_cast<char>(r.field3 & 0xFF));
    }
    if (update.predictor) {
        std::string predicted, previous(kRow, '\0');
        for (std::size_t at = 0; at < table.size(); at += kRow) {
            predicted.push_back(2);  // Up
            for (std::size_t k = 0; k < kRow; ++k)
                predicted.push_back(static_cast<char>(static_cast<unsigned char>(table[at + k]) -
                                                      static_cast<unsigned char>(previous[k])));
            previous = table.substr(at, kRow);
        }
        table = predicted;
    }
    const std::string data = deflate(table);
    const std::uint64_t size = std::max(lastNumberAfter(pdf, "/Size", 0), xrefNumber + 1);
    pdf += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Index [" +
           index + "] /Root " + update.root + (first ? "" : " /Prev " + std::to_string(lastNumberAfter(pdf, "startxref", 0))) +
           " /Filter /FlateDecode" + (update.predictor ? " /DecodeParms << /Columns 7 /Predictor 12 >>" : "") +
           " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
           std::to_string(xrefOffset) + "\n%%EOF\n";
    return pdf;
}

}  // namespace korvessa::test
