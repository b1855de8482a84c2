// What the address books give: one entry per number of a contact, and what could not be read.
#pragma once

#include <cstdint>
#include <string>

namespace velmarik::contacts {

struct ContactNumber {
    std::string strName;    // UTF-8
    std::string strNumber;  // as written
    std::string strFile;
    std::uint32_t nLine = 0;  // 1-based, where the number (vCard) or the row (CSV) starts
};

struct FileDiagnostic {
    std::string strFile;
    std::uint32_t nLine = 0;  // 0: of the whole file
    std::string strText;

    std::string ToString() const {
        return strFile + (nLine > 0 ? ":" + std::to_string(nLine) : std::string()) + ": " + strText;
    }
};

}  // namespace velmarik::contacts
