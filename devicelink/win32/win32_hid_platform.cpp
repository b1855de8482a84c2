// Listing through SetupAPI, identity and report lengths through hid.dll, and threads; events and
// transfers live in their own files beside this one.
#include "devicelink/win32/win32_hid_platform.h"

#include <cstddef>
#include <vector>

#include "base/win32/scoped_handle.h"
#include "base/win32/windows_sdk.h"
#include "devicelink/win32/win32_event.h"
#include "devicelink/win32/win32_hid_io.h"

#include <setupapi.h>
// mingw-w64's HID headers declare their functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

namespace velmarik {
namespace {

// One SetupDiGetClassDevs snapshot, destroyed with its owner. The discovery pass's thread.
class CSetupDiInterfaceList final : public IHidInterfaceList {
  public:
    CSetupDiInterfaceList(HDEVINFO hDevInfo, const GUID& hidGuid)
        : m_hDevInfo(hDevInfo), m_hidGuid(hidGuid) {}
    ~CSetupDiInterfaceList() override { ::SetupDiDestroyDeviceInfoList(m_hDevInfo); }
    CSetupDiInterfaceList(const CSetupDiInterfaceList&) = delete;
    CSetupDiInterfaceList& operator=(const CSetupDiInterfaceList&) = delete;

    EntryResult GetInterfacePath(std::uint32_t nIndex, std::string& strPath) override {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!::SetupDiEnumDeviceInterfaces(m_hDevInfo, nullptr, &m_hidGuid, nIndex,
                                           &interfaceData)) {
            return EntryResult::End;
        }
        DWORD dwRequired = 0;
        if (::SetupDiGetDeviceInterfaceDetailA(m_hDevInfo, &interfaceData, nullptr, 0, &dwRequired,
                                               nullptr) ||
            ::GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
            dwRequired < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            return EntryResult::Unreadable;
        }
        // DWORDs for the alignment of the record's cbSize.
        std::vector<DWORD> storage((dwRequired + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        // The fixed part's size, which SetupAPI checks: 5 on 32-bit Windows (setupapi.h packs
        // the record to 1 byte there), not the path's length.
        pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!::SetupDiGetDeviceInterfaceDetailA(m_hDevInfo, &interfaceData, pDetail, dwRequired,
                                                nullptr, nullptr)) {
            return EntryResult::Unreadable;
        }
        strPath = pDetail->DevicePath;
        return EntryResult::Path;
    }

  private:
    const HDEVINFO m_hDevInfo;
    GUID m_hidGuid;
};

// The preparsed data of one interface, freed with its owner.
class CPreparsedData {
  public:
    explicit CPreparsedData(HANDLE hDevice) {
        if (!::HidD_GetPreparsedData(hDevice, &m_pData)) {
            m_pData = nullptr;
        }
    }
    ~CPreparsedData() {
        if (m_pData != nullptr) {
            ::HidD_FreePreparsedData(m_pData);
        }
    }
    CPreparsedData(const CPreparsedData&) = delete;
    CPreparsedData& operator=(const CPreparsedData&) = delete;

    PHIDP_PREPARSED_DATA Get() const { return m_pData; }

  private:
    PHIDP_PREPARSED_DATA m_pData = nullptr;
};

// One thread at a time (the discovery pass's).
class CWin32HidAttributeHandle final : public IHidAttributeHandle {
  public:
    explicit CWin32HidAttributeHandle(CScopedHandle hDevice) : m_hDevice(std::move(hDevice)) {}

    bool GetAttributes(std::uint16_t& nVendorId, std::uint16_t& nProductId) override {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!::HidD_GetAttributes(m_hDevice.Get(), &attributes)) {
            return false;
        }
        nVendorId = attributes.VendorID;
        nProductId = attributes.ProductID;
        return true;
    }

    bool GetReportLengths(std::uint16_t& nInputLength, std::uint16_t& nOutputLength) override {
        const CPreparsedData preparsed(m_hDevice.Get());
        if (preparsed.Get() == nullptr) {
            return false;
        }
        HIDP_CAPS caps{};
        if (::HidP_GetCaps(preparsed.Get(), &caps) != HIDP_STATUS_SUCCESS) {
            return false;
        }
        nInputLength = caps.InputReportByteLength;
        nOutputLength = caps.OutputReportByteLength;
        return true;
    }

  private:
    CScopedHandle m_hDevice;
};

// Owned by the thread that started it; the destructor joins.
class CWin32HidThread final : public IHidThread {
  public:
    ~CWin32HidThread() override { Join(); }

    bool Start(std::function<void()> body) {
        m_pBody = std::make_unique<std::function<void()>>(std::move(body));
        m_hThread.Reset(::CreateThread(nullptr, 0, &ThreadProc, m_pBody.get(), 0, nullptr));
        return m_hThread.IsValid();
    }

    void Join() override {
        if (!m_hThread.IsValid()) {
            return;
        }
        ::WaitForSingleObject(m_hThread.Get(), INFINITE);
        m_hThread.Reset();
    }

  private:
    static DWORD WINAPI ThreadProc(LPVOID pParameter) {
        (*static_cast<std::function<void()>*>(pParameter))();
        return 0;
    }

    // Lives until the thread has been joined, since the thread runs it.
    std::unique_ptr<std::function<void()>> m_pBody;
    CScopedHandle m_hThread;
};

}  // namespace

std::unique_ptr<IHidInterfaceList> CWin32HidPlatform::ListInterfaces() {
    GUID hidGuid{};
    ::HidD_GetHidGuid(&hidGuid);
    const HDEVINFO hDevInfo =
        ::SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hDevInfo == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<CSetupDiInterfaceList>(hDevInfo, hidGuid);
}

std::unique_ptr<IHidAttributeHandle> CWin32HidPlatform::OpenForAttributes(
    const std::string& strPath) {
    // No access rights: enough for the identity and capabilities, and granted even while another
    // program holds the device, a keyboard or mouse that Windows keeps for itself included.
    CScopedHandle hDevice(::CreateFileA(strPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    if (!hDevice.IsValid()) {
        return nullptr;
    }
    return std::make_unique<CWin32HidAttributeHandle>(std::move(hDevice));
}

std::unique_ptr<IHidIoHandle> CWin32HidPlatform::OpenForRead(const std::string& strPath) {
    return CWin32HidIoHandle::Open(strPath, GENERIC_READ);
}

std::unique_ptr<IHidIoHandle> CWin32HidPlatform::OpenForWrite(const std::string& strPath) {
    return CWin32HidIoHandle::Open(strPath, GENERIC_WRITE);
}

std::unique_ptr<IEvent> CWin32HidPlatform::CreateEvent() {
    return CWin32Event::Create();
}

int CWin32HidPlatform::WaitAny(std::initializer_list<IEvent*> events,
                               std::optional<Millis> timeout) {
    return WaitAnyWin32Event(events, timeout);
}

std::unique_ptr<IHidTransfer> CWin32HidPlatform::CreateTransfer(IEvent& completion) {
    return std::make_unique<CWin32Transfer>(static_cast<CWin32Event&>(completion));
}

std::unique_ptr<IHidThread> CWin32HidPlatform::StartThread(std::function<void()> body) {
    auto pThread = std::make_unique<CWin32HidThread>();
    if (!pThread->Start(std::move(body))) {
        return nullptr;
    }
    return pThread;
}

std::unique_ptr<IHidPlatform> CreateWin32HidPlatform() {
    return std::make_unique<CWin32HidPlatform>();
}

}  // namespace velmarik
