// What the recorder's tests share: scratch directories, the WAV file the layout describes built
// independently of the writer, and soxi as a second reader of the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/recorder_platform.h"
#include "control/window_messages.h"

namespace velmarik::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class CTempDir {
  public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_strPath; }

  private:
    std::string m_strPath;
};

// Makes a directory the process's current one until destroyed.
class CCurrentDir {
  public:
    explicit CCurrentDir(const std::string& strPath);
    ~CCurrentDir();
    CCurrentDir(const CCurrentDir&) = delete;
    CCurrentDir& operator=(const CCurrentDir&) = delete;

  private:
    std::string m_strPrevious;
};

std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& strPath);
void WriteFile(const std::string& strPath, const std::vector<std::uint8_t>& contents);

// nCount samples of TestPatternSample from nFirst on.
std::vector<std::uint8_t> PatternSamples(std::uint64_t nFirst, std::size_t nCount);

// The WAV file of these samples, laid out byte by byte: RIFF size 38 + N + P, an 18-byte 'fmt '
// chunk (PCM, mono, 16000 Hz, 8 bits, cbSize 0), the 'data' chunk and a pad byte after odd N.
std::vector<std::uint8_t> ExpectedWav(const std::vector<std::uint8_t>& samples);

// The little-endian 32-bit value at nOffset.
std::uint32_t Le32At(const std::vector<std::uint8_t>& bytes, std::size_t nOffset);

// What soxi reports of a file: rate, channels, bits, encoding, samples.
struct SoxiInfo {
    std::string strRate;
    std::string strChannels;
    std::string strBits;
    std::string strEncoding;
    std::string strSamples;
    bool operator==(const SoxiInfo&) const = default;
};
// nullopt when soxi is not installed.
std::optional<SoxiInfo> RunSoxi(const std::string& strPath);

// "00 03 40 FF …": how the tests write report bytes.
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

// The messages of one device as the tests name them: "open", "data 512", "close".
std::string DescribeWim(const WindowMessage& message);

}  // namespace velmarik::testing
