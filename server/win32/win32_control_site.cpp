// The control's message window, its notification target, its message boxes and event firing.
#include "server/win32/win32_control_site.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "server/win32/com_module.h"
#include "server/win32/com_ptr.h"
#include "server/win32/win32_text.h"

namespace velmarik {

namespace {

constexpr wchar_t WINDOW_CLASS_NAME[] = L"VelmarikControlWindow";

// Events are rare (people pick up phones); a container that never thaws its events must not make
// the queue grow without end. Later events are dropped, as the container would have dropped all.
constexpr std::size_t MAX_FROZEN_EVENTS = 256;

// Asks the window's thread to run the site's pending call.
constexpr UINT MSG_RUN_PENDING_CALL = WM_APP + 0x0100;

// The control's thread; holds nothing.
class CSystemMessageBoxApi final : public IMessageBoxApi {
  public:
    void Beep(UINT uType) override { ::MessageBeep(uType); }
    int ShowBox(HWND hWndOwner, const wchar_t* pszText, const wchar_t* pszCaption,
                UINT uType) override {
        return ::MessageBoxW(hWndOwner, pszText, pszCaption, uType);
    }
};

WindowMessage PassWaveMessage(UINT nMsg, WPARAM wParam, LPARAM lParam) {
    return WindowMessage{
        nMsg, static_cast<std::intptr_t>(wParam), static_cast<std::intptr_t>(lParam), {}};
}

void SetVariant(VARIANT& var, ParamType type, const EventArg& arg) {
    // The table fixes the type; an argument of another alternative still goes out as declared.
    const auto asInteger = [&arg]() -> std::int32_t {
        if (const auto* pI2 = std::get_if<std::int16_t>(&arg)) {
            return *pI2;
        }
        if (const auto* pI4 = std::get_if<std::int32_t>(&arg)) {
            return *pI4;
        }
        return 0;
    };
    switch (type) {
        case ParamType::I2:
            V_VT(&var) = VT_I2;
            V_I2(&var) = static_cast<SHORT>(asInteger());
            break;
        case ParamType::I4:
            V_VT(&var) = VT_I4;
            V_I4(&var) = asInteger();
            break;
        case ParamType::BSTR: {
            const auto* pText = std::get_if<std::string>(&arg);
            V_VT(&var) = VT_BSTR;
            V_BSTR(&var) = AnsiToBstr(pText != nullptr ? std::string_view(*pText) : "");
            break;
        }
    }
}

}  // namespace

IMessageBoxApi& SystemMessageBoxApi() {
    static CSystemMessageBoxApi api;
    return api;
}

// Any process may post to the window, so its message carries nothing: the notification waits
// in the queue, and the message only wakes the window for it.
bool CWin32ControlSite::CNotifyTarget::PostNotification(PhoneNotification notification) {
    std::lock_guard lock(m_mutex);
    if (m_hWnd == nullptr) {
        return false;
    }
    return m_queue.Post(std::move(notification), [this](std::uint32_t nCode) {
        return ::PostMessageW(m_hWnd, nCode, 0, 0) != FALSE;
    });
}

std::optional<PhoneNotification> CWin32ControlSite::CNotifyTarget::Receive(UINT nMsg) {
    return m_queue.Take(nMsg);
}

HWND CWin32ControlSite::CNotifyTarget::GetHwnd() {
    std::lock_guard lock(m_mutex);
    return m_hWnd;
}

void CWin32ControlSite::CNotifyTarget::Open(HWND hWnd) {
    std::lock_guard lock(m_mutex);
    m_hWnd = hWnd;
}

void CWin32ControlSite::CNotifyTarget::Close() {
    std::lock_guard lock(m_mutex);
    m_hWnd = nullptr;
    // The window's messages go with it, and what they would have woken it for.
    m_queue.Clear();
}

CWin32ControlSite::CWin32ControlSite(IClock& clock, const IEventSinkList& sinks)
    : m_clock(clock),
      m_sinks(sinks),
      m_pMessageBoxApi(&SystemMessageBoxApi()),
      m_waveTranslator(PassWaveMessage) {}

CWin32ControlSite::~CWin32ControlSite() {
    DestroyControlWindow();
}

void CWin32ControlSite::SetWaveMessageTranslator(WaveMessageTranslator translator) {
    m_waveTranslator = translator ? std::move(translator) : WaveMessageTranslator(PassWaveMessage);
}

bool CWin32ControlSite::CreateControlWindow(CControlBase& control) {
    DestroyControlWindow();
    static const ATOM windowClass = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = &CWin32ControlSite::WindowProc;
        info.hInstance = ModuleInstance();
        info.lpszClassName = WINDOW_CLASS_NAME;
        return ::RegisterClassExW(&info);
    }();
    if (windowClass == 0) {
        return false;
    }
    m_pControl = &control;
    // A message-only window: it is never shown and takes no broadcasts, but has a queue, timers
    // and a handle that the sound input can post to. WM_CREATE runs inside this call.
    const HWND hWnd = ::CreateWindowExW(0, WINDOW_CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, ModuleInstance(), this);
    if (hWnd == nullptr) {
        m_pControl = nullptr;
        return false;
    }
    return true;
}

void CWin32ControlSite::DestroyControlWindow() {
    if (m_hWnd == nullptr) {
        return;
    }
    // The owner may be in its destructor: nothing holds it from here on.
    m_pOwner = nullptr;
    m_target.Close();
    ::DestroyWindow(m_hWnd);
}

CWin32ControlSite::WindowThreadCall CWin32ControlSite::CallOnWindowThread(
    std::function<void()> call) {
    const HWND hWnd = m_hWnd;
    const DWORD dwWindowThread = hWnd != nullptr ? ::GetWindowThreadProcessId(hWnd, nullptr) : 0;
    // No window, or one that went with its thread, which the system destroys without messages.
    if (dwWindowThread == 0 || dwWindowThread == ::GetCurrentThreadId()) {
        return WindowThreadCall::Here;
    }
    m_pendingCall = std::move(call);
    m_bCallPending.store(true);
    if (::PostMessageW(hWnd, MSG_RUN_PENDING_CALL, 0, 0) != FALSE) {
        return WindowThreadCall::Posted;
    }
    m_bCallPending.store(false);
    m_pendingCall = nullptr;
    return ::IsWindow(hWnd) != FALSE ? WindowThreadCall::Stranded : WindowThreadCall::Here;
}

void CWin32ControlSite::UnregisterWindowClass() {
    ::UnregisterClassW(WINDOW_CLASS_NAME, ModuleInstance());
}

INotifyTarget* CWin32ControlSite::GetWindow() {
    return m_hWnd != nullptr ? &m_target : nullptr;
}

bool CWin32ControlSite::SetTimer(std::uint32_t nId, Millis period) {
    if (m_hWnd == nullptr) {
        return false;
    }
    return ::SetTimer(m_hWnd, nId, static_cast<UINT>(period.count()), nullptr) != 0;
}

void CWin32ControlSite::ShowMessageBox(MessageBoxKind kind, std::string_view text,
                                       bool bWarningSound) {
    // UTF-16 for MessageBoxW, so the Chinese texts read the same under every system code page.
    const std::wstring wideText = Utf8ToWide(text);
    if (bWarningSound) {
        m_pMessageBoxApi->Beep(MB_ICONEXCLAMATION);
    }
    if (kind == MessageBoxKind::Control) {
        const HWND hWndOwner = m_hWndContainer != nullptr ? m_hWndContainer : m_hWnd;
        m_pMessageBoxApi->ShowBox(hWndOwner, wideText.c_str(), L"", MB_OK);
        return;
    }
    // The module's box is titled like that of an application without a title string of its own:
    // with the module's file name, less its extension ("Velmarik").
    const std::wstring title = ModuleTitle();
    m_pMessageBoxApi->ShowBox(::GetActiveWindow(), wideText.c_str(), title.c_str(), MB_OK);
}

void CWin32ControlSite::FreezeEvents(bool bFreeze) {
    if (bFreeze) {
        ++m_nFreezeCount;
        return;
    }
    if (m_nFreezeCount == 0 || --m_nFreezeCount > 0) {
        return;
    }
    // A handler may let go of the object, or freeze again; what it fires then waits for the next
    // thaw, behind these.
    const CComPtr<IUnknown> pKeepAlive(m_pOwner);
    std::vector<FrozenEvent> events = std::move(m_frozenEvents);
    m_frozenEvents.clear();
    for (const FrozenEvent& frozen : events) {
        DeliverEvent(*frozen.pEvent, frozen.args);
    }
}

void CWin32ControlSite::FireEvent(const EventInfo& event, std::span<const EventArg> args) {
    if (m_nFreezeCount > 0) {
        if (m_frozenEvents.size() < MAX_FROZEN_EVENTS) {
            m_frozenEvents.push_back({&event, std::vector<EventArg>(args.begin(), args.end())});
        }
        return;
    }
    DeliverEvent(event, args);
}

void CWin32ControlSite::DeliverEvent(const EventInfo& event, std::span<const EventArg> args) {
    const std::size_t nArgs = std::min(args.size(), event.nParams);
    // DISPPARAMS wants the last argument first.
    CVariantArray vars(nArgs);
    for (std::size_t i = 0; i < nArgs; ++i) {
        SetVariant(vars[nArgs - 1 - i], event.params[i].type, args[i]);
    }
    DISPPARAMS params{vars.Data(), nullptr, static_cast<UINT>(nArgs), 0};
    for (const CComPtr<IDispatch>& pSink : m_sinks.ConnectedSinks()) {
        CVariant result;
        pSink->Invoke(event.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                      result.Get(), nullptr, nullptr);
    }
}

LRESULT CALLBACK CWin32ControlSite::WindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_NCCREATE) {
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
    }
    auto* pSite = reinterpret_cast<CWin32ControlSite*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pSite == nullptr) {
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    }
    return pSite->HandleMessage(hWnd, nMsg, wParam, lParam);
}

LRESULT CWin32ControlSite::HandleMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    const auto message = [&](LPARAM lValue) {
        return WindowMessage{
            nMsg, static_cast<std::intptr_t>(wParam), static_cast<std::intptr_t>(lValue), {}};
    };
    switch (nMsg) {
        case WM_NCCREATE:
            m_hWnd = hWnd;
            break;
        case WM_CREATE:
            m_target.Open(hWnd);
            if (m_pControl->WindowProc(WindowMessage{MSG_CREATE, 0, 0, {}}) == -1) {
                // Refused: the system destroys the window, and the control hears nothing more.
                m_target.Close();
                m_pControl = nullptr;
                return -1;
            }
            return 0;
        case WM_DESTROY:
            if (CControlBase* pControl = m_pControl) {
                pControl->WindowProc(WindowMessage{MSG_DESTROY, 0, 0, {}});
            }
            m_pControl = nullptr;
            return 0;
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
            m_hWnd = nullptr;
            break;
        case WM_TIMER:
            Deliver(message(lParam));
            return 0;
        case MSG_RUN_PENDING_CALL:
            if (m_bCallPending.exchange(false)) {
                // The call may destroy the window and the site with it: nothing of ours after it.
                const std::function<void()> call = std::move(m_pendingCall);
                call();
            }
            return 0;
        case MSG_WIM_OPEN:
        case MSG_WIM_DATA:
        case MSG_WIM_CLOSE:
            Deliver(m_waveTranslator(nMsg, wParam, lParam));
            return 0;
        default:
            if (IsPhoneNotificationCode(nMsg)) {
                // The message's parameters are not read: a stranger's post that finds no
                // notification of its code waiting fires nothing. What the control is handed is
                // what the device link queued.
                if (const std::optional<PhoneNotification> notification = m_target.Receive(nMsg)) {
                    Deliver(*notification);
                }
                return 0;
            }
            // Every other message, WM_DEVICECHANGE among them (a container may forward it; the
            // control asks the system for no notices of its own), goes to the control's
            // DefWindowProc and then on to the system's.
            Deliver(message(lParam));
            break;
    }
    // Only the handle from here on: the site may have gone with its object.
    return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

void CWin32ControlSite::Deliver(const WindowMessage& message) {
    if (m_pControl == nullptr) {
        return;
    }
    // A host may let go of the object from inside an event handler; the object, and this site,
    // then go once the message has been handled.
    const CComPtr<IUnknown> pKeepAlive(m_pOwner);
    m_pControl->WindowProc(message);
}

}  // namespace velmarik
