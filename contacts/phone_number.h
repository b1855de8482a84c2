// Telephone numbers as numbers: whatever way a line sends one or a person writes one, the same
// E.164 form, with the digits as written kept for the numbers no region's plan accepts.
#pragma once

#include <string>
#include <string_view>

namespace velmarik::contacts {

struct NormalizedNumber {
    // "+49401234567"; empty when the number fits no numbering plan (too short, too long,
    // letters) or no region was given for a national form.
    std::string strE164;
    // Every decimal digit as written, in order: the comparison for numbers without strE164.
    std::string strDigits;
    std::string strExtension;
    // Within the plan's known ranges, not just of a possible length: the better of two readings.
    bool bValid = false;
};

// Any thread: it holds only the region; the numbering plans are the library's, read-only.
class CNumberNormalizer {
  public:
    // An ISO 3166 region ("DE", "us"); empty or unknown: only numbers written with + or 00 and a
    // country code are normalised.
    explicit CNumberNormalizer(std::string_view region);

    const std::string& Region() const { return m_strRegion; }
    NormalizedNumber Normalize(std::string_view number) const;
    // A caller number as a line sends it, with the outside-line code that a PBX may put in front
    // (the digits dialled to reach the outside line, which makes the number one to call back):
    // the reading without the code when that is a valid number, else the one with it.
    NormalizedNumber NormalizeCaller(std::string_view number, std::string_view outcode) const;

    static bool IsKnownRegion(std::string_view region);

  private:
    std::string m_strRegion;  // "ZZ" when none
};

// The region of the user's locale: LC_ALL, LC_TELEPHONE, LANG in that order, "de_DE.UTF-8"
// giving "DE"; empty when none names a known region.
std::string RegionFromLocale();

}  // namespace velmarik::contacts
