// The host's calls that the control's events do not show, told to the call model.
#include "calls/tracked_control.h"

#include <filesystem>

namespace velmarik::calls {

CCallTrackedControl::CCallTrackedControl(CVelmarikControl& control, CCallModel& model)
    : m_control(control), m_model(model) {
    m_control.Advise(&m_model);
}

CCallTrackedControl::~CCallTrackedControl() {
    m_control.Unadvise(&m_model);
}

std::int16_t CCallTrackedControl::Dial(std::int32_t lAudioDeviceID, const std::string& OutNum) {
    // Told first: the off hook that Dial brings is delivered as soon as the call returns, and it
    // opens the call that takes these digits.
    m_model.NoteDial(lAudioDeviceID, OutNum);
    const std::int16_t nResult = m_control.Dial(lAudioDeviceID, OutNum);
    if (nResult == 0) {
        m_model.NoteDialFailed(lAudioDeviceID);
    }
    return nResult;
}

std::int16_t CCallTrackedControl::StopRecord(std::int32_t lAudioDeviceID) {
    const std::int16_t nResult = m_control.StopRecord(lAudioDeviceID);
    if (nResult == 1) {
        m_model.NoteRecordingStopped(lAudioDeviceID);
    }
    return nResult;
}

std::int16_t CCallTrackedControl::SetSerialNo(std::int32_t lAudioDeviceID,
                                              const std::string& number) {
    const std::int16_t nResult = m_control.SetSerialNo(lAudioDeviceID, number);
    if (nResult == 1) {
        m_model.SetAdapterSerial(lAudioDeviceID, number);
    }
    return nResult;
}

std::int16_t CCallTrackedControl::GetSerialNo(std::int32_t lAudioDeviceID, std::string& lpnumber) {
    const std::int16_t nResult = m_control.GetSerialNo(lAudioDeviceID, lpnumber);
    if (nResult == 1) {
        m_model.SetAdapterSerial(lAudioDeviceID, lpnumber);
    }
    return nResult;
}

std::int16_t CCallTrackedControl::StartRecordFile(std::int32_t lAudioDeviceID,
                                                  const std::string& strFileName,
                                                  std::int16_t nType) {
    const std::int16_t nResult = m_control.StartRecordFile(lAudioDeviceID, strFileName, nType);
    if (nResult == 1) {
        m_model.NoteRecordingStarted(lAudioDeviceID,
                                     RecordingPath(m_control.RecordDir(), strFileName));
    }
    return nResult;
}

void CCallTrackedControl::LearnSerialNumbers() {
    const std::vector<VelmarikLineInfo> lines = m_control.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].strDevicePath.empty()) {
            std::string strSerial;
            GetSerialNo(static_cast<std::int32_t>(i), strSerial);
        }
    }
}

std::string RecordingPath(const std::string& strRecordDir, const std::string& strFileName) {
    std::filesystem::path path;
    if (!strFileName.empty() && strFileName.front() == '/') {
        path = strFileName;
    } else {
        path = std::filesystem::path(strRecordDir) /
               (strFileName.empty() ? std::string("sound.wav") : strFileName);
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal().string();
}

}  // namespace velmarik::calls
