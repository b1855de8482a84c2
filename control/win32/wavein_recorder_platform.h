// The recorder's platform on Windows: the default sound input through waveIn with its messages
// posted to the control window, and the WAV files through kernel file handles.
#pragma once

#include <memory>
#include <string>

#include "base/win32/windows_sdk.h"
#include "control/recorder_platform.h"
#include "control/win32/win32_record_files.h"
#include "control/window_messages.h"

namespace velmarik {

// The control's thread.
class CWaveInRecorderPlatform final : public IRecorderPlatform {
  public:
    // The window must also be an IWin32Window: waveIn posts MM_WIM_OPEN, MM_WIM_DATA and
    // MM_WIM_CLOSE to its HWND (CALLBACK_WINDOW), and its window procedure hands each on through
    // TranslateWaveInMessage. MMSYSERR_INVALPARAM without such a window; otherwise waveInOpen's
    // result (MMSYSERR_BADDEVICEID with no sound input at all, WAVERR_BADFORMAT, …).
    MmResult OpenWaveIn(std::unique_ptr<IWaveIn>& hWaveIn, const WaveFormatEx& format,
                        INotifyTarget* pWindow) override;
    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) override {
        return m_files.CreateRecordFile(strPath);
    }
    bool PathExists(const std::string& strPath) override { return m_files.PathExists(strPath); }
    bool CreateDirectory(const std::string& strPath) override {
        return m_files.CreateDirectory(strPath);
    }
    std::string LastError() const override { return m_files.LastError(); }
    // To the sink when one is set, else to the debugger (OutputDebugStringA), where Windows
    // programs leave what is not for the user.
    void Diagnose(std::string_view text) override;
    void SetDiagnosticSink(DiagnosticSink sink) { m_diagnostic = std::move(sink); }

  private:
    CWin32RecordFiles m_files;
    DiagnosticSink m_diagnostic;
};

std::unique_ptr<IRecorderPlatform> CreateWaveInRecorderPlatform();

// For the control window's procedure, on MM_WIM_OPEN, MM_WIM_DATA and MM_WIM_CLOSE: the message as
// the control takes it, its code unchanged (MSG_WIM_* have waveIn's values), wParam the IWaveIn*
// that OpenWaveIn gave out in place of the HWAVEIN, lParam the WaveHdr* unchanged. A device whose
// object has gone gives wParam 0, which the recorder passes over. Any thread; fits
// CWin32ControlSite::SetWaveMessageTranslator as it stands.
WindowMessage TranslateWaveInMessage(UINT nMessage, WPARAM wParam, LPARAM lParam);

}  // namespace velmarik
