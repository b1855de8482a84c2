// A message-only window for the Wine tests, standing in for the control site's window: it takes
// posted notifications and waveIn's messages, turns them into WindowMessages and keeps or hands
// them on, in the order they arrive, while the test pumps its queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "control/win32/win32_window.h"
#include "control/window_messages.h"
#include "devicelink/notify_target.h"

namespace velmarik::test {

// The thread that created it, but PostNotification from any thread.
class CTestWindow final : public INotifyTarget, public IWin32Window {
  public:
    CTestWindow();
    // Frees the notifications still queued; nothing is handed on any more.
    ~CTestWindow();
    CTestWindow(const CTestWindow&) = delete;
    CTestWindow& operator=(const CTestWindow&) = delete;

    bool PostNotification(PhoneNotification notification) override;
    HWND GetHwnd() override { return m_hWnd; }

    // Every message arrives here when set, instead of being kept.
    void SetHandler(std::function<void(const WindowMessage&)> handler) {
        m_handler = std::move(handler);
    }
    // Runs the thread's message loop until bDone() holds; false when bound passes first. Blocks.
    bool PumpUntil(const std::function<bool()>& bDone,
                   std::chrono::milliseconds bound = std::chrono::milliseconds(10000));
    // The kept messages, oldest first.
    std::vector<WindowMessage> Take();
    const std::vector<WindowMessage>& Kept() const { return m_kept; }
    int CountOf(std::uint32_t nCode) const;
    int HandedOnCountOf(std::uint32_t nCode) const;

  private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
    void Deliver(const WindowMessage& message);

    HWND m_hWnd = nullptr;
    std::function<void(const WindowMessage&)> m_handler;
    std::vector<WindowMessage> m_kept;
    std::vector<std::uint32_t> m_handedOn;
};

}  // namespace velmarik::test
