// The control's persistent state as one exchange, whatever carries it: a stream, a property bag,
// the defaults of a new control, or a count of the bytes a stream would take. The control names
// its values once (DoPropExchange) and each kind of exchange loads, saves or resets them.
#pragma once

#include <cstdint>

#include "server/win32/com_sdk.h"

namespace velmarik {

// The control's thread, for the duration of one load, save or reset.
class CPropExchange {
  public:
    virtual ~CPropExchange() = default;
    CPropExchange(const CPropExchange&) = delete;
    CPropExchange& operator=(const CPropExchange&) = delete;

    // Loading (or resetting) fills the values in; saving writes them out.
    bool IsLoading() const { return m_bLoading; }

    // The version stamp, under the name "_Version" where values have names. Loading stores the
    // stamp found (dwVersionDefault where there is none) in dwVersionLoaded; saving writes
    // dwVersionDefault when bConvert is set, and otherwise the stamp that was loaded.
    bool ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, bool bConvert);
    // A 32-bit value. Where there is no stored value to load, nValue takes nDefault. With
    // bMayEndBefore, a stream that ends right before the value loads it as nDefault too: state
    // written before the value became part of the layout.
    virtual bool ExchangeLong(const wchar_t* pszName, LONG& nValue, LONG nDefault,
                              bool bMayEndBefore = false) = 0;

    // The first failure of the exchange, S_OK while there is none.
    HRESULT Result() const { return m_hr; }

  protected:
    explicit CPropExchange(bool bLoading) : m_bLoading(bLoading) {}
    // Keeps the first failure; later steps of a failed exchange change nothing more.
    bool Fail(HRESULT hr);

  private:
    const bool m_bLoading;
    HRESULT m_hr = S_OK;
};

// The values one after the other, 32 bits each, least significant byte first, with no names: the
// stream format of IPersistStreamInit. The control's thread, as its base.
class CStreamPropExchange final : public CPropExchange {
  public:
    CStreamPropExchange(IStream& stream, bool bLoading)
        : CPropExchange(bLoading), m_stream(stream) {}
    bool ExchangeLong(const wchar_t* pszName, LONG& nValue, LONG nDefault,
                      bool bMayEndBefore) override;

  private:
    IStream& m_stream;
};

// Saving only: the bytes that a stream exchange writes (IPersistStreamInit::GetSizeMax). The
// control's thread, as its base.
class CSizePropExchange final : public CPropExchange {
  public:
    CSizePropExchange() : CPropExchange(false) {}
    bool ExchangeLong(const wchar_t* pszName, LONG& nValue, LONG nDefault,
                      bool bMayEndBefore) override;
    std::uint64_t Size() const { return m_nBytes; }

  private:
    std::uint64_t m_nBytes = 0;
};

// Named values in a container's property bag (IPersistPropertyBag). A value that the bag does not
// hold, or holds in a form that is no number, loads as its default. The control's thread.
class CBagPropExchange final : public CPropExchange {
  public:
    CBagPropExchange(IPropertyBag& bag, IErrorLog* pErrorLog, bool bLoading)
        : CPropExchange(bLoading), m_bag(bag), m_pErrorLog(pErrorLog) {}
    bool ExchangeLong(const wchar_t* pszName, LONG& nValue, LONG nDefault,
                      bool bMayEndBefore) override;

  private:
    IPropertyBag& m_bag;
    IErrorLog* m_pErrorLog;
};

// Every value takes its default: the state of a new control (InitNew, OnResetState). The control's
// thread.
class CResetPropExchange final : public CPropExchange {
  public:
    CResetPropExchange() : CPropExchange(true) {}
    bool ExchangeLong(const wchar_t* pszName, LONG& nValue, LONG nDefault,
                      bool bMayEndBefore) override;
};

}  // namespace velmarik
