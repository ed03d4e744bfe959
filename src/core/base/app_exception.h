#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace korvessa {

// The family of expected failures carried inside a Failure. Subclasses add
// nothing but their kind, so an AppException can be held and copied by value
// without slicing away information; `kind()` (or `is<T>()`) tells them apart.
class AppException : public std::exception {
public:
    enum class Kind { app, configuration, crypto, pin, token, certificate, signing, verification };

    explicit AppException(std::string message, std::optional<std::string> code = std::nullopt)
        : AppException(Kind::app, std::move(message), std::move(code)) {}

    const std::string& message() const noexcept { return m_message; }
    const std::optional<std::string>& code() const noexcept { return m_code; }
    Kind kind() const noexcept { return m_kind; }
    const char* what() const noexcept override { return m_message.c_str(); }

    // "AppException(" + code + "): " + message, an absent code printing as null.
    std::string toString() const;

    template <class T>
    bool is() const noexcept { return m_kind == T::kKind; }

protected:
    AppException(Kind kind, std::string message, std::optional<std::string> code)
        : m_kind(kind), m_message(std::move(message)), m_code(std::move(code)) {}

private:
    Kind m_kind;
    std::string m_message;
    std::optional<std::string> m_code;
};

#define KORVESSA_APP_EXCEPTION(Name, KindValue)                                    \
    class Name : public AppException {                                             \
    public:                                                                        \
        static constexpr Kind kKind = Kind::KindValue;                             \
        explicit Name(std::string message, std::optional<std::string> code = {})   \
            : AppException(kKind, std::move(message), std::move(code)) {}          \
    };

KORVESSA_APP_EXCEPTION(ConfigurationException, configuration)
KORVESSA_APP_EXCEPTION(CryptoException, crypto)
KORVESSA_APP_EXCEPTION(PinException, pin)
KORVESSA_APP_EXCEPTION(TokenException, token)
KORVESSA_APP_EXCEPTION(CertificateException, certificate)
KORVESSA_APP_EXCEPTION(SigningException, signing)
KORVESSA_APP_EXCEPTION(VerificationException, verification)

#undef KORVESSA_APP_EXCEPTION

template <>
inline bool AppException::is<AppException>() const noexcept { return true; }

}  // namespace korvessa
