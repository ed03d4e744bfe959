/*
 * Formats the exception's code and message as one line of text.
 */
#include "core/base/app_exception.h"

namespace korvessa {

std::string AppException::toString() const {
    return "AppException(" + m_code.value_or("null") + "): " + m_message;
}

}  // namespace korvessa
