// One control embedded in the test form the way form containers embed controls: created by its
// class, sited (client site first, as its misc status asks), initialized, and closed and let go
// again at the end of the test.
#pragma once

#include <string>
#include <vector>

#include "server/win32/com_ptr.h"
#include "tests/wine_com/com_test_support.h"
#include "tests/wine_host/form_container/form_site.h"

namespace velmarik::test {

template <typename T>
CComPtr<T> Query(IUnknown* pUnknown) {
    CComPtr<T> pInterface;
    if (pUnknown != nullptr) {
        pUnknown->QueryInterface(__uuidof(T), reinterpret_cast<void**>(pInterface.Put()));
    }
    return pInterface;
}

// The test's thread.
class CEmbedding {
  public:
    // With bSite false the control is only created; the test sites it itself.
    CEmbedding(const CLSID& clsid, HWND hWndForm, const RECT& rcPos, bool bSite = true);
    ~CEmbedding();
    CEmbedding(const CEmbedding&) = delete;
    CEmbedding& operator=(const CEmbedding&) = delete;

    bool Ok() const { return static_cast<bool>(m_pObject); }
    IOleObject& Object() { return *m_pObject.Get(); }
    IDispatch& Dispatch() { return *m_pDispatch.Get(); }
    CFormSite& Site() { return m_site; }
    template <typename T>
    CComPtr<T> As() {
        return Query<T>(m_pObject.Get());
    }
    // The in-place window, or nullptr while the control is not active in place.
    HWND InPlaceWindow();
    // Lets go of the control now: Close, no client site, the last reference.
    void Release();

  private:
    CFormSite m_site;
    CComPtr<IOleObject> m_pObject;
    CComPtr<IDispatch> m_pDispatch;
};

// A method of the control by DISPID, with its result.
HRESULT CallMethod(IDispatch& dispatch, DISPID dispid, const std::vector<CallArg>& args,
                   CVariant* pResult = nullptr);
// A member of an object without a type library (the bench) by name.
HRESULT CallByName(IDispatch& dispatch, const wchar_t* pszName, const std::vector<CallArg>& args,
                   CVariant* pResult = nullptr);
// A sink connected as script engines and page hosts connect: the object's class information, the
// coclass's default source interface, and the connection point for it. The cookie, 0 on failure.
DWORD ConnectLikeHosts(IUnknown& object, IDispatch& sink, IID* pIidSource = nullptr);
// The control's message-only windows in this process.
int CountControlWindows();

}  // namespace velmarik::test
