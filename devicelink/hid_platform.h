// The operating-system services the device link needs, one implementation per platform
// (linux/, win32/) and a scriptable fake beside this header. Each platform only translates to its
// OS calls and back; every check and decision lives in CHidDeviceManager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"

namespace velmarik {

// The listing of present HID interfaces taken at the start of a discovery pass.
class IHidInterfaceList {
  public:
    enum class EntryResult { Path, Unreadable, End };

    virtual ~IHidInterfaceList() = default;
    // The path of the interface at nIndex (0, 1, 2 …); End when there is none at that index or the
    // enumeration fails there.
    virtual EntryResult GetInterfacePath(std::uint32_t nIndex, std::string& strPath) = 0;
};

// An interface opened with no access rights, for its identity and capabilities only.
class IHidAttributeHandle {
  public:
    virtual ~IHidAttributeHandle() = default;
    virtual bool GetAttributes(std::uint16_t& nVendorId, std::uint16_t& nProductId) = 0;
    // Report lengths in bytes, the report identifier byte included (9 for the adapter).
    virtual bool GetReportLengths(std::uint16_t& nInputLength, std::uint16_t& nOutputLength) = 0;
};

// The record of one transfer at a time (Win32's OVERLAPPED): the event that the platform sets
// when the transfer has ended. Created by the platform; opaque to the device link.
class IHidTransfer {
  public:
    virtual ~IHidTransfer() = default;
};

enum class TransferStart {
    Completed,  // done already; its byte count can be fetched at once
    Pending,    // the transfer's event is set when it ends
    Refused,    // nothing started, for now (the driver short of resources, a transfer still
                // pending); the event will not be set
    Gone,       // nothing started: the device has gone and this handle will never transfer
                // again; the event will not be set
};

// An interface opened for overlapped reading or writing.
class IHidIoHandle {
  public:
    virtual ~IHidIoHandle() = default;
    // pBuffer stays in use until the transfer has ended (fetched with GetTransferResult).
    virtual TransferStart StartRead(std::uint8_t* pBuffer, std::size_t nLength,
                                    IHidTransfer& transfer) = 0;
    virtual TransferStart StartWrite(const std::uint8_t* pData, std::size_t nLength,
                                     IHidTransfer& transfer) = 0;
    // Blocks until the transfer has ended, then gives its byte count; 0 when it failed or was
    // cancelled.
    virtual std::size_t GetTransferResult(IHidTransfer& transfer) = 0;
    // Asks the pending transfer on this handle to end as soon as it can (CancelIo).
    virtual void CancelTransfer() = 0;
};

// A thread started by the platform. Its destructor joins it.
class IHidThread {
  public:
    virtual ~IHidThread() = default;
    // Blocks until the thread's body has returned.
    virtual void Join() = 0;
};

// Any thread may call a platform; each handle is used by one thread at a time.
class IHidPlatform {
  public:
    virtual ~IHidPlatform() = default;

    // nullptr when the list cannot be obtained.
    virtual std::unique_ptr<IHidInterfaceList> ListInterfaces() = 0;

    // Opens an existing device, sharing it with others; nullptr on failure.
    virtual std::unique_ptr<IHidAttributeHandle> OpenForAttributes(const std::string& strPath) = 0;
    virtual std::unique_ptr<IHidIoHandle> OpenForRead(const std::string& strPath) = 0;
    virtual std::unique_ptr<IHidIoHandle> OpenForWrite(const std::string& strPath) = 0;

    // Manual-reset events, created unsignalled; nullptr on failure.
    virtual std::unique_ptr<IEvent> CreateEvent() = 0;
    // Waits for the first of the platform's events (WAIT_TIMED_OUT after the time-out; none given
    // waits for ever). An event bound to a pending read is set when that read ends.
    virtual int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) = 0;

    // A transfer record bound to one of the platform's events; nullptr on failure.
    virtual std::unique_ptr<IHidTransfer> CreateTransfer(IEvent& completion) = 0;

    // nullptr when the thread cannot be started.
    virtual std::unique_ptr<IHidThread> StartThread(std::function<void()> body) = 0;
};

}  // namespace velmarik
