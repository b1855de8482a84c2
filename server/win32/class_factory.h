// One class factory per class of the module: its CLSID, how its objects are made, its ProgID,
// and the hook that registers or unregisters the class.
#pragma once

#include <span>

#include "server/win32/com_sdk.h"

namespace velmarik {

// Any thread; its objects are made on the calling thread. A factory lives as long as the
// module: a host's reference to it counts as a lock on the module instead.
class CClassFactory final : public IClassFactory {
  public:
    using CreateFunction = HRESULT (*)(REFIID riid, void** ppv);
    // true when the class's registry entries were written (bRegister) or removed.
    using UpdateRegistryFunction = bool (*)(bool bRegister);

    constexpr CClassFactory(const CLSID& clsid, const wchar_t* pszProgId, CreateFunction pfnCreate,
                            UpdateRegistryFunction pfnUpdateRegistry)
        : m_clsid(clsid),
          m_pszProgId(pszProgId),
          m_pfnCreate(pfnCreate),
          m_pfnUpdateRegistry(pfnUpdateRegistry) {}

    const CLSID& Clsid() const { return m_clsid; }
    const wchar_t* ProgId() const { return m_pszProgId; }
    bool UpdateRegistry(bool bRegister) const { return m_pfnUpdateRegistry(bRegister); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

  private:
    const CLSID& m_clsid;
    const wchar_t* m_pszProgId;
    CreateFunction m_pfnCreate;
    UpdateRegistryFunction m_pfnUpdateRegistry;
};

// The class object of clsid among the factories, asked for riid; CLASS_E_CLASSNOTAVAILABLE for a
// class not among them.
HRESULT GetFactoryClassObject(std::span<CClassFactory* const> factories, REFCLSID rclsid,
                              REFIID riid, void** ppv);
// Registers every class in turn, false at the first that fails; or unregisters every class, false
// when any failed.
bool UpdateRegistryAll(std::span<CClassFactory* const> factories, bool bRegister);

}  // namespace velmarik
