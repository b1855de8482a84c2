// The control window's Win32 handle, for services that post to the window themselves instead of
// through INotifyTarget: waveIn's CALLBACK_WINDOW.
#pragma once

#include "base/win32/windows_sdk.h"

namespace velmarik {

// The window target of the Windows control site implements this beside INotifyTarget. The
// control's thread.
class IWin32Window {
  public:
    // The window that receives the posted messages; NULL while there is none.
    virtual HWND GetHwnd() = 0;

  protected:
    ~IWin32Window() = default;
};

}  // namespace velmarik
