// VelmarikTest.ocx, the control's test build: the same control object, framework, page and
// resources as Velmarik.ocx, on the shared fake HID platform instead of the system's adapters,
// under classes of its own, with the bench that drives the simulated adapters.
#include <array>

#include "base/clock.h"
#include "control/win32/wavein_recorder_platform.h"
#include "server/win32/class_factory.h"
#include "server/win32/com_module.h"
#include "server/win32/registration.h"
#include "server/win32/resource.h"
#include "server/win32/velmarik_guids.h"
#include "server/win32/velmarik_object.h"
#include "server/win32/velmarik_prop_page.h"
#include "tests/wine_host/test_module/simulated_bench.h"
// The test build's own GUIDs are defined here, after every system header.
#include <initguid.h>

#include "tests/wine_host/test_module/test_identities.h"

namespace velmarik::test {

namespace {

// The control described by the shipped library's coclass, as every host binds events through it.
const OleControlClass g_testControlClass{
    .clsid = CLSID_VelmarikTest,
    .clsidCoclass = CLSID_Velmarik,
    .iidDispatch = DIID__DVelmarik,
    .iidEvents = DIID__DVelmarikEvents,
    .libid = LIBID_VELMARIKLib,
    .wVerMajor = VELMARIK_TYPELIB_MAJOR,
    .wVerMinor = VELMARIK_TYPELIB_MINOR,
    .idUserTypeName = IDS_VELMARIK,
    .dwMiscStatus = VELMARIK_MISC_STATUS,
    .propertyPages = std::span<const CLSID>(&CLSID_VelmarikTestPropPage, 1),
};

HRESULT CreateTestControl(REFIID riid, void** ppv) {
    ControlPlatforms platforms;
    platforms.pClock = CreateSystemClock();
    platforms.pHid = CreateSharedHidPlatform();
    platforms.pRecorder = CreateWaveInRecorderPlatform();
    platforms.waveTranslator = TranslateWaveInMessage;
    return CVelmarikObject::Create(g_testControlClass, std::move(platforms), riid, ppv);
}

bool UpdateControlRegistry(bool bRegister) {
    return UpdateControlClassRegistry(bRegister, CLSID_VelmarikTest, TEST_CTRL_PROGID);
}

bool UpdatePropertyPageRegistry(bool bRegister) {
    if (!bRegister) {
        return UnregisterClass(CLSID_VelmarikTestPropPage, nullptr);
    }
    return RegisterPropertyPageClass(ModuleInstance(), CLSID_VelmarikTestPropPage,
                                     IDS_VELMARIK_PPG);
}

bool UpdateBenchRegistry(bool bRegister) {
    if (!bRegister) {
        return UnregisterClass(CLSID_VelmarikTestBench, TEST_BENCH_PROGID);
    }
    return RegisterAutomationClass(ModuleInstance(), CLSID_VelmarikTestBench, TEST_BENCH_PROGID,
                                   TEST_BENCH_TYPE_NAME);
}

CClassFactory g_controlFactory(CLSID_VelmarikTest, TEST_CTRL_PROGID, CreateTestControl,
                               UpdateControlRegistry);
CClassFactory g_propertyPageFactory(CLSID_VelmarikTestPropPage, TEST_PROPPAGE_PROGID,
                                    CVelmarikPropPage::Create, UpdatePropertyPageRegistry);
CClassFactory g_benchFactory(CLSID_VelmarikTestBench, TEST_BENCH_PROGID, CSimulatedBench::Create,
                             UpdateBenchRegistry);
const std::array<CClassFactory*, 3> g_factories = {&g_controlFactory, &g_propertyPageFactory,
                                                   &g_benchFactory};

}  // namespace

}  // namespace velmarik::test

using namespace velmarik;
using namespace velmarik::test;

BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_DETACH && lpReserved == nullptr) {
        ReleaseModuleResources();
    }
    return TRUE;
}

STDAPI DllRegisterServer() {
    if (!RegisterModuleTypeLib(ModuleInstance(), LIBID_VELMARIKLib)) {
        return SELFREG_E_TYPELIB;
    }
    return UpdateRegistryAll(g_factories, true) ? S_OK : SELFREG_E_CLASS;
}

// As the shipped module's: every step, the first failure.
STDAPI DllUnregisterServer() {
    const bool bTypeLib = UnregisterModuleTypeLib(
        ModuleInstance(), LIBID_VELMARIKLib, VELMARIK_TYPELIB_MAJOR, VELMARIK_TYPELIB_MINOR, 0);
    const bool bClasses = UpdateRegistryAll(g_factories, false);
    if (!bTypeLib) {
        return SELFREG_E_TYPELIB;
    }
    return bClasses ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return GetFactoryClassObject(g_factories, rclsid, riid, ppv);
}

// The simulated adapters outlive every object (a test plugs them in before it creates a control,
// and keeps them between controls), so the module that holds them stays loaded.
STDAPI DllCanUnloadNow() {
    return S_FALSE;
}
