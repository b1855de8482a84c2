// Velmarik.ocx's file as built: every resource in language 0x0804 with its content and geometry,
// the version block as GetFileVersionInfo reads it, the export table's module name and the DLLs
// and functions that the module imports.
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/wine_com/check.h"
#include "tests/wine_com/com_test_support.h"

namespace velmarik::test {

namespace {

// MAKELANGID puts the sublanguage above bit 10: 2 << 10 is 0x0800, and the primary language 4
// completes 0x0804. FindData passes it for each lookup, so one constant sets the language for all
// the resource tests.
const WORD LANGUAGE = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);  // 0x0804

// The wide forms of the resource types (the RT_ macros follow the build's character set).
const wchar_t* const TYPE_BITMAP = MAKEINTRESOURCEW(2);
const wchar_t* const TYPE_ICON = MAKEINTRESOURCEW(3);
const wchar_t* const TYPE_DIALOG = MAKEINTRESOURCEW(5);
const wchar_t* const TYPE_STRING = MAKEINTRESOURCEW(6);
// A group icon is a directory whose entries give the ids of separate TYPE_ICON resources. Its
// number is the icon type's 3 plus the SDK's fixed distance of 11.
const wchar_t* const TYPE_GROUP_ICON = MAKEINTRESOURCEW(14);
const wchar_t* const TYPE_VERSION = MAKEINTRESOURCEW(16);

// A view into the mapped module, not a copy: nothing to free, and valid only while the module
// stays loaded. The defaults stand for a resource that was not found, so a minimum size check also
// catches absence.
struct ResourceData {
    const BYTE* pData = nullptr;
    DWORD nSize = 0;
};

// pszType and pszName may be an integer from MAKEINTRESOURCEW or a real string, as with "TYPELIB".
ResourceData FindData(HMODULE hModule, const wchar_t* pszType, const wchar_t* pszName) {
    const HRSRC hInfo = ::FindResourceExW(hModule, pszType, pszName, LANGUAGE);
    if (hInfo == nullptr) {
        return {};
    }
    // Despite the names, nothing is allocated or locked here: Win32 returns a pointer into the
    // image, so no matching unlock or free is needed.
    const HGLOBAL hData = ::LoadResource(hModule, hInfo);
    return {static_cast<const BYTE*>(::LockResource(hData)), ::SizeofResource(hModule, hInfo)};
}

// Strings have no resource of their own, so each id is turned into a block number and a position
// in that block. Id 200 is in block 200 / 16 + 1 = 13, which holds 192 to 207, at position 200 %
// 16 = 8.
void TestStrings(HMODULE hModule) {
    check::CScope scope("string table");
    struct Row {
        UINT id;
        const wchar_t* pszText;
    };
    for (const Row& row :
         {Row{1, L"Velmarik Control"}, Row{2, L"Velmarik Property Page"}, Row{200, L"General"}}) {
        check::CScope rowScope("string " + std::to_string(row.id));
        // A string table resource holds 16 counted strings; block n holds ids 16(n-1) to 16n-1.
        const ResourceData block =
            FindData(hModule, TYPE_STRING, MAKEINTRESOURCEW(row.id / 16 + 1));
        CHECK(block.pData != nullptr);
        if (block.pData == nullptr) {
            continue;
        }
        // Each string is a length word followed by that many characters, without a terminator.
        // Skipping one takes 1 + length words; an unused id is a lone zero word and takes one. For
        // id 200 the loop skips eight strings.
        const auto* pText = reinterpret_cast<const WCHAR*>(block.pData);
        for (UINT i = 0; i < row.id % 16; ++i) {
            pText += 1 + *pText;
        }
        // The length has to be passed, since the next string's length word follows the text
        // directly.
        CHECK_EQ(std::wstring(pText + 1, *pText), row.pszText);
    }
}

// A bitmap resource has no BITMAPFILEHEADER, unlike a .bmp file, so the info header is at offset
// 0.
void TestBitmap(HMODULE hModule) {
    check::CScope scope("bitmap 1");
    const ResourceData bitmap = FindData(hModule, TYPE_BITMAP, MAKEINTRESOURCEW(1));
    CHECK(bitmap.nSize >= sizeof(BITMAPINFOHEADER));
    if (bitmap.nSize < sizeof(BITMAPINFOHEADER)) {
        return;
    }
    BITMAPINFOHEADER header;
    // Copied out so that the fields can be read whatever the alignment of the resource data.
    std::memcpy(&header, bitmap.pData, sizeof(header));
    CHECK_EQ(header.biWidth, 16);
    // A positive height means rows stored bottom up; a top-down bitmap would give -15 and fail.
    CHECK_EQ(header.biHeight, 15);
    CHECK_EQ(header.biPlanes, 1);
    CHECK_EQ(header.biBitCount, 4);  // 16 colours
    CHECK_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
}

#pragma pack(push, 2)
// Packed to 2 because the resource stores 14 bytes per entry. Natural alignment would pad the
// struct to 16, and the second entry would be read at 6 + 16 = 22 and not at 6 + 14 = 20.
struct GroupIconEntry {
    BYTE bWidth;
    BYTE bHeight;
    BYTE bColorCount;
    BYTE bReserved;
    WORD wPlanes;
    WORD wBitCount;
    DWORD dwBytesInRes;
    // The resource ID of the image. An .ico file has a 4-byte file offset in this place, so the
    // two layouts are not interchangeable.
    WORD nId;
};
#pragma pack(pop)

// Goes from the group directory to each image it names, and checks that the entry and the image's
// own header agree on size and depth.
void TestIcon(HMODULE hModule) {
    check::CScope scope("icon 1");
    const ResourceData group = FindData(hModule, TYPE_GROUP_ICON, MAKEINTRESOURCEW(1));
    // Six bytes are the directory's header: a reserved word, the type and the number of images.
    CHECK(group.nSize >= 6);
    if (group.nSize < 6) {
        return;
    }
    WORD header[3];
    std::memcpy(header, group.pData, sizeof(header));
    CHECK_EQ(header[1], 1);  // icons, not cursors
    CHECK_EQ(header[2], 2);
    const int sizes[] = {32, 16};
    // Bounded by the count in the resource, by the two expected sizes and by the bytes present, so
    // a wrong count cannot take the reads past the end. Both entries need 6 + 2 * 14 = 34 bytes.
    // The order is fixed too: 32 pixels first, then 16.
    for (WORD i = 0; i < header[2] && i < 2 && 6 + (i + 1) * sizeof(GroupIconEntry) <= group.nSize;
         ++i) {
        check::CScope imageScope(std::to_string(sizes[i]) + " pixels");
        GroupIconEntry entry;
        std::memcpy(&entry, group.pData + 6 + i * sizeof(GroupIconEntry), sizeof(entry));
        CHECK_EQ(entry.bWidth, sizes[i]);
        CHECK_EQ(entry.bHeight, sizes[i]);
        CHECK_EQ(entry.bColorCount, 16);
        CHECK_EQ(entry.wBitCount, 4);
        const ResourceData image = FindData(hModule, TYPE_ICON, MAKEINTRESOURCEW(entry.nId));
        CHECK(image.nSize >= sizeof(BITMAPINFOHEADER));
        if (image.nSize < sizeof(BITMAPINFOHEADER)) {
            continue;
        }
        BITMAPINFOHEADER bitmap;
        std::memcpy(&bitmap, image.pData, sizeof(bitmap));
        CHECK_EQ(bitmap.biWidth, sizes[i]);
        // The 32-pixel image stores 64 here and the 16-pixel one 32.
        CHECK_EQ(bitmap.biHeight, 2 * sizes[i]);  // colour bits and mask
        CHECK_EQ(bitmap.biBitCount, 4);
    }
}

// One control of a DIALOG (not DIALOGEX) template.
struct DialogItem {
    DWORD dwStyle;
    // Dialog units, not pixels; signed, as in the template.
    short x, y, cx, cy;
    WORD wId;
    WORD wClassAtom;         // 0x0080 button, 0x0082 static, 0x0083 list box; 0 for a name
    std::wstring className;  // the class by name, which windres writes for a CONTROL statement
    std::wstring title;      // empty when the title is an ordinal
    WORD wTitleOrdinal = 0;  // a resource ID, for an icon's static
};

// Filled by ReadDialog from the module, and also used by CheckDialog for expected values, where
// only the position, the size and the caption are looked at.
struct DialogTemplate {
    DWORD dwStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring caption;
    WORD wPointSize = 0;
    std::wstring font;
    std::vector<DialogItem> items;
};

// Reads a template's fields in order; Ok() turns false once a field runs past its end. One thread.
class CTemplateReader {
  public:
    // Keeps the pointer without copying, so the resource must outlive the reader. A null pointer
    // with size 0 is fine: the first read fails before touching it.
    CTemplateReader(const BYTE* pData, DWORD nSize) : m_pData(pData), m_nSize(nSize) {}
    bool Ok() const { return m_bOk; }
    // The base of the other reads. Past the end it returns 0 and does not advance, so a caller may
    // read on through a short template and ask Ok() once at the end; nothing sets m_bOk back to
    // true.
    WORD Word() {
        WORD w = 0;
        if (m_nAt + 2 > m_nSize) {
            m_bOk = false;
            return 0;
        }
        std::memcpy(&w, m_pData + m_nAt, 2);
        m_nAt += 2;
        return w;
    }
    DWORD Dword() {
        // The low word is read in a statement of its own, because the operands of | have no fixed
        // order of evaluation. Words 0x1234 and 0x5678 give 0x56781234.
        const DWORD low = Word();
        return low | (static_cast<DWORD>(Word()) << 16);
    }
    // Consumes the terminator as well, leaving the position at the next field. It also ends on a
    // text cut short, as Word() then returns 0.
    std::wstring String() {
        std::wstring text;
        while (m_bOk) {
            const WORD ch = Word();
            if (ch == 0) {
                break;
            }
            text += static_cast<wchar_t>(ch);
        }
        return text;
    }
    // A name or ordinal field: 0xFFFF and an ordinal, or a string.
    std::wstring NameOrOrdinal(WORD& wOrdinal) {
        // Cleared first so that a caller can pass the same variable for several fields, as
        // ReadDialog does for menu and class.
        wOrdinal = 0;
        // Looks ahead without advancing, because a first word other than 0xFFFF is already the
        // first character of the string. An absent field is a single zero word and gives an empty
        // string with ordinal 0.
        if (m_nAt + 2 <= m_nSize && m_pData[m_nAt] == 0xFF && m_pData[m_nAt + 1] == 0xFF) {
            Word();
            wOrdinal = Word();
            return {};
        }
        return String();
    }
    // Rounds up to a multiple of 4, counted from the template's start: 18 becomes 20, and 20
    // stays.
    void AlignDword() { m_nAt = (m_nAt + 3) & ~static_cast<DWORD>(3); }

  private:
    const BYTE* m_pData;
    DWORD m_nSize;
    DWORD m_nAt = 0;
    bool m_bOk = true;
};

// The layout has no offsets, so each field has to be read in turn, even those whose value is
// dropped. False for a template with a menu or a window class of its own, or one that ends early;
// dialog may then be partly filled.
bool ReadDialog(const ResourceData& data, DialogTemplate& dialog) {
    CTemplateReader reader(data.pData, data.nSize);
    dialog.dwStyle = reader.Dword();
    reader.Dword();  // extended style
    const WORD nItems = reader.Word();
    // The cast brings back the sign: a stored 0xFFFF becomes -1.
    dialog.x = static_cast<short>(reader.Word());
    dialog.y = static_cast<short>(reader.Word());
    dialog.cx = static_cast<short>(reader.Word());
    dialog.cy = static_cast<short>(reader.Word());
    WORD wOrdinal = 0;
    const std::wstring menu = reader.NameOrOrdinal(wOrdinal);
    if (!menu.empty() || wOrdinal != 0) {
        return false;
    }
    const std::wstring windowClass = reader.NameOrOrdinal(wOrdinal);
    if (!windowClass.empty() || wOrdinal != 0) {
        return false;
    }
    dialog.caption = reader.String();
    // Point size and font are in the template only with this style. Reading them without it would
    // shift everything after them.
    if ((dialog.dwStyle & DS_SETFONT) != 0) {
        dialog.wPointSize = reader.Word();
        dialog.font = reader.String();
    }
    // Ok() is tested too, so a large item count in a short template does not go on adding empty
    // items.
    for (WORD i = 0; i < nItems && reader.Ok(); ++i) {
        // Items start on a DWORD boundary, but the strings before them can end on any WORD.
        reader.AlignDword();
        DialogItem item{};
        item.dwStyle = reader.Dword();
        reader.Dword();  // extended style
        item.x = static_cast<short>(reader.Word());
        item.y = static_cast<short>(reader.Word());
        item.cx = static_cast<short>(reader.Word());
        item.cy = static_cast<short>(reader.Word());
        item.wId = reader.Word();
        WORD wClass = 0;
        item.className = reader.NameOrOrdinal(wClass);
        item.wClassAtom = item.className.empty() ? wClass : 0;
        item.title = reader.NameOrOrdinal(item.wTitleOrdinal);
        const WORD nCreationData = reader.Word();
        for (WORD n = 0; n < nCreationData / 2; ++n) {
            reader.Word();
        }
        dialog.items.push_back(item);
    }
    return reader.Ok();
}

// What one item must look like. dwStyle may only have bits that are also in dwStyleMask, or the
// comparison can never hold.
struct ExpectedItem {
    const char* pszCase;
    WORD wClassAtom;
    WORD wId;
    short x, y, cx, cy;
    const wchar_t* pszTitle;  // nullptr: the ordinal below
    WORD wTitleOrdinal;
    DWORD dwStyleMask;  // these bits of the style
    DWORD dwStyle;      // must be these
};

constexpr WORD STATIC_ATOM = 0x0082;
constexpr WORD BUTTON_ATOM = 0x0080;
constexpr WORD LISTBOX_ATOM = 0x0083;
// An id of -1 as it reads back from the template's 16-bit field.
constexpr WORD NO_ID = 0xFFFF;

// The style is a separate argument and is compared whole, while expected.dwStyle, its font fields
// and its items are ignored. Font and point size are the same for both dialogs and are fixed here.
void CheckDialog(HMODULE hModule, WORD wId, const DialogTemplate& expected, DWORD dwStyle,
                 const std::vector<ExpectedItem>& items) {
    check::CScope scope("dialog " + std::to_string(wId));
    DialogTemplate dialog;
    const ResourceData data = FindData(hModule, TYPE_DIALOG, MAKEINTRESOURCEW(wId));
    CHECK(data.pData != nullptr);
    if (data.pData == nullptr || !ReadDialog(data, dialog)) {
        // A string literal is never null, so its negation is always false: the check fails and
        // shows the text as its message.
        CHECK(!"a DIALOG template");
        return;
    }
    CHECK_EQ(dialog.dwStyle, dwStyle);
    CHECK_EQ(dialog.x, expected.x);
    CHECK_EQ(dialog.y, expected.y);
    CHECK_EQ(dialog.cx, expected.cx);
    CHECK_EQ(dialog.cy, expected.cy);
    CHECK_EQ(dialog.caption, expected.caption);
    CHECK_EQ(dialog.wPointSize, 8);
    CHECK_EQ(dialog.font, L"MS Sans Serif");
    CHECK_EQ(dialog.items.size(), items.size());
    // Items are matched by position, so their order in the template counts. A difference in number
    // is reported above, and the loop then covers the shorter list.
    for (std::size_t i = 0; i < items.size() && i < dialog.items.size(); ++i) {
        const ExpectedItem& want = items[i];
        const DialogItem& item = dialog.items[i];
        check::CScope itemScope(want.pszCase);
        // The system's own classes go by atom or by name alike.
        const wchar_t* pszClassName = want.wClassAtom == STATIC_ATOM   ? L"Static"
                                      : want.wClassAtom == BUTTON_ATOM ? L"Button"
                                                                       : L"ListBox";
        // A class by name counts only when there is no atom, and its case is ignored, as window
        // class names are case-insensitive.
        CHECK(item.wClassAtom == want.wClassAtom ||
              (item.wClassAtom == 0 && ::lstrcmpiW(item.className.c_str(), pszClassName) == 0));
        CHECK_EQ(item.wId, want.wId);
        CHECK_EQ(item.x, want.x);
        CHECK_EQ(item.y, want.y);
        CHECK_EQ(item.cx, want.cx);
        CHECK_EQ(item.cy, want.cy);
        if (want.pszTitle != nullptr) {
            CHECK_EQ(item.title, want.pszTitle);
        } else {
            CHECK_EQ(item.wTitleOrdinal, want.wTitleOrdinal);
        }
        // Masking matters for types that are not single bits. SS_LEFT is 0, so only the full
        // SS_TYPEMASK tells it from SS_ICON, which is 3.
        CHECK_EQ(item.dwStyle & want.dwStyleMask, want.dwStyle);
        CHECK_EQ(item.dwStyle & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    }
}

// Expected geometry and text of both dialogs, 1 and 200. DS_SETFONT has to be in each style, since
// ReadDialog fills the font that CheckDialog compares only when it is set.
void TestDialogs(HMODULE hModule) {
    DialogTemplate about;
    about.x = 34;
    about.y = 22;
    about.cx = 260;
    about.cy = 55;
    about.caption = L"About Velmarik Control";
    CheckDialog(
        hModule, 1, about, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT,
        {
            {"static icon", STATIC_ATOM, NO_ID, 10, 10, 20, 20, nullptr, 1, SS_TYPEMASK, SS_ICON},
            {"name and version", STATIC_ATOM, NO_ID, 40, 10, 170, 8,
             L"Velmarik Control, Version 1.0", 0, SS_TYPEMASK, SS_LEFT},
            {"copyright line", STATIC_ATOM, NO_ID, 40, 25, 170, 8, nullptr, 0, SS_TYPEMASK,
             SS_LEFT},
            {"default push button", BUTTON_ATOM, IDOK, 221, 7, 32, 14, L"OK", 0, BS_TYPEMASK,
             BS_DEFPUSHBUTTON},
        });

    // Position and caption keep their defaults, so the page must be at 0, 0 with no caption.
    DialogTemplate page;
    page.cx = 199;
    page.cy = 188;
    // Passed as both mask and value: each of these bits must be set, and others are left open.
    const DWORD dwListStyle =
        WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
    CheckDialog(
        hModule, 200, page, WS_CHILD | DS_SETFONT,
        {
            {"list box", LISTBOX_ATOM, 201, 9, 20, 178, 156, L"", 0, dwListStyle, dwListStyle},
            {"group box", BUTTON_ATOM, NO_ID, 1, 6, 193, 181, L"Information for In/Out", 0,
             BS_TYPEMASK, BS_GROUPBOX},
        });
}

// The type is the string "TYPELIB", not a number, which is why no TYPE_ constant stands for it.
void TestTypeLibResource(HMODULE hModule) {
    check::CScope scope("TYPELIB 1");
    const ResourceData data = FindData(hModule, L"TYPELIB", MAKEINTRESOURCEW(1));
    CHECK(data.nSize > 4);
    if (data.nSize > 4) {
        // These four bytes are the signature of the MSFT type library format; they have no
        // terminator, hence the explicit length.
        CHECK_EQ(std::string(reinterpret_cast<const char*>(data.pData), 4), "MSFT");
    }
}

// The key joins language and code page in hex: 0x0409 is US English and 0x04B0 is 1200, UTF-16.
// The block must have been filled by GetFileVersionInfoW. A missing value gives "(absent)", so it
// cannot pass for one that is present but empty.
std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* pszName) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + pszName;
    void* pValue = nullptr;
    UINT nLength = 0;
    if (!::VerQueryValueW(block.data(), path.c_str(), &pValue, &nLength)) {
        return L"(absent)";
    }
    return nLength == 0 ? std::wstring() : std::wstring(static_cast<const wchar_t*>(pValue));
}

// The module must already be loaded from this path: GetModuleHandleW only finds it and adds no
// reference. The version functions, in contrast, take the path itself.
void TestVersionBlock(const std::wstring& path) {
    check::CScope scope("version block");
    CHECK(FindData(::GetModuleHandleW(path.c_str()), TYPE_VERSION, MAKEINTRESOURCEW(1)).pData !=
          nullptr);
    DWORD dwHandle = 0;
    const DWORD nSize = ::GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
    CHECK(nSize > 0);
    std::vector<BYTE> block(nSize);
    if (nSize == 0 || !::GetFileVersionInfoW(path.c_str(), 0, nSize, block.data())) {
        CHECK(!"GetFileVersionInfoW");
        return;
    }
    // VerQueryValueW returns pointers into block, so they hold only as long as the vector lives
    // and is not resized.
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT nLength = 0;
    CHECK(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&pFixed), &nLength));
    if (pFixed != nullptr) {
        CHECK_EQ(pFixed->dwFileVersionMS, 0x00010000UL);
        CHECK_EQ(pFixed->dwFileVersionLS, 0x00000006UL);
        CHECK_EQ(pFixed->dwProductVersionMS, 0x00010000UL);
        CHECK_EQ(pFixed->dwProductVersionLS, 0x00000005UL);
        CHECK_EQ(pFixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
        CHECK_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    }
    DWORD* pTranslation = nullptr;
    CHECK(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&pTranslation), &nLength));
    if (pTranslation != nullptr && nLength >= 4) {
        // The low word is the language and the high word the code page. The pair must agree with
        // the 040904B0 key in VersionString, as 1200 is 0x04B0.
        CHECK_EQ(LOWORD(*pTranslation), 0x0409);
        CHECK_EQ(HIWORD(*pTranslation), 1200);
    }
    struct Row {
        const wchar_t* pszName;
        const wchar_t* pszValue;
    };
    // OLESelfRegister is expected to exist with no text, so leaving it out of the block fails this
    // row.
    for (const Row& row :
         {Row{L"FileDescription", L"Velmarik ActiveX Control Module"},
          Row{L"ProductName", L"Velmarik ActiveX Control Module"},
          Row{L"FileVersion", L"1, 0, 0, 6"}, Row{L"ProductVersion", L"1, 0, 0, 5"},
          Row{L"InternalName", L"Velmarik"}, Row{L"OriginalFilename", L"Velmarik.OCX"},
          Row{L"OLESelfRegister", L""}}) {
        check::CScope rowScope(Narrow(row.pszName));
        CHECK_EQ(VersionString(block, row.pszName), row.pszValue);
    }
}

// An HMODULE is the address where the image is mapped, so the headers are reached from it
// directly. The 32-bit header type is fixed: a 64-bit image has its directories at another offset.
// The reference points into the module and ends with it.
const IMAGE_DATA_DIRECTORY& Directory(HMODULE hModule, int nEntry) {
    const auto* pBase = reinterpret_cast<const BYTE*>(hModule);
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(pBase + pDos->e_lfanew);
    return pNt->OptionalHeader.DataDirectory[nEntry];
}

std::string Lower(std::string text) {
    for (char& ch : text) {
        // The cast to unsigned char is required, as tolower is undefined for a negative char other
        // than EOF.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text;
}

void TestExportsAndImports(HMODULE hModule) {
    check::CScope scope("export and import tables");
    const auto* pBase = reinterpret_cast<const BYTE*>(hModule);
    const IMAGE_DATA_DIRECTORY& exports = Directory(hModule, IMAGE_DIRECTORY_ENTRY_EXPORT);
    CHECK(exports.VirtualAddress != 0);
    if (exports.VirtualAddress != 0) {
        const auto* pExports =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pBase + exports.VirtualAddress);
        CHECK_EQ(std::string(reinterpret_cast<const char*>(pBase + pExports->Name)),
                 "VELMARIK.OCX");
        std::vector<std::string> names;
        const auto* pNames = reinterpret_cast<const DWORD*>(pBase + pExports->AddressOfNames);
        for (DWORD i = 0; i < pExports->NumberOfNames; ++i) {
            names.emplace_back(reinterpret_cast<const char*>(pBase + pNames[i]));
        }
        CHECK_EQ(names.size(), 4U);
        CHECK(names == (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                                 "DllRegisterServer", "DllUnregisterServer"}));
    }

    // Only DLLs of the system: the runtime libraries are linked in. msvcrt.dll is the C runtime
    // that every mingw-w64 module takes from the system.
    const std::set<std::string> allowed = {
        "kernel32.dll", "user32.dll", "gdi32.dll",    "advapi32.dll", "ole32.dll",
        "oleaut32.dll", "winmm.dll",  "setupapi.dll", "hid.dll",      "msvcrt.dll"};
    const IMAGE_DATA_DIRECTORY& imports = Directory(hModule, IMAGE_DIRECTORY_ENTRY_IMPORT);
    CHECK(imports.VirtualAddress != 0);
    for (const auto* pImport =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pBase + imports.VirtualAddress);
         imports.VirtualAddress != 0 && pImport->Name != 0; ++pImport) {
        const std::string name = Lower(reinterpret_cast<const char*>(pBase + pImport->Name));
        check::CScope importScope(name);
        CHECK(allowed.count(name) == 1);
        // The control relies on its timer's passes and on the device-change messages that reach
        // its window; it asks the system for no device notices of its own.
        // The loader has put addresses in place of the names in FirstThunk; the names stay in
        // OriginalFirstThunk, which the linker writes.
        CHECK(pImport->OriginalFirstThunk != 0);
        for (const auto* pThunk =
                 reinterpret_cast<const IMAGE_THUNK_DATA32*>(pBase + pImport->OriginalFirstThunk);
             pImport->OriginalFirstThunk != 0 && pThunk->u1.AddressOfData != 0; ++pThunk) {
            if ((pThunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) {
                continue;
            }
            const std::string function(reinterpret_cast<const char*>(
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pThunk->u1.AddressOfData)
                    ->Name));
            check::CScope functionScope(function);
            CHECK(function.rfind("RegisterDeviceNotification", 0) != 0);
        }
    }
}

}  // namespace

// The module must be loaded. The path is taken from the handle, so the version block is read for
// the same file whose mapped image the other tests inspect.
void TestModuleImage(const CModuleExports& module) {
    check::CScope scope("module image");
    const HMODULE hModule = module.Handle();
    wchar_t szPath[MAX_PATH] = {};
    ::GetModuleFileNameW(hModule, szPath, MAX_PATH);
    TestStrings(hModule);
    TestBitmap(hModule);
    TestIcon(hModule);
    TestDialogs(hModule);
    TestTypeLibResource(hModule);
    TestVersionBlock(szPath);
    TestExportsAndImports(hModule);
}

}  // namespace velmarik::test
