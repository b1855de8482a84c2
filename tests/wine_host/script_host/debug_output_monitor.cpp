// Reading OutputDebugString's lines from the DBWIN buffer.
#include "tests/wine_host/script_host/debug_output_monitor.h"

#include <cstring>

namespace velmarik::test {

namespace {

// The writer's process id takes the first 4 bytes, which leaves 4092 for the text.
constexpr DWORD BUFFER_BYTES = 4096;

// Clearing the handle lets Stop run again, from the destructor or after a failed Start, without
// closing it twice.
void CloseIfOpen(HANDLE& hObject) {
    if (hObject != nullptr) {
        ::CloseHandle(hObject);
        hObject = nullptr;
    }
}

}  // namespace

CDebugOutputMonitor::~CDebugOutputMonitor() {
    Stop();
}

bool CDebugOutputMonitor::Start() {
    m_hBufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    // CreateEventW succeeds for an existing name too; only the last error, read before any other
    // call, tells that somebody else made the event.
    if (m_hBufferReady != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseIfOpen(m_hBufferReady);
        return false;
    }
    m_hDataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    // Manual reset, unlike the two DBWIN events, which reset themselves when a wait takes them.
    m_hStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hMapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      BUFFER_BYTES, L"DBWIN_BUFFER");
    if (m_hMapping != nullptr) {
        m_pBuffer = static_cast<const BYTE*>(
            ::MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, BUFFER_BYTES));
    }
    // A failed mapping shows as a null m_pBuffer. Stop copes with a half-made set, as it skips
    // what is null.
    if (m_hBufferReady == nullptr || m_hDataReady == nullptr || m_hStop == nullptr ||
        m_pBuffer == nullptr) {
        Stop();
        return false;
    }
    // Started last, since Run uses the handles and the buffer without checking them.
    m_thread = std::thread([this] { Run(); });
    return true;
}

std::vector<std::string> CDebugOutputMonitor::Stop() {
    if (m_thread.joinable()) {
        ::SetEvent(m_hStop);
        // Joined before the view is unmapped and the handles are closed, because Run uses them
        // until it returns; from then on m_lines belongs to the caller's thread.
        m_thread.join();
    }
    if (m_pBuffer != nullptr) {
        ::UnmapViewOfFile(m_pBuffer);
        m_pBuffer = nullptr;
    }
    CloseIfOpen(m_hMapping);
    CloseIfOpen(m_hStop);
    CloseIfOpen(m_hDataReady);
    CloseIfOpen(m_hBufferReady);
    return std::move(m_lines);
}

void CDebugOutputMonitor::Run() {
    // A line written before Stop has set its data event by then, and the first handle that is
    // set wins: no line is left in the buffer.
    const HANDLE handles[] = {m_hDataReady, m_hStop};
    const DWORD dwProcess = ::GetCurrentProcessId();
    ::SetEvent(m_hBufferReady);
    // Both the stop event and a failed wait end the loop.
    while (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
        DWORD dwWriter = 0;
        std::memcpy(&dwWriter, m_pBuffer, sizeof(dwWriter));
        const auto* pszText = reinterpret_cast<const char*>(m_pBuffer + sizeof(DWORD));
        // The length is bounded by the buffer, so text without a terminating zero is not read past
        // its end.
        std::string line(pszText, ::strnlen(pszText, BUFFER_BYTES - sizeof(DWORD)));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        // Other processes write to the same buffer. Their lines are dropped, but the buffer is
        // still released after them, or the next writer would be kept waiting.
        if (dwWriter == dwProcess) {
            m_lines.push_back(std::move(line));
        }
        ::SetEvent(m_hBufferReady);
    }
}

}  // namespace velmarik::test
