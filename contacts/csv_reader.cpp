// CSV as spreadsheets and address-book programs export it (RFC 4180 quoting, a header row).
#include <algorithm>
#include <array>
#include <optional>

#include "contacts/contact_readers.h"
#include "contacts/text_encoding.h"

namespace velmarik::contacts {

namespace {

// Turns CSV text into one contact number per number found, each with its row's name, file and
// line. ReadCsv guesses the delimiter from the header, splits the whole text into records, sorts
// the header's columns into name parts and numbers, then walks the remaining rows. Fields stay raw
// bytes while splitting and are converted to UTF-8 when read. Trouble becomes a diagnostic in the
// result, beside the numbers already gathered. ReadContactText sits in front and picks this reader
// or the vCard one.
constexpr std::size_t MAX_NAME_BYTES = 256;

struct Record {
    std::vector<std::string> fields;
    std::uint32_t nLine = 0;
    bool bUnterminated = false;
};

// Counts the three candidates on the first line, outside quotes, and takes the most frequent. For
// "Last, First";Phone;Mobile with the first name quoted, the comma scores 0 and the semicolon 2. A
// doubled quote flips the flag twice and so changes nothing. max_element returns the first of
// equal maxima, so a header without any delimiter, or with a tie, falls to the earliest in the
// list: comma, then semicolon, then tab.
char DetectDelimiter(std::string_view text) {
    const std::string_view header = text.substr(0, text.find('\n'));
    std::array<std::pair<char, std::size_t>, 3> counts{{{',', 0}, {';', 0}, {'\t', 0}}};
    bool bQuoted = false;
    for (const char c : header) {
        if (c == '"') {
            bQuoted = !bQuoted;
        }
        for (auto& [cDelimiter, nCount] : counts) {
            nCount += !bQuoted && c == cDelimiter ? 1 : 0;
        }
    }
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

std::vector<Record> SplitRecords(std::string_view text, char cDelimiter) {
    std::vector<Record> records;
    std::uint32_t nLine = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        Record record;
        record.nLine = nLine;
        std::string strField;
        bool bQuoted = false;
        bool bEnd = false;
        while (i < text.size() && !bEnd) {
            const char c = text[i++];
            if (bQuoted) {
                // A doubled quote inside quotes stands for one quote character; both are consumed
                // here, or the second would close the field.
                if (c == '"' && i < text.size() && text[i] == '"') {
                    strField += '"';
                    ++i;
                } else if (c == '"') {
                    bQuoted = false;
                } else {
                    nLine += c == '\n' ? 1 : 0;
                    strField += c;
                }
            } else if (c == '"') {
                bQuoted = true;
            } else if (c == cDelimiter) {
                record.fields.push_back(std::move(strField));
                // A moved-from string has no specified content, so it is emptied before the next
                // field is collected.
                strField.clear();
            } else if (c == '\n' || c == '\r') {
                // CR LF counts as one line end; without the skip each such row would be followed
                // by an empty record and the line numbers would run double.
                if (c == '\r' && i < text.size() && text[i] == '\n') {
                    ++i;
                }
                ++nLine;
                bEnd = true;
            } else {
                strField += c;
            }
        }
        record.fields.push_back(std::move(strField));
        // Still inside quotes here means the text ran out, so only the last record can carry this
        // flag.
        record.bUnterminated = bQuoted;
        records.push_back(std::move(record));
    }
    return records;
}

enum class Column { Other, Name, Given, Family, Organisation, Number };

// Name columns must match a word exactly, number columns need only contain one. So "Company" is
// the organisation, while "Company Phone" matches no exact word and lands with the numbers. The
// test for type and label has to stay ahead of the number words, since "Phone 1 - Type" contains
// "phone" too.
Column ClassifyHeader(std::string_view header) {
    const std::string strHeader = Lower(Trim(header));
    static constexpr std::array NAMES{"name",           "full name", "display name", "fn",
                                      "formatted name", "contact",   "contact name", "姓名",
                                      "名字",           "名称",      "联系人"};
    static constexpr std::array GIVEN{"first name", "given name", "firstname", "vorname", "名"};
    static constexpr std::array FAMILY{"last name", "family name", "lastname",
                                       "surname",   "nachname",    "姓"};
    static constexpr std::array ORGANISATION{"company", "organization", "organisation", "firma",
                                             "公司"};
    const auto In = [&strHeader](const auto& words) {
        return std::find(words.begin(), words.end(), strHeader) != words.end();
    };
    if (In(NAMES)) {
        return Column::Name;
    }
    if (In(GIVEN)) {
        return Column::Given;
    }
    if (In(FAMILY)) {
        return Column::Family;
    }
    if (In(ORGANISATION)) {
        return Column::Organisation;
    }
    // "Phone 1 - Value" holds a number, "Phone 1 - Type" its label.
    if (strHeader.find("type") != std::string::npos ||
        strHeader.find("label") != std::string::npos) {
        return Column::Other;
    }
    static constexpr std::array NUMBER_WORDS{"phone", "tel",   "mobile", "cell", "number", "fax",
                                             "handy", "pager", "nummer", "电话", "手机"};
    for (const char* szWord : NUMBER_WORDS) {
        if (strHeader.find(szWord) != std::string::npos) {
            return Column::Number;
        }
    }
    return Column::Other;
}

// Cuts a cell at ":::", ";", "," and line breaks, and drops pieces that are empty after trimming:
// "12:::34;;56" gives 12, 34 and 56. A single colon stays part of the number.
std::vector<std::string> SplitNumbers(std::string_view cell) {
    std::vector<std::string> numbers;
    std::string strCurrent;
    const auto Flush = [&] {
        if (const std::string_view number = Trim(strCurrent); !number.empty()) {
            numbers.emplace_back(number);
        }
        strCurrent.clear();
    };
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell.substr(i, 3) == ":::") {
            Flush();
            // The loop's own step takes the third colon.
            i += 2;
        } else if (cell[i] == ';' || cell[i] == ',' || cell[i] == '\n') {
            Flush();
        } else {
            strCurrent += cell[i];
        }
    }
    Flush();
    return numbers;
}

// Gives an empty string for a column the header lacks, for a row shorter than the header and for
// bytes ToUtf8 cannot convert, so callers may ask for any column unchecked.
std::string Field(const Record& record, std::optional<std::size_t> nColumn) {
    if (!nColumn || *nColumn >= record.fields.size()) {
        return {};
    }
    return ToUtf8(record.fields[*nColumn], "").value_or("");
}

}  // namespace

ParsedFile ReadCsv(std::string_view text, const std::string& strFile) {
    ParsedFile parsed;
    // A byte order mark left in place would become part of the first header, and "Name" would then
    // fail the exact match.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const char cDelimiter = DetectDelimiter(text);
    const std::vector<Record> records = SplitRecords(text, cDelimiter);
    if (records.empty()) {
        return parsed;
    }
    std::optional<std::size_t> nName, nGiven, nFamily, nOrganisation;
    std::vector<std::size_t> numberColumns;
    for (std::size_t n = 0; n < records[0].fields.size(); ++n) {
        const std::string strHeader = ToUtf8(records[0].fields[n], "").value_or("");
        switch (ClassifyHeader(strHeader)) {
            case Column::Name:
                // The first column of a kind wins for names, whereas number columns are all
                // collected.
                nName = nName ? nName : n;
                break;
            case Column::Given:
                nGiven = nGiven ? nGiven : n;
                break;
            case Column::Family:
                nFamily = nFamily ? nFamily : n;
                break;
            case Column::Organisation:
                nOrganisation = nOrganisation ? nOrganisation : n;
                break;
            case Column::Number:
                numberColumns.push_back(n);
                break;
            case Column::Other:
                break;
        }
    }
    if ((!nName && !nGiven && !nFamily && !nOrganisation) || numberColumns.empty()) {
        parsed.diagnostics.push_back(
            {strFile, 1,
             "the header row names no name column (Name, First Name, Last Name, Company) or no "
             "number column (Phone, Mobile, Tel, ...)"});
        return parsed;
    }
    for (std::size_t nRecord = 1; nRecord < records.size(); ++nRecord) {
        const Record& record = records[nRecord];
        // The open quote has swallowed everything up to the end of the text, so no later record
        // exists; the rows before it keep their numbers.
        if (record.bUnterminated) {
            parsed.diagnostics.push_back(
                {strFile, record.nLine, "a quoted field is not closed before the end of the file"});
            break;
        }
        std::vector<std::string> numbers;
        for (const std::size_t nColumn : numberColumns) {
            for (std::string& strNumber : SplitNumbers(Field(record, nColumn))) {
                numbers.push_back(std::move(strNumber));
            }
        }
        // Tested before the name, so blank lines and contacts without a number pass without a
        // diagnostic.
        if (numbers.empty()) {
            continue;
        }
        // The name column goes first, then given and family name joined by a space, then the
        // organisation; each is tried only if the one before came out empty.
        std::string strName = CleanName(Field(record, nName), MAX_NAME_BYTES);
        if (strName.empty()) {
            strName =
                CleanName(Field(record, nGiven) + " " + Field(record, nFamily), MAX_NAME_BYTES);
        }
        if (strName.empty()) {
            strName = CleanName(Field(record, nOrganisation), MAX_NAME_BYTES);
        }
        if (strName.empty()) {
            parsed.diagnostics.push_back({strFile, record.nLine, "a row with numbers but no name"});
            continue;
        }
        // Every number of the row becomes its own entry, under the same name and the line where
        // the row starts.
        for (std::string& strNumber : numbers) {
            parsed.numbers.push_back({strName, std::move(strNumber), strFile, record.nLine});
        }
    }
    return parsed;
}

ParsedFile ReadContactText(std::string_view text, const std::string& strFile) {
    const std::string strLower = Lower(strFile);
    const auto EndsWith = [&strLower](std::string_view suffix) {
        return strLower.ends_with(suffix);
    };
    if (EndsWith(".csv")) {
        return ReadCsv(text, strFile);
    }
    if (EndsWith(".vcf") || EndsWith(".vcard")) {
        return ReadVcard(text, strFile);
    }
    // Only the first 64 bytes are examined, and substr copes with shorter text. What does not
    // start like a vCard goes to the CSV reader, which answers empty text with an empty result.
    std::string_view start = Trim(text.substr(0, 64));
    if (start.starts_with("\xEF\xBB\xBF")) {
        start.remove_prefix(3);
    }
    return Lower(start).starts_with("begin:vcard") ? ReadVcard(text, strFile)
                                                   : ReadCsv(text, strFile);
}

}  // namespace velmarik::contacts
