// CVelmarikCtrl: the telephone-adapter control. Per-line state and events (line_events.cpp),
// line methods (line_commands.cpp) and lifecycle (velmarik_ctrl.cpp), on the framework base.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/control_base.h"
#include "control/recorder_platform.h"
#include "devicelink/hid_device_manager.h"

namespace velmarik {

inline constexpr int LINE_COUNT = 8;
inline constexpr std::size_t RECORD_DIR_SIZE = 260;
// The recorder's capture buffers: 256 ms each, one capture period, so that the capture thread and
// the control's thread each wake about four times a second; 16.4 s of them queued in the sound
// input, more than any hold-up of the control's thread loses.
inline constexpr std::uint32_t RECORD_BUFFER_SIZE = 4096;
inline constexpr std::size_t RECORD_BUFFER_COUNT = 64;

// The control's thread only (the apartment, or the window thread on Windows).
class CVelmarikCtrl : public CControlBase {
  public:
    CVelmarikCtrl(IControlSite& site, IHidPlatform& hidPlatform,
                  IRecorderPlatform& recorderPlatform);
    ~CVelmarikCtrl() override;

    // Methods of _DVelmarik. Texts are 8-bit strings; a null host string arrives empty.
    std::int16_t Dial(std::int32_t lAudioDeviceID, std::string_view OutNum);
    std::int16_t OnHand(std::int32_t lAudioDeviceID);
    std::int16_t GetPhoneState(std::int32_t lAudioDeviceID);
    std::int32_t Init();
    std::int16_t Flash(std::int32_t lAudioDeviceID, std::int16_t nFlashTime);
    std::int16_t OffHand(std::int32_t lAudioDeviceID);
    std::int16_t RingSet(std::int32_t lAudioDeviceID, std::int16_t nRing);
    std::int16_t SetVOIPIO(std::int32_t lAudioDeviceID, std::int16_t nStatus);
    std::int16_t SetTalkRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus);
    std::int16_t SetLiuyanRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus);
    std::int16_t SetSerialNo(std::int32_t lAudioDeviceID, std::string_view number);
    // The serial number's bytes, unchanged; a host widens each, with its sign, to one 16-bit
    // character.
    std::int16_t GetSerialNo(std::int32_t lAudioDeviceID, std::string& lpnumber);
    std::int16_t Mute(std::int32_t lAudioDeviceID, std::int16_t bOn);
    std::int16_t Hold(std::int32_t lAudioDeviceID, std::int16_t bOn);
    std::int16_t SetDialTone(std::int32_t lAudioDeviceID, std::int16_t bOn);
    std::int16_t SetAutoAnswer(std::int32_t lAudioDeviceID, std::int16_t bOn);
    std::int16_t SetFlashTime(std::int32_t lAudioDeviceID, std::int16_t nFlashTime);
    std::int16_t SetOutcode(std::int32_t lAudioDeviceID, std::string_view outcode);
    std::int16_t ZhuanBo(std::int32_t lAudioDeviceID, std::int16_t nZhuanboTime);
    // The call recorder (recorder.cpp).
    // 1 when the recording runs; the file is complete once every buffer out at the stop has come
    // back and been handled.
    std::int16_t StartRecordFile(std::int32_t lAudioDeviceID, std::string_view strFileName,
                                 std::int16_t nType);
    std::int16_t StopRecord(std::int32_t lAudioDeviceID);
    // From a start that opened the sound input until that device's close has been handled.
    bool IsRecording() const { return m_bRecording != 0; }
    // For hosts whose callers are not the machine's user (a web page, a broker's client): a name
    // that is not a full path is opened beneath the record directory with no symbolic link
    // followed, the name's own included; a link there makes the start fail like a file that
    // cannot be created. Off: the names are paths like any other.
    void SetRecordNamesBeneath(bool bBeneath) { m_bRecordNamesBeneath = bBeneath; }
    // Told of a recording that its file ended (the disk full, the file removed) with the line and
    // the reason, once the stop is under way; a later StopRecord answers as after any recording
    // that ended. The control's thread.
    using RecordingEndedSink =
        std::function<void(std::int32_t lAudioDeviceID, std::string_view strReason)>;
    void SetRecordingEndedSink(RecordingEndedSink sink) { m_recordingEnded = std::move(sink); }

    // Read-only views for hosts and tools.
    const CHidDeviceManager& HidManager() const { return m_hidManager; }
    CHidDeviceManager& HidManager() { return m_hidManager; }
    std::string_view RecordDir() const { return m_szRecordDir.data(); }

  protected:
    int OnCreate() override;
    void OnDestroy() override;
    void OnTimer(std::uint32_t nIdEvent) override;
    std::intptr_t DefWindowProc(const WindowMessage& message) override;

  private:
    static bool IsLine(std::int32_t lAudioDeviceID) {
        return lAudioDeviceID >= 0 && lAudioDeviceID < LINE_COUNT;
    }

    // Notification handling of the line state and its events.
    void HandlePhoneNotification(const WindowMessage& message);
    void OnLineStatus(int line, std::uint8_t nStatus);

    // The shared steps of Flash and ZhuanBo (line_commands.cpp).
    std::int16_t SendTimedExecute(std::int32_t lAudioDeviceID, std::int16_t nTime,
                                  std::string_view refusal,
                                  std::int32_t (CHidDeviceManager::*pSendTime)(std::int32_t,
                                                                               std::int32_t),
                                  std::int32_t (CHidDeviceManager::*pSendExecute)(std::int32_t));

    void FireOnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum);
    void FireOnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key, std::int32_t Position);
    void FireOnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID);
    void FireOnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState);
    void FireOnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState);
    void FireOnStopLiuyan(std::int32_t lAudioDeviceID);
    void FireOnMuteKey(std::int32_t lAudioDeviceID, std::int16_t bStatus);
    void FireOnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param);

    // The call recorder's handlers and steps (recorder.cpp).
    void OnWimOpen(const WindowMessage& message) override;
    void OnWimData(const WindowMessage& message) override;
    void OnWimClose(const WindowMessage& message) override;
    // The headers, where missing; false when they cannot be had.
    bool AllocRecorderBuffers();
    // Finalizes a running recording and closes its device; blocks for the 500 ms pause then.
    void ShutdownRecorder();
    // Creates the record directory when it is missing; empty when there is none to be had. Why
    // it could not be made stays in m_strRecordDirError until the next call.
    std::string GetRecordDir();
    std::int16_t StartCapture(const std::string& strPath, std::int16_t nType);
    bool CreateRecordFile(const std::string& strPath);
    // Appends to the open 'data' chunk and, every so often, brings the sizes in the header up to
    // date; false when the file can take no more (the disk full, the file removed).
    bool AppendRecordData(const std::uint8_t* pData, std::uint32_t nBytes);
    // The file ended the recording: a diagnostic, and the stop a host would have made, but the
    // route is left as it is until the host's StopRecord for the line.
    void EndRecordingByFile(const std::string& strWhy);
    void FinalizeRecordFile();
    void CloseCaptureDevice();
    void FreeCaptureBuffers();
    // The route commands go only to a line from 0 to 7 with its adapter present.
    bool IsLinePresent(std::int32_t lAudioDeviceID) const;
    // The stop's route-off, which goes out also after an interrupt.
    void SendRecordRouteOff(std::int32_t lAudioDeviceID);
    bool IsCurrentDevice(const WindowMessage& message) const;
    WaveHdr* FindRecorderHeader(std::intptr_t lParam) const;

    CHidDeviceManager m_hidManager;
    std::array<std::uint8_t, LINE_COUNT> m_bHold{};
    std::array<char, RECORD_DIR_SIZE> m_szRecordDir{};
    std::array<std::int32_t, LINE_COUNT> m_bOffHook{};
    std::array<std::int32_t, LINE_COUNT> m_bHangUpRequested{};
    std::array<std::int32_t, LINE_COUNT> m_bRinging{};
    std::int32_t m_nRecordLine = -1;
    std::array<std::int32_t, LINE_COUNT> m_bDevicePresent{};
    // The call recorder's.
    IRecorderPlatform& m_recorderPlatform;
    std::int32_t m_bRecording = 0;
    std::int32_t m_bStopRequested = 0;
    std::unique_ptr<IWaveIn> m_hWaveIn;
    // Every capture buffer in one block, header i's at i times the buffer size.
    std::unique_ptr<std::uint8_t[]> m_pCaptureBuf;
    std::uint32_t m_dwRecordBytes = 0;   // in the open 'data' chunk so far
    std::uint32_t m_dwSizesWritten = 0;  // m_dwRecordBytes when the header last had them
    std::uint64_t m_nCapturedBytes = 0;  // back from the device in this recording, kept or not
    std::size_t m_nBuffersOut = 0;       // queued in the device, their messages still to come
    std::uint64_t m_nNextBufferOrder = 0;
    bool m_bResetFailed = false;  // the stop's reset, to be tried again as buffers come back
    bool m_bFileFailed = false;   // the file can take no more; the rest is not written
    // A recording that its file ended keeps its route until the host's StopRecord for its line,
    // whatever is recorded on other lines meanwhile: one flag per line.
    std::array<bool, LINE_COUNT> m_bRouteOffPending{};
    std::string m_strRecordPath;
    bool m_bRecordNamesBeneath = false;
    // The directory and the name under it of a start that must stay beneath it; empty otherwise.
    std::string m_strBeneathDir;
    std::string m_strBeneathName;
    RecordingEndedSink m_recordingEnded;
    std::string m_strRecordDirError;
    WaveFormatEx m_wfxRecord;
    std::unique_ptr<WaveHdr[]> m_pWaveHdr;
    std::unique_ptr<CRiffWriter> m_hRecordFile;  // null while no file is open
    MmCkInfo m_ckRiff;
    MmCkInfo m_ckChunk;
    std::int32_t m_nTimerTicks = 0;
};

}  // namespace velmarik
