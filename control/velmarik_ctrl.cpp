// The control's life: construction, window creation, the one-second timer, Init, destruction.
#include "control/velmarik_ctrl.h"

#include <cstring>

#include "base/current_directory.h"
#include "control/record_path.h"

namespace velmarik {

namespace {
constexpr std::uint32_t HEARTBEAT_TIMER_ID = 0;
constexpr Millis HEARTBEAT_PERIOD{1000};
}  // namespace

CVelmarikCtrl::CVelmarikCtrl(IControlSite& site, IHidPlatform& hidPlatform,
                             IRecorderPlatform& recorderPlatform)
    : CControlBase(site),
      m_hidManager(hidPlatform, site.GetClock()),
      m_recorderPlatform(recorderPlatform) {}

// m_hidManager goes first of the members (it is the first declared, so the last destroyed by
// the language): close it explicitly so every reader has ended before anything else goes.
CVelmarikCtrl::~CVelmarikCtrl() {
    for (int slot = 0; slot < LINE_COUNT; ++slot) {
        m_hidManager.CloseSlot(slot);
    }
}

int CVelmarikCtrl::OnCreate() {
    if (CControlBase::OnCreate() == -1) {
        return -1;
    }
    AllocRecorderBuffers();
    m_hidManager.SendHeartbeatAll();
    SetTimer(HEARTBEAT_TIMER_ID, HEARTBEAT_PERIOD);
    return 0;
}

void CVelmarikCtrl::OnDestroy() {
    CControlBase::OnDestroy();
    ShutdownRecorder();
}

void CVelmarikCtrl::OnTimer(std::uint32_t nIdEvent) {
    if (nIdEvent == HEARTBEAT_TIMER_ID) {
        m_hidManager.SendHeartbeatAll();
        if (++m_nTimerTicks > 1) {
            m_nTimerTicks = 0;
            m_hidManager.Rescan();
        }
    }
    CControlBase::OnTimer(nIdEvent);
}

std::int32_t CVelmarikCtrl::Init() {
    // A current directory that cannot be read, or that leaves no room for the subdirectory and
    // its NUL, gives an empty record directory; the device link starts all the same.
    m_szRecordDir.fill('\0');
    const std::string strCurrent = CurrentDirectory();
    const std::string strRecordDir = strCurrent.empty() ? "" : MakeRecordDir(strCurrent);
    if (strRecordDir.size() < m_szRecordDir.size()) {
        std::memcpy(m_szRecordDir.data(), strRecordDir.data(), strRecordDir.size());
    }
    const std::int32_t nStarted = m_hidManager.Start(
        GetWindow(), WM_PHONE_ARRIVED, WM_PHONE_REMOVED, WM_PHONE_KEY, WM_PHONE_STATE,
        WM_PHONE_CALLER_ID, WM_PHONE_STOP_LIUYAN, WM_PHONE_MUTE_KEY);
    return nStarted == 1 ? 0 : -1;
}

}  // namespace velmarik
