// The call recorder of CVelmarikCtrl: the sound input into a WAV file, with the line's audio
// route switched on at the start and off at the stop. Samples go to the file as each buffer comes
// back, so memory does not grow with a recording and a crash loses no more than one buffer.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/current_directory.h"
#include "control/record_path.h"
#include "control/velmarik_ctrl.h"

namespace velmarik {

namespace {
constexpr std::uint32_t CAPTURE_BUFFER_SIZE = 512;  // 32 ms at 16000 bytes a second
constexpr Millis SHUTDOWN_PAUSE{500};
// The 'data' size N and the RIFF size 38 + N + P must both fit their 32-bit fields.
constexpr std::uint32_t MAX_RECORD_BYTES = 0xFFFFFFFFu - 48;

constexpr std::string_view TEXT_BUSY = "Is recording or playing...!";
constexpr std::string_view TEXT_MEMORY_ERROR = "Memory error!";
constexpr std::string_view TEXT_AUDIO_ERROR = "Audio can not be open!";
constexpr std::string_view TEXT_NO_DATA = "Time is too short, there is no data!";

constexpr WaveFormatEx RECORD_FORMAT{WAVE_TAG_PCM, 1, 16000, 16000, 1, 8, 0};

std::unique_ptr<std::uint8_t[]> AllocBytes(std::size_t nSize) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[nSize]);
}
}  // namespace

std::int16_t CVelmarikCtrl::StartRecordFile(std::int32_t lAudioDeviceID,
                                            std::string_view strFileName, std::int16_t nType) {
    if (m_bRecording != 0) {
        MessageBox(TEXT_BUSY);
        return 0;
    }
    const std::string strPath = MakeRecordPath(GetRecordDir(), strFileName);
    m_nRecordLine = lAudioDeviceID;
    return StartCapture(strPath, nType);
}

std::int16_t CVelmarikCtrl::StopRecord(std::int32_t lAudioDeviceID) {
    if (m_bRecording == 0) {
        return 1;
    }
    if (lAudioDeviceID != m_nRecordLine) {
        return 0;
    }
    // A repeated stop sends no second route command; while the file is still open it retries the
    // reset, which is what a host does after a failed one.
    if (m_bStopRequested == 0) {
        if (IsRecordLinePresent()) {
            m_hidManager.SendTalkRecRoute(m_nRecordLine, 0);
        }
        m_bStopRequested = 1;
    }
    if (!m_hRecordFile) {
        return 1;
    }
    return m_hWaveIn && m_hWaveIn->Reset() == MMR_NOERROR ? 1 : 0;
}

std::string CVelmarikCtrl::GetRecordDir() {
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
    if (!strDir.empty() && !m_recorderPlatform.PathExists(strDir)) {
        m_recorderPlatform.CreateDirectory(strDir);
    }
    return strDir;
}

std::int16_t CVelmarikCtrl::StartCapture(const std::string& strPath, std::int16_t nType) {
    for (auto& pBuffer : m_pCaptureBuf) {
        pBuffer = AllocBytes(CAPTURE_BUFFER_SIZE);
    }
    if (!m_pCaptureBuf[0] || !m_pCaptureBuf[1] || !AllocRecorderBuffers()) {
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

    for (std::size_t i = 0; i < m_pWaveHdr.size(); ++i) {
        *m_pWaveHdr[i] =
            WaveHdr{m_pCaptureBuf[i].get(), CAPTURE_BUFFER_SIZE, 0, 0, 0, 1, nullptr, 0};
        m_hWaveIn->PrepareHeader(*m_pWaveHdr[i]);
    }
    for (std::size_t i = 0; i < m_pWaveHdr.size(); ++i) {
        // dwUser keeps the order of queueing, which is the order the buffers come back in.
        m_pWaveHdr[i]->dwUser = i;
        m_hWaveIn->AddBuffer(*m_pWaveHdr[i]);
    }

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
    m_dwRecordBytes = 0;
    if (IsRecordLinePresent()) {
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
    if (strPath.empty() || strPath.size() > MAX_RECORD_PATH) {
        return false;
    }
    std::unique_ptr<IRecordFile> pFile = m_recorderPlatform.CreateRecordFile(strPath);
    if (!pFile) {
        return false;
    }
    std::unique_ptr<CRiffWriter> pWriter(new (std::nothrow) CRiffWriter(std::move(pFile)));
    if (!pWriter) {
        return false;
    }
    const auto format = EncodeWaveFormat(m_wfxRecord);
    // The 'data' chunk stays open, its size settled when the file is finalized.
    if (!pWriter->CreateRiffChunk(m_ckRiff, FOURCC_WAVE) ||
        !pWriter->CreateChunk(m_ckChunk, FOURCC_FMT, WAVE_FORMAT_EX_SIZE) ||
        pWriter->Write(format.data(), format.size()) != format.size() ||
        !pWriter->Ascend(m_ckChunk) || !pWriter->CreateChunk(m_ckChunk, FOURCC_DATA, 0)) {
        return false;
    }
    m_hRecordFile = std::move(pWriter);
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
    const std::uint32_t nBytes = std::min(pHeader->dwBytesRecorded, pHeader->dwBufferLength);
    const bool bKeep = m_hRecordFile && nBytes > 0;
    if (bKeep) {
        std::memcpy(m_pRecordData.get(), pHeader->lpData, nBytes);
    }
    // Queued again before the file is written, so that the device has two buffers to fill while
    // the disk is waited for. The buffers come back in turn, so each one's place in the order
    // moves on by their number. A header that stays out has its bytes counted as taken.
    bool bQueued = false;
    if (m_bStopRequested == 0) {
        pHeader->dwUser += m_pWaveHdr.size();
        bQueued = m_hWaveIn->AddBuffer(*pHeader) == MMR_NOERROR;
    }
    if (!bQueued) {
        pHeader->dwBytesRecorded = 0;
    }

    if (bKeep && !AppendRecordData(m_pRecordData.get(), nBytes) && m_bStopRequested == 0) {
        // A full disk ends the recording as a stop would, with what the file could take.
        if (IsRecordLinePresent()) {
            m_hidManager.SendTalkRecRoute(m_nRecordLine, 0);
        }
        m_bStopRequested = 1;
        m_hWaveIn->Reset();
    }
    if (m_bStopRequested == 0) {
        return;
    }

    CloseCaptureDevice();
    if (m_hRecordFile) {
        FinalizeRecordFile();
        if (m_dwRecordBytes == 0) {
            AfxMessageBox(TEXT_NO_DATA);
        }
    }
}

void CVelmarikCtrl::OnWimClose(const WindowMessage& message) {
    if (!IsCurrentDevice(message)) {
        return;
    }
    for (auto& pHeader : m_pWaveHdr) {
        m_hWaveIn->UnprepareHeader(*pHeader);
    }
    m_hWaveIn.reset();
    FreeCaptureBuffers();
    m_bRecording = 0;
}

bool CVelmarikCtrl::AllocRecorderBuffers() {
    if (!m_pRecordData) {
        m_pRecordData = AllocBytes(CAPTURE_BUFFER_SIZE);
    }
    for (auto& pHeader : m_pWaveHdr) {
        if (!pHeader) {
            pHeader.reset(new (std::nothrow) WaveHdr{});
        }
    }
    return m_pRecordData && m_pWaveHdr[0] && m_pWaveHdr[1];
}

void CVelmarikCtrl::ShutdownRecorder() {
    if (m_bRecording != 0) {
        m_bStopRequested = 1;
        if (m_hWaveIn) {
            m_hWaveIn->Reset();
            if (m_hRecordFile) {
                // Their messages die with the window: the buffers that came back and the ones the
                // reset sent back go to the file here, in the order they were queued.
                std::array<WaveHdr*, 2> headers{m_pWaveHdr[0].get(), m_pWaveHdr[1].get()};
                std::sort(headers.begin(), headers.end(),
                          [](const WaveHdr* a, const WaveHdr* b) { return a->dwUser < b->dwUser; });
                for (WaveHdr* pHeader : headers) {
                    if ((pHeader->dwFlags & WAVEHDR_DONE) == 0) {
                        continue;
                    }
                    const std::uint32_t nBytes =
                        std::min(pHeader->dwBytesRecorded, pHeader->dwBufferLength);
                    pHeader->dwBytesRecorded = 0;
                    if (!AppendRecordData(pHeader->lpData, nBytes)) {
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
            for (auto& pHeader : m_pWaveHdr) {
                m_hWaveIn->UnprepareHeader(*pHeader);
            }
            m_hWaveIn.reset();
        }
        FreeCaptureBuffers();
        m_bRecording = 0;
    }
    for (auto& pHeader : m_pWaveHdr) {
        pHeader.reset();
    }
    m_pRecordData.reset();
}

bool CVelmarikCtrl::AppendRecordData(const std::uint8_t* pData, std::uint32_t nBytes) {
    const std::uint32_t nTaken = std::min(nBytes, MAX_RECORD_BYTES - m_dwRecordBytes);
    const std::size_t nWritten = m_hRecordFile->Write(pData, nTaken);
    m_dwRecordBytes += static_cast<std::uint32_t>(nWritten);
    return nWritten == nBytes;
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
    for (auto& pBuffer : m_pCaptureBuf) {
        pBuffer.reset();
    }
}

bool CVelmarikCtrl::IsRecordLinePresent() const {
    return IsLine(m_nRecordLine) && m_bDevicePresent[m_nRecordLine] != 0;
}

// Messages of a device that is not the open one (none is, after the window was destroyed) carry
// headers that may be gone.
bool CVelmarikCtrl::IsCurrentDevice(const WindowMessage& message) const {
    return m_hWaveIn && message.wParam == reinterpret_cast<std::intptr_t>(m_hWaveIn.get());
}

WaveHdr* CVelmarikCtrl::FindRecorderHeader(std::intptr_t lParam) const {
    for (const auto& pHeader : m_pWaveHdr) {
        if (pHeader && reinterpret_cast<std::intptr_t>(pHeader.get()) == lParam) {
            return pHeader.get();
        }
    }
    return nullptr;
}

}  // namespace velmarik
