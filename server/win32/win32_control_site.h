// The control's host on Windows: a message-only window on the host's thread that takes the
// posted notifications, timer ticks and wave-input messages, events fired through the
// connection point's sinks, and message boxes with the wide-character API.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "control/control_base.h"
#include "control/control_site.h"
#include "control/notification_queue.h"
#include "control/win32/win32_window.h"
#include "server/win32/com_sdk.h"
#include "server/win32/connection_point.h"

namespace velmarik {

// The two calls behind every message box, so that tests can watch the boxes instead of the
// screen. The control's thread.
class IMessageBoxApi {
  public:
    virtual void Beep(UINT uType) = 0;
    virtual int ShowBox(HWND hWndOwner, const wchar_t* pszText, const wchar_t* pszCaption,
                        UINT uType) = 0;

  protected:
    ~IMessageBoxApi() = default;
};

// MessageBeep and MessageBoxW.
IMessageBoxApi& SystemMessageBoxApi();

// How a wave-input message (MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE) reaches the control; the
// recorder platform that opened the device knows what its wParam and lParam stand for. Without
// one, the message goes on as it came.
using WaveMessageTranslator = std::function<WindowMessage(UINT nMsg, WPARAM wParam, LPARAM lParam)>;

// The thread that creates the window (the host's thread, the object's apartment), apart from
// what the window's notification target accepts from any thread.
class CWin32ControlSite final : public IControlSite {
  public:
    CWin32ControlSite(IClock& clock, const IEventSinkList& sinks);
    ~CWin32ControlSite();
    CWin32ControlSite(const CWin32ControlSite&) = delete;
    CWin32ControlSite& operator=(const CWin32ControlSite&) = delete;

    // Creates the message-only window; its WM_CREATE is the control's MSG_CREATE. False, and no
    // window, when the control refuses creation or the system creates no window.
    bool CreateControlWindow(CControlBase& control);
    // The control gets MSG_DESTROY; its timers end with the window, and notifications still
    // queued are dropped. Posting to the window fails from here on.
    void DestroyControlWindow();
    HWND WindowHandle() const { return m_hWnd; }

    // The container's window, once the control knows it, owns the control's message boxes; until
    // then the message window does.
    void SetContainerWindow(HWND hWndContainer) { m_hWndContainer = hWndContainer; }
    void SetMessageBoxApi(IMessageBoxApi& api) { m_pMessageBoxApi = &api; }
    // The COM object that owns the site, held while the control handles a message.
    void SetOwner(IUnknown* pOwner) { m_pOwner = pOwner; }
    void SetWaveMessageTranslator(WaveMessageTranslator translator);

    // A container that freezes events (IOleControl::FreezeEvents) would drop them; they wait here
    // instead, in order, and go out when the last freeze is lifted. Freezes nest.
    void FreezeEvents(bool bFreeze);
    bool AreEventsFrozen() const { return m_nFreezeCount > 0; }

    // For a module that is being unloaded: no window of the class may exist any more.
    static void UnregisterWindowClass();

    // Any thread: where call must run so that it may destroy the window. Here: on the caller's
    // thread, which is the window's, or there is no window. Posted: it runs on the window's thread
    // when that thread next takes its messages. Stranded: the window lives on a thread that takes
    // no more messages; call never runs, and what the window reaches must stay.
    enum class WindowThreadCall { Here, Posted, Stranded };
    WindowThreadCall CallOnWindowThread(std::function<void()> call);

    IClock& GetClock() override { return m_clock; }
    INotifyTarget* GetWindow() override;
    bool SetTimer(std::uint32_t nId, Millis period) override;
    void ShowMessageBox(MessageBoxKind kind, std::string_view text, bool bWarningSound) override;
    // Synchronous, unless the container has frozen events (above).
    void FireEvent(const EventInfo& event, std::span<const EventArg> args) override;

  private:
    struct FrozenEvent {
        const EventInfo* pEvent;
        std::vector<EventArg> args;
    };

    // Any thread: queues notifications for the window while it lives, each with a message that
    // wakes the window for it. Its HWND is there for the sound input, which posts to the window
    // itself.
    class CNotifyTarget final : public INotifyTarget, public IWin32Window {
      public:
        bool PostNotification(PhoneNotification notification) override;
        HWND GetHwnd() override;
        void Open(HWND hWnd);
        // No post reaches the window once this returns; notifications still queued go.
        void Close();
        // The window's thread, for a message of one of the notification codes: the notification
        // it wakes the window for, when the next one queued is of its code.
        std::optional<PhoneNotification> Receive(UINT nMsg);

      private:
        std::mutex m_mutex;
        HWND m_hWnd = nullptr;  // guarded by m_mutex
        CNotificationQueue m_queue;
    };

    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    // Hands a message to the control, when there is one.
    void Deliver(const WindowMessage& message);
    void DeliverEvent(const EventInfo& event, std::span<const EventArg> args);

    IClock& m_clock;
    const IEventSinkList& m_sinks;
    CNotifyTarget m_target;
    CControlBase* m_pControl = nullptr;  // from WM_CREATE to the end of WM_DESTROY
    HWND m_hWnd = nullptr;
    HWND m_hWndContainer = nullptr;
    IUnknown* m_pOwner = nullptr;
    IMessageBoxApi* m_pMessageBoxApi;
    WaveMessageTranslator m_waveTranslator;
    int m_nFreezeCount = 0;
    std::vector<FrozenEvent> m_frozenEvents;
    // Set by CallOnWindowThread before its post; the post itself carries nothing that a stranger
    // posting the same message could choose.
    std::function<void()> m_pendingCall;
    std::atomic<bool> m_bCallPending{false};
};

}  // namespace velmarik
