// The module's class factories and the walks over all of them.
#include "server/win32/class_factory.h"

#include <new>

#include "server/win32/com_module.h"

namespace velmarik {

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The factory is static, so its references only keep the module loaded.
ULONG STDMETHODCALLTYPE CClassFactory::AddRef() {
    ModuleLock();
    return 2;
}

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
    ModuleUnlock();
    return 1;
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                        void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    // Nothing may unwind into the host.
    try {
        return m_pfnCreate(riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        ModuleLock();
    } else {
        ModuleUnlock();
    }
    return S_OK;
}

HRESULT GetFactoryClassObject(std::span<CClassFactory* const> factories, REFCLSID rclsid,
                              REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    for (CClassFactory* pFactory : factories) {
        if (::IsEqualCLSID(pFactory->Clsid(), rclsid)) {
            return pFactory->QueryInterface(riid, ppv);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

bool UpdateRegistryAll(std::span<CClassFactory* const> factories, bool bRegister) {
    bool bOk = true;
    for (const CClassFactory* pFactory : factories) {
        if (!pFactory->UpdateRegistry(bRegister)) {
            bOk = false;
            // Registration stops at the first class that fails; removal goes on with the
            // others, so that nothing stays behind that could be removed.
            if (bRegister) {
                return false;
            }
        }
    }
    return bOk;
}

}  // namespace velmarik
