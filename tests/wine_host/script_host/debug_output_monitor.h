// The system's debug output as DebugView reads it: OutputDebugString, with no debugger attached,
// writes each line into the shared "DBWIN_BUFFER" once "DBWIN_BUFFER_READY" is set and then sets
// "DBWIN_DATA_READY". The monitor keeps the lines of its own process, for the end of the run.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace velmarik::test {

// Start and Stop: the thread that owns it; the monitor's own thread reads the buffer.
class CDebugOutputMonitor {
  public:
    CDebugOutputMonitor() = default;
    CDebugOutputMonitor(const CDebugOutputMonitor&) = delete;
    CDebugOutputMonitor& operator=(const CDebugOutputMonitor&) = delete;
    ~CDebugOutputMonitor();

    // False when another monitor has the buffer already, or the objects cannot be made.
    bool Start();
    // Every line written before the call, in order, without its line break.
    std::vector<std::string> Stop();

  private:
    void Run();

    HANDLE m_hBufferReady = nullptr;
    HANDLE m_hDataReady = nullptr;
    HANDLE m_hStop = nullptr;
    HANDLE m_hMapping = nullptr;
    const BYTE* m_pBuffer = nullptr;
    std::thread m_thread;
    std::vector<std::string> m_lines;  // the monitor's thread until Stop has joined it
};

}  // namespace velmarik::test
