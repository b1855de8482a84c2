// The recorder tests' shared helpers.
#include "recorder_test_util.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "control/fake_recorder_platform.h"

namespace velmarik::testing {

CTempDir::CTempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string of our own.
    // After the call the same string holds the path of the new directory.
    std::string strTemplate = (std::filesystem::temp_directory_path() / "velmarik-rec-XXXXXX");
    if (::mkdtemp(strTemplate.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_strPath = strTemplate;
}

CTempDir::~CTempDir() {
    // With an error_code, a failed removal is reported there instead of being thrown, since an
    // exception leaving a destructor would end the process.
    std::error_code error;
    std::filesystem::remove_all(m_strPath, error);
}

// The old directory is saved in the initializer list, before the body changes it. An owner that
// also holds the CTempDir has to declare that one first, so that this object is destroyed earlier
// and the process has left the directory when it is removed.
CCurrentDir::CCurrentDir(const std::string& strPath)
    : m_strPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(strPath);
}

CCurrentDir::~CCurrentDir() {
    std::error_code error;
    std::filesystem::current_path(m_strPrevious, error);
}

// A file that can't be opened gives nullopt, while an empty file gives an empty vector, so a test
// can tell the two apart.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // The empty braces make a default iterator, which marks the end of the stream. A streambuf
    // iterator reads raw bytes and skips no whitespace.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const std::string& strPath, const std::vector<std::uint8_t>& contents) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
}

// Each sample depends on its absolute position, so a block starting at 512 continues one that
// covers 0 to 511, and lost or shifted data shows in a comparison.
std::vector<std::uint8_t> PatternSamples(std::uint64_t nFirst, std::size_t nCount) {
    std::vector<std::uint8_t> samples(nCount);
    for (std::size_t i = 0; i < nCount; ++i) {
        samples[i] = TestPatternSample(nFirst + i);
    }
    return samples;
}

namespace {
void AppendLe32(std::vector<std::uint8_t>& bytes, std::uint32_t nValue) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(nValue >> (8 * i)));
    }
}
}  // namespace

std::vector<std::uint8_t> ExpectedWav(const std::vector<std::uint8_t>& samples) {
    const auto nSamples = static_cast<std::uint32_t>(samples.size());
    const std::uint32_t nPad = nSamples % 2;
    std::vector<std::uint8_t> file{'R', 'I', 'F', 'F'};
    // The 38 is 4 bytes for 'WAVE', 8 + 18 for the 'fmt ' chunk and 8 for the 'data' header. Three
    // samples need one pad byte: the size is 38 + 3 + 1 = 42, and the file has 50 bytes with the
    // first eight.
    AppendLe32(file, 38 + nSamples + nPad);
    file.insert(file.end(), {'W',  'A',  'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0,  // chunk
                             1,    0,                                                // PCM
                             1,    0,                                                // mono
                             0x80, 0x3E, 0,   0,                                     // 16000 Hz
                             0x80, 0x3E, 0,   0,                                     // bytes/s
                             1,    0,                                                // align
                             8,    0,                                                // bits
                             0,    0,                                                // cbSize
                             'd',  'a',  't', 'a'});
    // This size leaves out the pad byte, although the RIFF size includes it. It lies at offset 42,
    // where the tests read it back, and the samples start at 46.
    AppendLe32(file, nSamples);
    file.insert(file.end(), samples.begin(), samples.end());
    if (nPad != 0) {
        file.push_back(0);
    }
    return file;
}

std::uint32_t Le32At(const std::vector<std::uint8_t>& bytes, std::size_t nOffset) {
    std::uint32_t nValue = 0;
    // Goes from the highest byte down, so each shift makes room for the next lower one. at()
    // throws if the four bytes are not all there.
    for (int i = 3; i >= 0; --i) {
        nValue = nValue << 8 | bytes.at(nOffset + static_cast<std::size_t>(i));
    }
    return nValue;
}

namespace {
std::string RunForLine(const std::string& strCommand) {
    std::string strOutput;
    if (FILE* pPipe = ::popen(strCommand.c_str(), "r")) {
        // A line longer than the chunk comes in several pieces, which are joined. If the pipe
        // can't be opened, the result is an empty string.
        std::array<char, 256> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pPipe) != nullptr) {
            strOutput += chunk.data();
        }
        ::pclose(pPipe);
    }
    // Drops the line end so that the text compares equal to a plain value such as "16000".
    while (!strOutput.empty() && (strOutput.back() == '\n' || strOutput.back() == '\r')) {
        strOutput.pop_back();
    }
    return strOutput;
}
}  // namespace

std::optional<SoxiInfo> RunSoxi(const std::string& strPath) {
    const std::string strSoxi = VELMARIK_SOXI;
    if (strSoxi.empty()) {
        return std::nullopt;
    }
    auto query = [&](const char* pszOption) {
        // The single quotes keep a path with spaces as one argument. Sending stderr to the same
        // pipe puts an error text into the field, where a failed comparison shows it.
        return RunForLine("'" + strSoxi + "' " + pszOption + " '" + strPath + "' 2>&1");
    };
    return SoxiInfo{query("-r"), query("-c"), query("-b"), query("-e"), query("-s")};
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string strText;
    char szByte[4];
    for (std::uint8_t nByte : bytes) {
        std::snprintf(szByte, sizeof szByte, "%02X", nByte);
        strText += (strText.empty() ? "" : " ") + std::string(szByte);
    }
    return strText;
}

// The byte count is read from the header when this is called, not when the message was posted. The
// header must still exist then, and one that was queued again may show a newer count.
std::string DescribeWim(const WindowMessage& message) {
    switch (message.nCode) {
        case MSG_WIM_OPEN:
            return "open";
        case MSG_WIM_CLOSE:
            return "close";
        case MSG_WIM_DATA:
            return "data " + std::to_string(
                                 reinterpret_cast<const WaveHdr*>(message.lParam)->dwBytesRecorded);
        default:
            return "message " + std::to_string(message.nCode);
    }
}

}  // namespace velmarik::testing
