// Connects a script's Prefix_Event procedures to an object's events, the way Windows Script Host
// does: through the object's class information to its default source interface, and from there
// to the object's connection point for it.
#pragma once

#include <atomic>
#include <string>

#include <activscp.h>

#include "server/win32/com_ptr.h"

namespace velmarik::test {

// The script engine's thread.
class CScriptEventSink final : public IDispatch {
  public:
    // Connects the script's procedures named prefix + event name to the object's default source
    // interface. The engine must outlive the connection.
    static HRESULT Connect(IActiveScript& engine, IUnknown& object, const std::wstring& prefix,
                           CComPtr<CScriptEventSink>& sink);
    // Unadvises; later events reach the script no more.
    void Disconnect();
    // Whether the connection is to this object (by COM identity).
    bool IsConnectedTo(IUnknown& object) const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    // An event: the script's procedure for it runs with the event's arguments, when the script
    // has one.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  private:
    CScriptEventSink(IActiveScript& engine, std::wstring prefix, const IID& iidSource,
                     CComPtr<ITypeInfo> pSourceInfo);
    ~CScriptEventSink() = default;

    std::atomic<ULONG> m_nRefs{1};
    IActiveScript& m_engine;
    const std::wstring m_prefix;
    const IID m_iidSource;
    const CComPtr<ITypeInfo> m_pSourceInfo;
    CComPtr<IUnknown> m_pObjectIdentity;
    CComPtr<IConnectionPoint> m_pPoint;
    DWORD m_dwCookie = 0;
};

}  // namespace velmarik::test
