// Velmarik.ocx's entry points: the module's start and end, its two class factories, and the four
// exports through which hosts and regsvr32 create, register and unload it.
#include <array>

#include "base/clock.h"
#include "control/win32/wavein_recorder_platform.h"
#include "devicelink/win32/win32_hid_platform.h"
#include "server/win32/class_factory.h"
#include "server/win32/com_module.h"
#include "server/win32/registration.h"
#include "server/win32/resource.h"
#include "server/win32/velmarik_guids.h"
#include "server/win32/velmarik_object.h"
#include "server/win32/velmarik_prop_page.h"

namespace velmarik {

namespace {

HRESULT CreateControl(REFIID riid, void** ppv) {
    ControlPlatforms platforms;
    platforms.pClock = CreateSystemClock();
    platforms.pHid = CreateWin32HidPlatform();
    platforms.pRecorder = CreateWaveInRecorderPlatform();
    platforms.waveTranslator = TranslateWaveInMessage;
    return CVelmarikObject::Create(std::move(platforms), riid, ppv);
}

bool UpdateControlRegistry(bool bRegister) {
    return UpdateControlClassRegistry(bRegister, CLSID_Velmarik, VELMARIK_CTRL_PROGID);
}

// The page's ProgID stays with its factory: the page is registered without one.
bool UpdatePropertyPageRegistry(bool bRegister) {
    if (!bRegister) {
        return UnregisterClass(CLSID_VelmarikPropPage, nullptr);
    }
    return RegisterPropertyPageClass(ModuleInstance(), CLSID_VelmarikPropPage, IDS_VELMARIK_PPG);
}

CClassFactory g_controlFactory(CLSID_Velmarik, VELMARIK_CTRL_PROGID, CreateControl,
                               UpdateControlRegistry);
CClassFactory g_propertyPageFactory(CLSID_VelmarikPropPage, VELMARIK_PROPPAGE_PROGID,
                                    CVelmarikPropPage::Create, UpdatePropertyPageRegistry);
const std::array<CClassFactory*, 2> g_factories = {&g_controlFactory, &g_propertyPageFactory};

// The server layer's own class list, behind the factories above; it holds no class.
HRESULT ServerLayerGetClassObject(REFCLSID, REFIID, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Locks that the server layer holds itself; nothing takes one.
constexpr long SERVER_LAYER_LOCKS = 0;

}  // namespace

}  // namespace velmarik

// The thread callback of the POSIX-thread runtime linked into the module. The runtime keeps a
// record, with a duplicate of the thread's handle and an event, for every thread that has called
// into it, the host's own threads among them, and frees a record only when its thread ends: for a
// thread that outlives the module (the host's) that is never.
extern "C" PIMAGE_TLS_CALLBACK __xl_f;
// The C++ runtime linked into the module reserves, when the module starts, memory for exceptions
// thrown when the heap is exhausted, and gives it back only here.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// When FreeLibrary unloads the module, the unloading thread's record goes as if the thread ended
// there. Of the other threads, the ones the module started have ended (their objects are gone),
// and COM unloads the module on the thread that has used it. A thread callback of the module's
// own, in the section before the runtime's (".CRT$XLF"), so that it runs just before the runtime
// gives up its thread-local slot, whichever the system calls first, the module's entry point or
// its thread callbacks.
void NTAPI FreeUnloadingThreadRecord(PVOID hModule, DWORD dwReason, PVOID pReserved) {
    if (dwReason == DLL_PROCESS_DETACH && pReserved == nullptr && __xl_f != nullptr) {
        __xl_f(hModule, DLL_THREAD_DETACH, nullptr);
    }
}

}  // namespace

extern "C" {
__attribute__((section(".CRT$XLE"), used)) PIMAGE_TLS_CALLBACK g_pfnFreeUnloadingThreadRecord =
    FreeUnloadingThreadRecord;
}

using namespace velmarik;

BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_DETACH && lpReserved == nullptr) {
        // Unloaded by FreeLibrary while the process and COM go on; at process exit (lpReserved
        // set) nothing needs tidying, and COM may be gone already.
        ReleaseModuleResources();
        // Last: the module throws nothing from here on.
        __gnu_cxx::__freeres();
    }
    return TRUE;
}

STDAPI DllRegisterServer() {
    if (!RegisterModuleTypeLib(ModuleInstance(), LIBID_VELMARIKLib)) {
        return SELFREG_E_TYPELIB;
    }
    if (!UpdateRegistryAll(g_factories, true)) {
        return SELFREG_E_CLASS;
    }
    return RegisterServerTypeLib(ModuleInstance());
}

// Every step runs whatever an earlier one gave, so that a registration damaged by hand, or left
// half-removed, goes as far as it can; the first failure is the result.
STDAPI DllUnregisterServer() {
    HRESULT hr = S_OK;
    if (!UnregisterModuleTypeLib(ModuleInstance(), LIBID_VELMARIKLib, VELMARIK_TYPELIB_MAJOR,
                                 VELMARIK_TYPELIB_MINOR, 0)) {
        hr = SELFREG_E_TYPELIB;
    }
    if (!UpdateRegistryAll(g_factories, false) && SUCCEEDED(hr)) {
        hr = SELFREG_E_CLASS;
    }
    UnregisterServerTypeLib(LIBID_VELMARIKLib, VELMARIK_TYPELIB_MAJOR, VELMARIK_TYPELIB_MINOR, 0);
    return hr;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    const HRESULT hr = GetFactoryClassObject(g_factories, rclsid, riid, ppv);
    if (SUCCEEDED(hr)) {
        return hr;
    }
    return ServerLayerGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    const bool bFrameworkIdle = ModuleObjectCount() == 0 && ModuleLockCount() == 0;
    return bFrameworkIdle && SERVER_LAYER_LOCKS == 0 ? S_OK : S_FALSE;
}
