// The recorder's files through CreateFileW and positioned WriteFile calls, and its directory
// through FindFirstFileA and CreateDirectoryA.
#include "control/win32/win32_record_files.h"

#include <algorithm>
#include <cstdint>
#include <string>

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

// The system's text for an error code, without its line break; the number when it has none.
std::string ErrorText(DWORD dwError) {
    char szText[256] = {};
    const DWORD dwLength =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         dwError, 0, szText, sizeof szText, nullptr);
    std::string strText(szText, dwLength);
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' ||
                                strText.back() == ' ' || strText.back() == '.')) {
        strText.pop_back();
    }
    return strText.empty() ? "error " + std::to_string(dwError) : strText;
}

// One writer at a time (the control's thread).
class CWin32RecordFile final : public IRecordFile {
  public:
    CWin32RecordFile(CScopedHandle hFile, std::wstring strPath)
        : m_hFile(std::move(hFile)), m_strPath(std::move(strPath)) {}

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
        if (::CloseHandle(m_hFile.Release()) == FALSE) {
            Fail(::GetLastError());
        }
        return !m_bFailed;
    }

    // Held without sharing until the close, so the name is still this file's when it goes.
    bool Remove() override {
        if (!m_hFile.IsValid()) {
            return false;
        }
        ::CloseHandle(m_hFile.Release());
        if (::DeleteFileW(m_strPath.c_str()) == FALSE) {
            Fail(::GetLastError());
            return false;
        }
        return true;
    }

    // A file held without FILE_SHARE_DELETE cannot be deleted, nor its folder removed.
    bool IsRemoved() override { return false; }

    std::string LastError() const override { return m_strLastError; }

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
            if (!::WriteFile(m_hFile.Get(), pBytes + nDone, dwChunk, &dwWritten, &position)) {
                Fail(::GetLastError());
                break;
            }
            if (dwWritten == 0) {
                Fail(ERROR_DISK_FULL);
                break;
            }
            nDone += dwWritten;
        }
        return nDone;
    }

    void Fail(DWORD dwError) {
        m_bFailed = true;
        m_strLastError = ErrorText(dwError);
    }

    CScopedHandle m_hFile;
    const std::wstring m_strPath;
    std::uint64_t m_nEnd = 0;
    bool m_bFailed = false;
    std::string m_strLastError;
};

}  // namespace

std::unique_ptr<IRecordFile> CWin32RecordFiles::CreateRecordFile(const std::string& strPath) {
    const std::wstring strWide = WidePath(strPath);
    if (strWide.empty()) {
        m_strLastError = "the name does not convert to the system's character set";
        return nullptr;
    }
    // No sharing at all: the file is the recorder's alone until it is finalized, and an open
    // that finds it held elsewhere fails before CREATE_ALWAYS has emptied it.
    CScopedHandle hFile(::CreateFileW(strWide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile.IsValid()) {
        m_strLastError = ErrorText(::GetLastError());
        return nullptr;
    }
    // A device (NUL, COM1) or a pipe opens like a file; only a file on a disk is recorded into.
    if (::GetFileType(hFile.Get()) != FILE_TYPE_DISK) {
        m_strLastError = "not a regular file";
        return nullptr;
    }
    return std::make_unique<CWin32RecordFile>(std::move(hFile), strWide);
}

bool CWin32RecordFiles::PathExists(const std::string& strPath) {
    return CFindSearch(strPath).Found();
}

bool CWin32RecordFiles::CreateDirectory(const std::string& strPath) {
    if (::CreateDirectoryA(strPath.c_str(), nullptr) == FALSE) {
        m_strLastError = ErrorText(::GetLastError());
        return false;
    }
    return true;
}

}  // namespace velmarik
