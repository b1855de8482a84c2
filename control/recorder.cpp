// The call recorder of CVelmarikCtrl: the sound input into a WAV file, with the line's audio
// route switched on at the start and off at the stop. Enough buffers are queued in the device to
// hold 16 s of audio, so a control's thread that is held up (a long dial, a serial query, a host's
// handler) loses nothing; each buffer goes to the file as it comes back, and the sizes in the
// header follow twice a second, so a reader finds every sample up to then even after a crash.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/current_directory.h"
#include "control/record_path.h"
#include "control/velmarik_ctrl.h"

namespace velmarik {

namespace {
// 256 ms each: a buffer, not each 32 ms, is what the control's thread and the file pay for. 16.4 s
// of audio queued: more than any pause of the control's own (4 s for a 45-digit number, 2 s for
// the serial query) with room for a slow host.
constexpr std::uint32_t CAPTURE_BUFFER_SIZE = RECORD_BUFFER_SIZE;
constexpr std::size_t CAPTURE_BUFFER_COUNT = RECORD_BUFFER_COUNT;
// Half a second of audio between two updates of the header's sizes.
constexpr std::uint32_t SIZE_UPDATE_BYTES = 8000;
constexpr Millis SHUTDOWN_PAUSE{500};
// The 'data' size N and the RIFF size 38 + N + P must both fit their 32-bit fields.
constexpr std::uint32_t MAX_RECORD_BYTES = 0xFFFFFFFFu - 48;

constexpr std::string_view TEXT_BUSY = "Is recording or playing...!";
constexpr std::string_view TEXT_MEMORY_ERROR = "Memory error!";
constexpr std::string_view TEXT_AUDIO_ERROR = "Audio can not be open!";
constexpr std::string_view TEXT_NO_DATA = "Time is too short, there is no data!";

constexpr WaveFormatEx RECORD_FORMAT{WAVE_TAG_PCM, 1, 16000, 16000, 1, 8, 0};

std::string Quoted(const std::string& strText) {
    return "\"" + strText + "\"";
}
}  // namespace

std::int16_t CVelmarikCtrl::StartRecordFile(std::int32_t lAudioDeviceID,
                                            std::string_view strFileName, std::int16_t nType) {
    if (m_bRecording != 0) {
        MessageBox(TEXT_BUSY);
        return 0;
    }
    const std::string strDir = GetRecordDir();
    const std::string strPath = MakeRecordPath(strDir, strFileName);
    m_strBeneathDir.clear();
    m_strBeneathName.clear();
    if (m_bRecordNamesBeneath && !IsFullRecordName(strFileName) && !strDir.empty()) {
        m_strBeneathDir = strDir;
        m_strBeneathName = strFileName.empty() ? std::string("sound.wav") : std::string(strFileName);
    }
    m_nRecordLine = lAudioDeviceID;
    return StartCapture(strPath, nType);
}

std::int16_t CVelmarikCtrl::StopRecord(std::int32_t lAudioDeviceID) {
    const bool bRecordingOfThisLine = m_bRecording != 0 && lAudioDeviceID == m_nRecordLine;
    if (IsLine(lAudioDeviceID) && m_bRouteOffPending[lAudioDeviceID]) {
        // A recording of this line that its file ended: its route goes off now, as the host
        // asks, also while another line records.
        m_bRouteOffPending[lAudioDeviceID] = false;
        SendRecordRouteOff(lAudioDeviceID);
        if (!bRecordingOfThisLine) {
            return 1;
        }
    } else if (bRecordingOfThisLine && m_bStopRequested == 0) {
        // A repeated stop sends no second route command.
        SendRecordRouteOff(m_nRecordLine);
    }
    if (m_bRecording == 0) {
        return 1;
    }
    if (!bRecordingOfThisLine) {
        return 0;
    }
    // While the file is still open a repeated stop retries the reset, which is what a host does
    // after a failed one.
    m_bStopRequested = 1;
    if (!m_hRecordFile) {
        return 1;
    }
    m_bResetFailed = !m_hWaveIn || m_hWaveIn->Reset() != MMR_NOERROR;
    return m_bResetFailed ? 0 : 1;
}

std::string CVelmarikCtrl::GetRecordDir() {
    m_strRecordDirError.clear();
    std::string strDir = m_szRecordDir.data();
    if (strDir.empty()) {
        // Before Init: the directory that Init will set, under the same size limit.
        const std::string strCurrent = CurrentDirectory();
        if (!strCurrent.empty()) {
            strDir = MakeRecordDir(strCurrent);
            if (strDir.size() >= RECORD_DIR_SIZE) {
                strDir.clear();
            }
        }
    }
    // A directory that cannot be created shows later, as a file that cannot be.
    if (!strDir.empty() && !m_recorderPlatform.PathExists(strDir) &&
        !m_recorderPlatform.CreateDirectory(strDir)) {
        m_strRecordDirError = "the record directory " + Quoted(strDir) +
                              " cannot be created: " + m_recorderPlatform.LastError();
    }
    return strDir;
}

std::int16_t CVelmarikCtrl::StartCapture(const std::string& strPath, std::int16_t nType) {
    m_pCaptureBuf.reset(new (std::nothrow)
                            std::uint8_t[CAPTURE_BUFFER_COUNT * CAPTURE_BUFFER_SIZE]);
    if (!m_pCaptureBuf || !AllocRecorderBuffers()) {
        FreeCaptureBuffers();
        AfxMessageBox(TEXT_MEMORY_ERROR, true);
        return 0;
    }

    m_wfxRecord = RECORD_FORMAT;
    if (m_recorderPlatform.OpenWaveIn(m_hWaveIn, m_wfxRecord, GetWindow()) != MMR_NOERROR ||
        !m_hWaveIn) {
        m_hWaveIn.reset();
        FreeCaptureBuffers();
        AfxMessageBox(TEXT_AUDIO_ERROR, true);
        return 0;
    }

    m_dwRecordBytes = 0;
    m_dwSizesWritten = 0;
    m_nCapturedBytes = 0;
    m_nBuffersOut = 0;
    m_bResetFailed = false;
    m_bFileFailed = false;
    for (std::size_t i = 0; i < CAPTURE_BUFFER_COUNT; ++i) {
        m_pWaveHdr[i] = WaveHdr{m_pCaptureBuf.get() + i * CAPTURE_BUFFER_SIZE,
                                CAPTURE_BUFFER_SIZE,
                                0,
                                0,
                                0,
                                1,
                                nullptr,
                                0};
        m_hWaveIn->PrepareHeader(m_pWaveHdr[i]);
    }
    for (std::size_t i = 0; i < CAPTURE_BUFFER_COUNT; ++i) {
        // dwUser keeps the order of queueing, which is the order the buffers come back in.
        m_pWaveHdr[i].dwUser = i;
        if (m_hWaveIn->AddBuffer(m_pWaveHdr[i]) == MMR_NOERROR) {
            ++m_nBuffersOut;
        }
    }
    m_nNextBufferOrder = CAPTURE_BUFFER_COUNT;

    if (m_hWaveIn->Start() != MMR_NOERROR || !CreateRecordFile(strPath)) {
        // The device's own notifications free the capture buffers and end in Idle.
        m_bRecording = 1;
        m_bStopRequested = 1;
        m_hWaveIn->Reset();
        m_hWaveIn->Close();
        m_hRecordFile.reset();
        return 0;
    }

    m_bRecording = 1;
    m_bStopRequested = 0;
    // The new recording's own stop switches this line's route off; other lines keep theirs.
    if (IsLine(m_nRecordLine)) {
        m_bRouteOffPending[m_nRecordLine] = false;
    }
    if (IsLinePresent(m_nRecordLine)) {
        switch (nType) {
            case 0:
                m_hidManager.SendVoipRoute(m_nRecordLine, 1);
                break;
            case 1:
                m_hidManager.SendTalkRecRoute(m_nRecordLine, 1);
                break;
            case 2:
                m_hidManager.SendLiuyanRecRoute(m_nRecordLine, 1);
                break;
            default:
                break;
        }
    }
    return 1;
}

bool CVelmarikCtrl::CreateRecordFile(const std::string& strPath) {
    const auto refuse = [&](const std::string& strWhy) {
        m_recorderPlatform.Diagnose("cannot record into " + Quoted(strPath) + ": " + strWhy);
        return false;
    };
    if (strPath.empty()) {
        return refuse(m_strRecordDirError.empty() ? "no record directory" : m_strRecordDirError);
    }
    if (strPath.size() > MAX_RECORD_PATH) {
        return refuse("the path is longer than 259 characters");
    }
    std::unique_ptr<IRecordFile> pFile =
        m_strBeneathName.empty()
            ? m_recorderPlatform.CreateRecordFile(strPath)
            : m_recorderPlatform.CreateRecordFileBeneath(m_strBeneathDir, m_strBeneathName, strPath);
    if (!pFile) {
        // A missing record directory is the reason for the files that should have been in it.
        return refuse(m_strRecordDirError.empty() ? m_recorderPlatform.LastError()
                                                  : m_strRecordDirError);
    }
    std::unique_ptr<CRiffWriter> pWriter(new (std::nothrow) CRiffWriter(std::move(pFile)));
    if (!pWriter) {
        return refuse("out of memory");
    }
    const auto format = EncodeWaveFormat(m_wfxRecord);
    // The 'data' chunk stays open, its size settled as the recording grows and at the end; the
    // RIFF size fits the empty file from the start, so that it is a WAV file all along.
    if (!pWriter->CreateRiffChunk(m_ckRiff, FOURCC_WAVE) ||
        !pWriter->CreateChunk(m_ckChunk, FOURCC_FMT, WAVE_FORMAT_EX_SIZE) ||
        pWriter->Write(format.data(), format.size()) != format.size() ||
        !pWriter->Ascend(m_ckChunk) || !pWriter->CreateChunk(m_ckChunk, FOURCC_DATA, 0) ||
        !pWriter->UpdateSize(m_ckRiff)) {
        // A file that is not even a WAV file is of use to no one: it goes again.
        const std::string strWhy = pWriter->LastError();
        pWriter->Remove();
        return refuse(strWhy);
    }
    m_hRecordFile = std::move(pWriter);
    m_strRecordPath = strPath;
    return true;
}

void CVelmarikCtrl::OnWimOpen(const WindowMessage& message) {
    if (IsCurrentDevice(message)) {
        m_bRecording = 1;
    }
}

void CVelmarikCtrl::OnWimData(const WindowMessage& message) {
    WaveHdr* pHeader = FindRecorderHeader(message.lParam);
    if (!IsCurrentDevice(message) || pHeader == nullptr) {
        return;
    }
    if (m_nBuffersOut > 0) {
        --m_nBuffersOut;
    }
    const std::uint32_t nBytes = std::min(pHeader->dwBytesRecorded, pHeader->dwBufferLength);
    // Taken: ShutdownRecorder must not write these bytes a second time.
    pHeader->dwBytesRecorded = 0;
    m_nCapturedBytes += nBytes;
    if (m_hRecordFile && !m_bFileFailed && nBytes > 0 &&
        !AppendRecordData(pHeader->lpData, nBytes)) {
        const std::string strWhy =
            m_hRecordFile->IsRemoved() ? "the file was removed" : m_hRecordFile->LastError();
        EndRecordingByFile(strWhy);
    }
    if (m_bStopRequested == 0) {
        // The buffers come back in turn, so each one's place in the order moves on.
        pHeader->dwUser = m_nNextBufferOrder++;
        if (m_hWaveIn->AddBuffer(*pHeader) == MMR_NOERROR) {
            ++m_nBuffersOut;
        }
        return;
    }
    if (m_nBuffersOut > 0) {
        // Each buffer still out holds samples of the recording: the file waits for the last one.
        // After a failed reset, each one back asks again, so that the others follow.
        if (m_bResetFailed) {
            m_bResetFailed = m_hWaveIn->Reset() != MMR_NOERROR;
        }
        return;
    }

    CloseCaptureDevice();
    if (m_hRecordFile) {
        FinalizeRecordFile();
        // A disk full from the start is not a recording too short: its diagnostic said why.
        if (m_nCapturedBytes == 0) {
            AfxMessageBox(TEXT_NO_DATA);
        }
    }
}

void CVelmarikCtrl::OnWimClose(const WindowMessage& message) {
    if (!IsCurrentDevice(message)) {
        return;
    }
    for (std::size_t i = 0; i < CAPTURE_BUFFER_COUNT; ++i) {
        m_hWaveIn->UnprepareHeader(m_pWaveHdr[i]);
    }
    m_hWaveIn.reset();
    FreeCaptureBuffers();
    m_bRecording = 0;
}

bool CVelmarikCtrl::AllocRecorderBuffers() {
    if (!m_pWaveHdr) {
        m_pWaveHdr.reset(new (std::nothrow) WaveHdr[CAPTURE_BUFFER_COUNT]);
    }
    return static_cast<bool>(m_pWaveHdr);
}

void CVelmarikCtrl::ShutdownRecorder() {
    if (m_bRecording != 0) {
        m_bStopRequested = 1;
        if (m_hWaveIn) {
            m_hWaveIn->Reset();
            if (m_hRecordFile) {
                // Their messages die with the window: the buffers that came back and the ones the
                // reset sent back go to the file here, in the order they were queued.
                std::vector<WaveHdr*> headers;
                for (std::size_t i = 0; i < CAPTURE_BUFFER_COUNT; ++i) {
                    WaveHdr& header = m_pWaveHdr[i];
                    if ((header.dwFlags & WAVEHDR_DONE) != 0 && header.dwBytesRecorded > 0) {
                        headers.push_back(&header);
                    }
                }
                std::sort(headers.begin(), headers.end(),
                          [](const WaveHdr* a, const WaveHdr* b) { return a->dwUser < b->dwUser; });
                for (WaveHdr* pHeader : headers) {
                    const std::uint32_t nBytes =
                        std::min(pHeader->dwBytesRecorded, pHeader->dwBufferLength);
                    pHeader->dwBytesRecorded = 0;
                    if (m_bFileFailed || !AppendRecordData(pHeader->lpData, nBytes)) {
                        break;
                    }
                }
                FinalizeRecordFile();
            }
            m_hWaveIn->Close();
        }
        // The pause that let the driver deliver its last callbacks; hosts are used to it.
        Pause(SHUTDOWN_PAUSE);
        if (m_hWaveIn) {
            for (std::size_t i = 0; i < CAPTURE_BUFFER_COUNT; ++i) {
                m_hWaveIn->UnprepareHeader(m_pWaveHdr[i]);
            }
            m_hWaveIn.reset();
        }
        FreeCaptureBuffers();
        m_bRecording = 0;
    }
    m_bRouteOffPending.fill(false);
    m_pWaveHdr.reset();
}

bool CVelmarikCtrl::AppendRecordData(const std::uint8_t* pData, std::uint32_t nBytes) {
    const std::uint32_t nTaken = std::min(nBytes, MAX_RECORD_BYTES - m_dwRecordBytes);
    const std::size_t nWritten = m_hRecordFile->Write(pData, nTaken);
    m_dwRecordBytes += static_cast<std::uint32_t>(nWritten);
    if (nWritten != nBytes) {
        return false;
    }
    if (m_dwRecordBytes - m_dwSizesWritten < SIZE_UPDATE_BYTES) {
        return true;
    }
    m_dwSizesWritten = m_dwRecordBytes;
    // The folder removed under the file is noticed here too: what follows would reach no one.
    return m_hRecordFile->UpdateSize(m_ckChunk) && m_hRecordFile->UpdateSize(m_ckRiff) &&
           !m_hRecordFile->IsRemoved();
}

void CVelmarikCtrl::EndRecordingByFile(const std::string& strWhy) {
    m_bFileFailed = true;
    m_recorderPlatform.Diagnose("recording into " + Quoted(m_strRecordPath) + " ended: " + strWhy);
    if (m_bStopRequested == 0) {
        if (IsLine(m_nRecordLine)) {
            m_bRouteOffPending[m_nRecordLine] = true;
        }
        m_bStopRequested = 1;
        m_bResetFailed = m_hWaveIn->Reset() != MMR_NOERROR;
    }
    // Last: the host's handler may call the control again.
    if (m_recordingEnded) {
        m_recordingEnded(m_nRecordLine, strWhy);
    }
}

void CVelmarikCtrl::FinalizeRecordFile() {
    m_hRecordFile->Ascend(m_ckChunk);
    m_hRecordFile->Ascend(m_ckRiff);
    m_hRecordFile->Close();
    m_hRecordFile.reset();
}

void CVelmarikCtrl::CloseCaptureDevice() {
    // Still queued after a failed reset: ask again; the buffers it sends back retry the close.
    if (m_hWaveIn && m_hWaveIn->Close() == MMR_WAVE_STILLPLAYING) {
        m_hWaveIn->Reset();
    }
}

void CVelmarikCtrl::FreeCaptureBuffers() {
    m_pCaptureBuf.reset();
}

bool CVelmarikCtrl::IsLinePresent(std::int32_t lAudioDeviceID) const {
    return IsLine(lAudioDeviceID) && m_bDevicePresent[lAudioDeviceID] != 0;
}

void CVelmarikCtrl::SendRecordRouteOff(std::int32_t lAudioDeviceID) {
    if (IsLinePresent(lAudioDeviceID)) {
        m_hidManager.SendRouteOff(lAudioDeviceID);
    }
}

// Messages of a device that is not the open one (none is, after the window was destroyed) carry
// headers that may be gone.
bool CVelmarikCtrl::IsCurrentDevice(const WindowMessage& message) const {
    return m_hWaveIn && message.wParam == reinterpret_cast<std::intptr_t>(m_hWaveIn.get());
}

WaveHdr* CVelmarikCtrl::FindRecorderHeader(std::intptr_t lParam) const {
    if (!m_pWaveHdr) {
        return nullptr;
    }
    const auto nFirst = reinterpret_cast<std::uintptr_t>(m_pWaveHdr.get());
    const auto nAt = static_cast<std::uintptr_t>(lParam);
    if (nAt < nFirst || (nAt - nFirst) % sizeof(WaveHdr) != 0) {
        return nullptr;
    }
    const std::size_t nIndex = (nAt - nFirst) / sizeof(WaveHdr);
    return nIndex < CAPTURE_BUFFER_COUNT ? &m_pWaveHdr[nIndex] : nullptr;
}

}  // namespace velmarik
