// OpenWaveIn on the control window's HWND, and the window procedure's translation of the
// messages waveIn posts there.
#include "control/win32/wavein_recorder_platform.h"

#include "control/win32/wavein_device.h"
#include "control/win32/win32_window.h"

#include <mmsystem.h>

namespace velmarik {

// TranslateWaveInMessage passes the code through unchanged, so the control recognises waveIn's
// messages only while these values agree.
static_assert(MSG_WIM_OPEN == MM_WIM_OPEN && MSG_WIM_DATA == MM_WIM_DATA &&
              MSG_WIM_CLOSE == MM_WIM_CLOSE);

MmResult CWaveInRecorderPlatform::OpenWaveIn(std::unique_ptr<IWaveIn>& hWaveIn,
                                             const WaveFormatEx& format, INotifyTarget* pWindow) {
    // A null pWindow and a target that is no IWin32Window both come out of the cast as nullptr,
    // and a window without a handle ends the same way, before waveIn is asked for anything.
    auto* pWin32Window = dynamic_cast<IWin32Window*>(pWindow);
    const HWND hWnd = pWin32Window != nullptr ? pWin32Window->GetHwnd() : nullptr;
    if (hWnd == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    return OpenWin32WaveIn(hWaveIn, format, hWnd);
}

void CWaveInRecorderPlatform::Diagnose(std::string_view text) {
    if (m_diagnostic) {
        m_diagnostic(text);
        return;
    }
    // The view need not end in a null character, which OutputDebugStringA requires, hence the copy
    // into a string.
    const std::string strLine = "velmarik: " + std::string(text) + "\n";
    ::OutputDebugStringA(strLine.c_str());
}

std::unique_ptr<IRecorderPlatform> CreateWaveInRecorderPlatform() {
    return std::make_unique<CWaveInRecorderPlatform>();
}

// The lookup happens when the message is handled, not when it was posted, so a device destroyed in
// between yields 0 here.
WindowMessage TranslateWaveInMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) {
    return WindowMessage{
        nMessage, reinterpret_cast<std::intptr_t>(FindWin32WaveIn(wParam)), lParam, {}};
}

}  // namespace velmarik
