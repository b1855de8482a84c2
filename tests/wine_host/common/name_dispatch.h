// IDispatch from a table of member names, for the test programs' own automation objects (the
// script host's WScript, the test build's bench), which have no type library.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string>

#include "server/win32/com_ptr.h"

namespace velmarik::test {

// The thread that created it (an apartment's).
class CNameDispatch : public IDispatch {
  public:
    struct Member {
        const wchar_t* pszName;
        DISPID dispid;
    };

    CNameDispatch(const CNameDispatch&) = delete;
    CNameDispatch& operator=(const CNameDispatch&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    // Names compare without regard to case, as script languages look them up.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  protected:
    // Objects start with one reference, their creator's.
    explicit CNameDispatch(std::span<const Member> members) : m_members(members) {}
    virtual ~CNameDispatch() = default;

    // pResult may be nullptr when the caller wants none.
    virtual HRESULT InvokeMember(DISPID dispid, WORD wFlags, const DISPPARAMS& params,
                                 VARIANT* pResult) = 0;

    // Argument nIndex in call order (rgvarg holds them last first), by-reference variants
    // followed; nullptr when the call has fewer arguments.
    static const VARIANT* Arg(const DISPPARAMS& params, UINT nIndex);
    static std::optional<std::wstring> ArgText(const DISPPARAMS& params, UINT nIndex);
    static std::optional<LONG> ArgLong(const DISPPARAMS& params, UINT nIndex);
    static void SetResultText(VARIANT* pResult, const std::wstring& text);
    static void SetResultLong(VARIANT* pResult, LONG nValue);
    static void SetResultBool(VARIANT* pResult, bool bValue);

  private:
    std::span<const Member> m_members;
    std::atomic<ULONG> m_nRefs{1};
};

}  // namespace velmarik::test
