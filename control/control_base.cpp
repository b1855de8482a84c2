// Message routing and the framework services of the control base.
#include "control/control_base.h"

namespace velmarik {

// Turns each window message into one virtual call on the derived control, and sends the control's
// events and message boxes out through the host's site. Creation and unhandled messages return
// what their handler returned, so a failed creation's -1 reaches the host; the other messages
// answer 0 whatever their handler did.
std::intptr_t CControlBase::WindowProc(const WindowMessage& message) {
    switch (message.nCode) {
        case MSG_TIMER:
            OnTimer(static_cast<std::uint32_t>(message.wParam));
            return 0;
        case MSG_CREATE:
            return OnCreate();
        case MSG_WIM_OPEN:
            OnWimOpen(message);
            return 0;
        case MSG_WIM_DATA:
            OnWimData(message);
            return 0;
        case MSG_WIM_CLOSE:
            OnWimClose(message);
            return 0;
        case MSG_DESTROY:
            OnDestroy();
            return 0;
        default:
            return DefWindowProc(message);
    }
}

void CControlBase::OnTimer(std::uint32_t) {}
void CControlBase::OnWimOpen(const WindowMessage&) {}
void CControlBase::OnWimData(const WindowMessage&) {}
void CControlBase::OnWimClose(const WindowMessage&) {}
std::intptr_t CControlBase::DefWindowProc(const WindowMessage&) {
    return 0;
}

// An id that FindEvent does not know is dropped before it reaches the site. The span only views
// the caller's list, which lives until this call returns.
void CControlBase::FireEvent(DISPID_T dispid, std::initializer_list<EventArg> args) {
    const EventInfo* pEvent = FindEvent(dispid);
    if (pEvent == nullptr) {
        return;
    }
    m_site.FireEvent(*pEvent, std::span<const EventArg>(args.begin(), args.size()));
}

void CControlBase::MessageBox(std::string_view text) {
    m_site.ShowMessageBox(MessageBoxKind::Control, text, false);
}

void CControlBase::AfxMessageBox(std::string_view text, bool bWarningSound) {
    m_site.ShowMessageBox(MessageBoxKind::Module, text, bWarningSound);
}

}  // namespace velmarik
