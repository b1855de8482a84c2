// The address-book formats: vCard 2.1, 3.0 and 4.0, and CSV with a header row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_entry.h"

namespace velmarik::contacts {

struct ParsedFile {
    std::vector<ContactNumber> numbers;
    std::vector<FileDiagnostic> diagnostics;
};

// Every TEL of every card under its FN (or N, or ORG), folded lines unfolded, quoted-printable
// and character sets decoded. A card that cannot be read is one diagnostic; reading goes on.
ParsedFile ReadVcard(std::string_view text, const std::string& strFile);
// A header row names the columns: the name (Name, Full Name, ... or First and Last Name, or the
// company) and every column of numbers (Phone, Mobile, Tel, ...); a cell may hold several numbers
// separated by ":::", ";" or ",". The delimiter is the header's: comma, semicolon or tab.
ParsedFile ReadCsv(std::string_view text, const std::string& strFile);
// By the file's name (.vcf, .vcard, .csv) or, for others, by whether it starts like a vCard.
ParsedFile ReadContactText(std::string_view text, const std::string& strFile);

}  // namespace velmarik::contacts
