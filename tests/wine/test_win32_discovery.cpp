// A discovery pass of the device link over the real Windows platform: Wine's own HID devices are
// opened for their identity, closed again and passed over, and the pass reports that no adapter
// is present.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "devicelink/hid_device_manager.h"
#include "devicelink/win32/win32_hid_platform.h"
#include "tests/wine/wine_hid.h"

namespace velmarik {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The Windows platform with a log of what was opened through it. The discovery pass's thread.
class CLoggingHidPlatform final : public IHidPlatform {
  public:
    // Calls that open no device are passed on without a log entry; the tests compare only what was
    // opened.
    std::unique_ptr<IHidInterfaceList> ListInterfaces() override {
        return m_pPlatform->ListInterfaces();
    }
    std::unique_ptr<IHidAttributeHandle> OpenForAttributes(const std::string& strPath) override {
        // Logged before the attempt, so a device that cannot be opened still counts as looked at.
        m_attributeOpens.push_back(strPath);
        auto pHandle = m_pPlatform->OpenForAttributes(strPath);
        // A failed open has to stay null for the caller. Wrapped, it would look like a success and
        // raise the count of open handles.
        if (!pHandle) {
            return nullptr;
        }
        return std::make_unique<CCountedHandle>(std::move(pHandle), m_nOpenAttributeHandles);
    }
    std::unique_ptr<IHidIoHandle> OpenForRead(const std::string& strPath) override {
        // Opens for reading and writing share one log, so a single check that it is empty rules
        // out both.
        m_ioOpens.push_back(strPath);
        return m_pPlatform->OpenForRead(strPath);
    }
    std::unique_ptr<IHidIoHandle> OpenForWrite(const std::string& strPath) override {
        m_ioOpens.push_back(strPath);
        return m_pPlatform->OpenForWrite(strPath);
    }
    std::unique_ptr<IEvent> CreateEvent() override { return m_pPlatform->CreateEvent(); }
    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override {
        return m_pPlatform->WaitAny(events, timeout);
    }
    std::unique_ptr<IHidTransfer> CreateTransfer(IEvent& completion) override {
        return m_pPlatform->CreateTransfer(completion);
    }
    std::unique_ptr<IHidThread> StartThread(std::function<void()> body) override {
        return m_pPlatform->StartThread(std::move(body));
    }

    const std::vector<std::string>& AttributeOpens() const { return m_attributeOpens; }
    const std::vector<std::string>& IoOpens() const { return m_ioOpens; }
    int OpenAttributeHandles() const { return m_nOpenAttributeHandles; }

  private:
    // Raises the platform's count for as long as it lives, so the count returns to 0 only when
    // each handle given out has been destroyed. It keeps a reference to that count and must not
    // outlive the platform.
    class CCountedHandle final : public IHidAttributeHandle {
      public:
        CCountedHandle(std::unique_ptr<IHidAttributeHandle> pHandle, int& nOpen)
            : m_pHandle(std::move(pHandle)), m_nOpen(nOpen) {
            ++m_nOpen;
        }
        ~CCountedHandle() override { --m_nOpen; }
        bool GetAttributes(std::uint16_t& nVendorId, std::uint16_t& nProductId) override {
            return m_pHandle->GetAttributes(nVendorId, nProductId);
        }
        bool GetReportLengths(std::uint16_t& nInputLength, std::uint16_t& nOutputLength) override {
            return m_pHandle->GetReportLengths(nInputLength, nOutputLength);
        }

      private:
        std::unique_ptr<IHidAttributeHandle> m_pHandle;
        int& m_nOpen;
    };

    // The logs and the count below have no lock: opens have to happen on the thread that later
    // reads them, or be finished by then.
    std::unique_ptr<IHidPlatform> m_pPlatform = CreateWin32HidPlatform();
    std::vector<std::string> m_attributeOpens;
    std::vector<std::string> m_ioOpens;
    int m_nOpenAttributeHandles = 0;
};

// Any thread posts; the test reads after the pass.
class CCollectingTarget final : public INotifyTarget {
  public:
    // Returns true so that the manager sees the notification as delivered.
    bool PostNotification(PhoneNotification notification) override {
        std::lock_guard lock(m_mutex);
        m_notifications.push_back(std::move(notification));
        return true;
    }
    // Gives a copy and leaves the list as it is, so a later call returns the earlier notifications
    // too. The test with three passes relies on this and expects three removals together.
    std::vector<PhoneNotification> Taken() {
        std::lock_guard lock(m_mutex);
        return m_notifications;
    }

  private:
    std::mutex m_mutex;
    std::vector<PhoneNotification> m_notifications;
};

class Win32DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Listing through the logging platform adds nothing to its logs, so the paths can be
        // compared with the opens of the pass itself.
        m_paths = test::ListedPaths(m_platform);
        // Without a device the comparisons below would hold for a pass that opened nothing.
        ASSERT_THAT(m_paths, testing::Not(IsEmpty()));
        for (const std::string& strPath : m_paths) {
            // A separate platform is used here, because opens through m_platform would be logged
            // and mixed with those of the pass.
            const auto pAttributes = CreateWin32HidPlatform()->OpenForAttributes(strPath);
            std::uint16_t nVendorId = 0;
            std::uint16_t nProductId = 0;
            // The identifiers are read only after the device opened and answered. With a real
            // adapter present the pass would not report an empty result, so the test is skipped
            // rather than failed.
            if (pAttributes && pAttributes->GetAttributes(nVendorId, nProductId) &&
                nVendorId == 0x1267 && nProductId == 0x5AA5) {
                GTEST_SKIP() << "an adapter is plugged in: " << strPath;
            }
        }
    }

    // The first discovery pass is over when this returns: the tests read the notifications and
    // logs straight after it, without a wait.
    std::int32_t Start() {
        return m_manager.Start(&m_target, WM_PHONE_ARRIVED, WM_PHONE_REMOVED, WM_PHONE_KEY,
                               WM_PHONE_STATE, WM_PHONE_CALLER_ID, WM_PHONE_STOP_LIUYAN,
                               WM_PHONE_MUTE_KEY);
    }

    // What a pass posts when it finds no adapter: the removal message with zero values and no
    // further data.
    static PhoneNotification RemovalOfAll() { return {WM_PHONE_REMOVED, 0, 0, {}}; }

    std::unique_ptr<IClock> m_pClock = CreateSystemClock();
    CLoggingHidPlatform m_platform;
    CCollectingTarget m_target;
    // Holds references to the platform and the clock, so it is declared after them and destroyed
    // before them. The target is likewise declared earlier.
    CHidDeviceManager m_manager{m_platform, *m_pClock};
    std::vector<std::string> m_paths;
};

TEST_F(Win32DiscoveryTest, WinesDevicesAreOpenedForTheirIdentityAndPassedOver) {
    EXPECT_EQ(Start(), 0);

    EXPECT_THAT(m_target.Taken(), ElementsAre(RemovalOfAll()));
    // Each listed device is opened exactly once, in the order of the listing.
    EXPECT_THAT(m_platform.AttributeOpens(), ElementsAreArray(m_paths));
    EXPECT_EQ(m_platform.OpenAttributeHandles(), 0);
    // The identity alone rules a device out, so none is opened for reading or writing.
    EXPECT_THAT(m_platform.IoOpens(), IsEmpty());
    for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
        EXPECT_FALSE(m_manager.IsSlotOccupied(nSlot)) << nSlot;
    }
}

TEST_F(Win32DiscoveryTest, EveryPassLooksAtThemAgainAndAgainReportsNoAdapter) {
    // Start, Rescan and DiscoverDevices each make one full pass and do not remember the devices
    // passed over before. With paths A and B the log reads A, B, A, B, A, B.
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(m_manager.Rescan(), 0);
    EXPECT_EQ(m_manager.DiscoverDevices(), 0);

    EXPECT_THAT(m_target.Taken(), ElementsAre(RemovalOfAll(), RemovalOfAll(), RemovalOfAll()));
    std::vector<std::string> threePasses = m_paths;
    threePasses.insert(threePasses.end(), m_paths.begin(), m_paths.end());
    threePasses.insert(threePasses.end(), m_paths.begin(), m_paths.end());
    EXPECT_THAT(m_platform.AttributeOpens(), ElementsAreArray(threePasses));
    EXPECT_EQ(m_platform.OpenAttributeHandles(), 0);
    EXPECT_THAT(m_platform.IoOpens(), IsEmpty());
}

}  // namespace
}  // namespace velmarik
