// The open waveIn devices behind IWaveIn, and the lookup from an HWAVEIN back to its device that
// the control window's procedure needs for the wParam of MM_WIM_* messages.
#pragma once

#include <memory>

#include "base/win32/windows_sdk.h"
#include "control/recorder_platform.h"

namespace velmarik {

// waveInOpen of the default input (WAVE_MAPPER) in the format, with CALLBACK_WINDOW to hWnd; its
// result. The control's thread, which must be hWnd's.
MmResult OpenWin32WaveIn(std::unique_ptr<IWaveIn>& hWaveIn, const WaveFormatEx& format, HWND hWnd);

// The device object of the HWAVEIN that an MM_WIM_* message carries in wParam; nullptr once that
// object has gone. Any thread.
IWaveIn* FindWin32WaveIn(WPARAM wParam);

}  // namespace velmarik
