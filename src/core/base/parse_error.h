#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvessa {

// Outside input that a format parser cannot read (a certificate, a CMS
// SignedData, a signed PDF). `what()` is the message alone; `toString()`
// puts the parser's name in front, the form a failed verification quotes.
// One catch clause serves every format.
class ParseError : public std::runtime_error {
public:
    ParseError(std::string_view parser, const std::string& message)
        : std::runtime_error(message), m_parser(parser) {}

    const std::string& parser() const noexcept { return m_parser; }
    std::string toString() const { return m_parser + ": " + what(); }

private:
    std::string m_parser;
};

}  // namespace korvessa
