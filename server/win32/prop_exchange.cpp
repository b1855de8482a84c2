// The four kinds of property exchange: stream, byte count, property bag and reset.
#include "server/win32/prop_exchange.h"

#include <array>

#include "server/win32/com_ptr.h"

namespace velmarik {

namespace {

constexpr wchar_t VERSION_NAME[] = L"_Version";
constexpr ULONG VALUE_BYTES = 4;

}  // namespace

// Returns false in every case, so that an exchange can record its error and give up in one
// statement, return Fail(hr).
bool CPropExchange::Fail(HRESULT hr) {
    if (SUCCEEDED(m_hr)) {
        m_hr = hr;
    }
    return false;
}

bool CPropExchange::ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, bool bConvert) {
    if (IsLoading()) {
        LONG nVersion = 0;
        // Loaded through a local, so that dwVersionLoaded keeps its old stamp when the exchange
        // fails.
        if (!ExchangeLong(VERSION_NAME, nVersion, static_cast<LONG>(dwVersionDefault))) {
            return false;
        }
        dwVersionLoaded = static_cast<DWORD>(nVersion);
        return true;
    }
    // With 0x00010000 loaded and a default of 0x00010002, a save writes 0x00010000 back unless
    // bConvert is set.
    LONG nVersion = static_cast<LONG>(bConvert ? dwVersionDefault : dwVersionLoaded);
    return ExchangeLong(VERSION_NAME, nVersion, static_cast<LONG>(dwVersionDefault));
}

bool CStreamPropExchange::ExchangeLong(const wchar_t*, LONG& nValue, LONG nDefault,
                                       bool bMayEndBefore) {
    // After a failure the position in the stream is uncertain; reading on would take the wrong
    // bytes for the value.
    if (FAILED(Result())) {
        return false;
    }
    std::array<BYTE, VALUE_BYTES> bytes{};
    ULONG nDone = 0;
    if (IsLoading()) {
        const HRESULT hr = m_stream.Read(bytes.data(), VALUE_BYTES, &nDone);
        if (FAILED(hr)) {
            return Fail(hr);
        }
        // Only an end exactly before the value counts as older state: after 1 to 3 bytes the value
        // is cut off, and the load fails below.
        if (nDone == 0 && bMayEndBefore) {
            nValue = nDefault;
            return true;
        }
        // A stream that ends inside the state was not written by a control of this class.
        if (nDone != VALUE_BYTES) {
            return Fail(STG_E_READFAULT);
        }
        // Widened to unsigned before the shifts, since a BYTE would be promoted to a signed int.
        // The bytes 10 27 00 00 give 0x2710, which is 10000.
        const auto nBits = static_cast<std::uint32_t>(bytes[0]) |
                           (static_cast<std::uint32_t>(bytes[1]) << 8) |
                           (static_cast<std::uint32_t>(bytes[2]) << 16) |
                           (static_cast<std::uint32_t>(bytes[3]) << 24);
        nValue = static_cast<LONG>(nBits);
        return true;
    }
    const auto nBits = static_cast<std::uint32_t>(nValue);
    for (ULONG i = 0; i < VALUE_BYTES; ++i) {
        bytes[i] = static_cast<BYTE>(nBits >> (8 * i));
    }
    const HRESULT hr = m_stream.Write(bytes.data(), VALUE_BYTES, &nDone);
    if (FAILED(hr)) {
        return Fail(hr);
    }
    // A stream may report success and still have taken fewer bytes than it was given.
    if (nDone != VALUE_BYTES) {
        return Fail(STG_E_WRITEFAULT);
    }
    return true;
}

bool CSizePropExchange::ExchangeLong(const wchar_t*, LONG&, LONG, bool) {
    m_nBytes += VALUE_BYTES;
    return true;
}

bool CBagPropExchange::ExchangeLong(const wchar_t* pszName, LONG& nValue, LONG nDefault, bool) {
    if (FAILED(Result())) {
        return false;
    }
    CVariant value;
    if (IsLoading()) {
        nValue = nDefault;
        // The type asks the bag for a number; bags of text (a form file's) may give a string.
        V_VT(value.Get()) = VT_I4;
        V_I4(value.Get()) = 0;
        // A failed read is no failure of the exchange: the default set above stands and the load
        // goes on.
        if (FAILED(m_bag.Read(pszName, value.Get(), m_pErrorLog))) {
            return true;
        }
        // Converts in place, so the text "12" loads as 12; where the conversion fails, nValue
        // still has its default.
        if (SUCCEEDED(::VariantChangeType(value.Get(), value.Get(), 0, VT_I4))) {
            nValue = V_I4(value.Get());
        }
        return true;
    }
    V_VT(value.Get()) = VT_I4;
    V_I4(value.Get()) = nValue;
    const HRESULT hr = m_bag.Write(pszName, value.Get());
    return SUCCEEDED(hr) || Fail(hr);
}

// Runs as a load that cannot fail, so code that checks IsLoading and Result after its exchange, as
// COleControl::DoPropExchange does, adopts the defaults too.
bool CResetPropExchange::ExchangeLong(const wchar_t*, LONG& nValue, LONG nDefault, bool) {
    nValue = nDefault;
    return true;
}

}  // namespace velmarik
