// The recorder's files through CreateFileW and positioned WriteFile calls, and its directory
// through FindFirstFileA and CreateDirectoryA.
#include "control/win32/win32_record_files.h"

#include <algorithm>
#include <cstdint>

#include "base/win32/scoped_handle.h"

namespace velmarik {
namespace {

// The path as the ANSI functions would take it; empty when it does not convert.
std::wstring WidePath(const std::string& strPath) {
    if (strPath.empty()) {
        return {};
    }
    const int nSize = static_cast<int>(strPath.size());
    const int nWide = ::MultiByteToWideChar(CP_ACP, 0, strPath.data(), nSize, nullptr, 0);
    if (nWide <= 0) {
        return {};
    }
    std::wstring strWide(static_cast<std::size_t>(nWide), L'\0');
    if (::MultiByteToWideChar(CP_ACP, 0, strPath.data(), nSize, strWide.data(), nWide) != nWide) {
        return {};
    }
    return strWide;
}

// One search, closed with its owner.
class CFindSearch {
  public:
    explicit CFindSearch(const std::string& strPattern)
        : m_hFind(::FindFirstFileA(strPattern.c_str(), &m_findData)) {}
    ~CFindSearch() {
        if (Found()) {
            ::FindClose(m_hFind);
        }
    }
    CFindSearch(const CFindSearch&) = delete;
    CFindSearch& operator=(const CFindSearch&) = delete;

    bool Found() const { return m_hFind != INVALID_HANDLE_VALUE; }

  private:
    WIN32_FIND_DATAA m_findData{};
    const HANDLE m_hFind;
};

// One writer at a time (the control's thread).
class CWin32RecordFile final : public IRecordFile {
  public:
    explicit CWin32RecordFile(CScopedHandle hFile) : m_hFile(std::move(hFile)) {}

    std::size_t Write(const void* pData, std::size_t nBytes) override {
        const std::size_t nDone = WriteAtOffset(m_nEnd, pData, nBytes);
        m_nEnd += nDone;
        return nDone;
    }

    bool WriteAt(std::uint64_t nOffset, const void* pData, std::size_t nBytes) override {
        return WriteAtOffset(nOffset, pData, nBytes) == nBytes;
    }

    bool Close() override {
        if (!m_hFile.IsValid()) {
            return !m_bFailed;
        }
        // The close is where a network share reports what it could not keep.
        return ::CloseHandle(m_hFile.Release()) != FALSE && !m_bFailed;
    }

  private:
    // Every write names its offset, so appends and the sizes written back into the headers never
    // depend on where the file pointer was left.
    std::size_t WriteAtOffset(std::uint64_t nOffset, const void* pData, std::size_t nBytes) {
        const auto* pBytes = static_cast<const std::uint8_t*>(pData);
        std::size_t nDone = 0;
        while (m_hFile.IsValid() && nDone < nBytes) {
            const std::uint64_t nAt = nOffset + nDone;
            OVERLAPPED position{};
            position.Offset = static_cast<DWORD>(nAt);
            position.OffsetHigh = static_cast<DWORD>(nAt >> 32);
            const auto dwChunk =
                static_cast<DWORD>(std::min<std::size_t>(nBytes - nDone, MAXDWORD));
            DWORD dwWritten = 0;
            if (!::WriteFile(m_hFile.Get(), pBytes + nDone, dwChunk, &dwWritten, &position) ||
                dwWritten == 0) {
                m_bFailed = true;
                break;
            }
            nDone += dwWritten;
        }
        return nDone;
    }

    CScopedHandle m_hFile;
    std::uint64_t m_nEnd = 0;
    bool m_bFailed = false;
};

}  // namespace

std::unique_ptr<IRecordFile> CWin32RecordFiles::CreateRecordFile(const std::string& strPath) {
    const std::wstring strWide = WidePath(strPath);
    if (strWide.empty()) {
        return nullptr;
    }
    // No sharing at all: the file is the recorder's alone until it is finalized, and an open
    // that finds it held elsewhere fails before CREATE_ALWAYS has emptied it.
    CScopedHandle hFile(::CreateFileW(strWide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile.IsValid()) {
        return nullptr;
    }
    return std::make_unique<CWin32RecordFile>(std::move(hFile));
}

bool CWin32RecordFiles::PathExists(const std::string& strPath) {
    return CFindSearch(strPath).Found();
}

bool CWin32RecordFiles::CreateDirectory(const std::string& strPath) {
    return ::CreateDirectoryA(strPath.c_str(), nullptr) != FALSE;
}

}  // namespace velmarik
