// The Linux window of the control: a target that turns posts into apartment tasks while it lives.
#include "server/apartment_site.h"

#include <algorithm>
#include <cstdio>

namespace velmarik {

class CApartmentSite::CWindow final : public INotifyTarget,
                                      public std::enable_shared_from_this<CWindow> {
  public:
    CWindow(CApartment& apartment, CControlBase& control, std::uint64_t nTimerKeyBase)
        : m_apartment(apartment), m_control(control), m_nTimerKeyBase(nTimerKeyBase) {}

    // Any thread. The task carries the notification whole, its caller number included: only
    // the device link posts to this window, and nothing is lost however long the thread is held.
    bool PostNotification(PhoneNotification notification) override {
        if (!m_bAlive.load()) {
            return false;
        }
        return m_apartment.Post([self = shared_from_this(), message = std::move(notification)] {
            self->Deliver(message);
        });
    }

    void Deliver(const WindowMessage& message) {
        if (m_bAlive.load()) {
            m_control.WindowProc(message);
        }
    }

    void Kill() {
        m_bAlive.store(false);
        for (std::uint32_t nId : m_timerIds) {
            m_apartment.KillTimer(m_nTimerKeyBase + nId);
        }
        m_timerIds.clear();
    }

    bool SetTimer(std::uint32_t nId, Millis period) {
        if (!m_bAlive.load()) {
            return false;
        }
        // The apartment keeps the tick until the timer is killed or replaced; a strong pointer
        // here would keep the window alive just as long.
        std::weak_ptr<CWindow> weak = weak_from_this();
        m_apartment.SetTimer(m_nTimerKeyBase + nId, period, [weak, nId] {
            if (auto self = weak.lock()) {
                self->Deliver(WindowMessage{MSG_TIMER, static_cast<std::intptr_t>(nId), 0, {}});
            }
        });
        if (std::find(m_timerIds.begin(), m_timerIds.end(), nId) == m_timerIds.end()) {
            m_timerIds.push_back(nId);
        }
        return true;
    }

  private:
    CApartment& m_apartment;
    CControlBase& m_control;
    const std::uint64_t m_nTimerKeyBase;
    std::atomic<bool> m_bAlive{true};
    std::vector<std::uint32_t> m_timerIds;  // apartment thread
};

void PrintMessageBoxToStderr(MessageBoxKind kind, std::string_view text, bool bWarningSound) {
    std::fprintf(stderr, "velmarik: %s%s: %.*s\n", bWarningSound ? "(beep) " : "",
                 kind == MessageBoxKind::Control ? "message" : "module message",
                 static_cast<int>(text.size()), text.data());
}

CApartmentSite::CApartmentSite(CApartment& apartment) : m_apartment(apartment) {}

CApartmentSite::~CApartmentSite() {
    for (auto& window : m_windows) {
        window->Kill();
    }
}

bool CApartmentSite::CreateControlWindow(CControlBase& control) {
    DestroyControlWindow();
    // Each window gets its own range of timer keys, so timers of two windows never collide.
    auto window = std::make_shared<CWindow>(m_apartment, control, m_nNextTimerKeyBase);
    m_nNextTimerKeyBase += std::uint64_t{1} << 32;
    // Made current before MSG_CREATE, so that the control can already use GetWindow and SetTimer
    // while it handles that message. A refusal (-1) kills any timers it set by then.
    m_pCurrentWindow = window;
    m_windows.push_back(window);
    if (control.WindowProc(WindowMessage{MSG_CREATE, 0, 0, {}}) == -1) {
        window->Kill();
        m_pCurrentWindow.reset();
        return false;
    }
    return true;
}

void CApartmentSite::DestroyControlWindow() {
    if (!m_pCurrentWindow) {
        return;
    }
    // Deliver passes nothing on after Kill, so the control must get MSG_DESTROY first.
    m_pCurrentWindow->Deliver(WindowMessage{MSG_DESTROY, 0, 0, {}});
    m_pCurrentWindow->Kill();
    m_pCurrentWindow.reset();
}

void CApartmentSite::Advise(IEventSink* pSink) {
    if (pSink != nullptr && std::find(m_sinks.begin(), m_sinks.end(), pSink) == m_sinks.end()) {
        m_sinks.push_back(pSink);
    }
}

void CApartmentSite::Unadvise(IEventSink* pSink) {
    std::erase(m_sinks, pSink);
}

INotifyTarget* CApartmentSite::GetWindow() {
    return m_pCurrentWindow.get();
}

bool CApartmentSite::SetTimer(std::uint32_t nId, Millis period) {
    return m_pCurrentWindow && m_pCurrentWindow->SetTimer(nId, period);
}

void CApartmentSite::ShowMessageBox(MessageBoxKind kind, std::string_view text,
                                    bool bWarningSound) {
    if (m_messageBoxHook) {
        m_messageBoxHook(kind, text, bWarningSound);
    }
}

void CApartmentSite::FireEvent(const EventInfo& event, std::span<const EventArg> args) {
    // A sink may unadvise itself, or another, from inside its handler.
    const std::vector<IEventSink*> sinks = m_sinks;
    // The copy keeps the loop valid while handlers change m_sinks. A sink removed meanwhile is
    // skipped without being touched; one added meanwhile waits for the next event.
    for (IEventSink* pSink : sinks) {
        if (std::find(m_sinks.begin(), m_sinks.end(), pSink) != m_sinks.end()) {
            pSink->OnEvent(event, args);
        }
    }
}

}  // namespace velmarik
