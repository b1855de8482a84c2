// The simulated adapters' model: what a plain adapter answers to each command, and the far end's
// rings, caller numbers, handset and keys turned into the input reports an adapter would send.
#include "server/simulated_adapters.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "protocol/command_report.h"
#include "protocol/status_report.h"

namespace velmarik {

namespace {

// Plays the adapters' side of the wire: written commands change a line state kept per path and are
// answered with status reports, while calls for the far end and the handset inject the reports an
// adapter would send. m_mutex guards the adapter table and the queue of timed ring reports. One
// thread, started on demand, sends those reports as they fall due and ends when the queue is
// empty. Each queued ring carries the ring generation of its adapter, so taking the line cancels
// it by raising that number. Where both mutexes are needed, m_threadMutex is taken before m_mutex.
constexpr Millis RING_PERIOD{1000};
constexpr Millis RING_BIT_LENGTH{500};
constexpr std::uint8_t STATUS_RING_BIT = 0x10;
// Two digits share a byte, so 14 digits exactly fill the seven data bytes of a report.
constexpr std::size_t CALLER_ID_DIGITS = 14;

// Input reports travel as the adapter sends them: identifier 0, type, seven data bytes, unused
// ones 0xFF.
std::vector<std::uint8_t> MakeReport(std::uint8_t nType) {
    return {0x00, nType, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}

// A longer serial is cut at the array's size and a shorter one is padded with zero bytes: "AB"
// gives 0x41, 0x42, then zeros.
std::array<std::uint8_t, MAX_SERIAL_LENGTH> SerialBytes(std::string_view serial) {
    std::array<std::uint8_t, MAX_SERIAL_LENGTH> bytes{};
    for (std::size_t i = 0; i < bytes.size() && i < serial.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(serial[i]);
    }
    return bytes;
}

// The inverse of the caller-number decoding; nothing for a character it has no code for.
std::optional<std::uint8_t> CallerDigitCode(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    switch (c) {
        case ':':
            return 10;
        case '*':
            return 11;
        case '#':
            return 12;
        default:
            return std::nullopt;
    }
}

}  // namespace

CSimulatedAdapters::CSimulatedAdapters(CFakeHidPlatform& platform, IClock& clock)
    : m_platform(platform), m_clock(clock), m_pWake(clock.CreateEvent()) {}

// Holding m_threadMutex keeps StartRingThreadIfIdle from starting a thread during the join.
// m_mutex must be free again before Join, because RunRings needs it to see m_bStopping; the event
// ends a wait for the next ring early.
CSimulatedAdapters::~CSimulatedAdapters() {
    std::lock_guard threadLock(m_threadMutex);
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_pWake->Set();
    m_ringThread.Join();
}

void CSimulatedAdapters::SetOnDeviceChange(std::function<void()> onDeviceChange) {
    std::lock_guard lock(m_mutex);
    m_onDeviceChange = std::move(onDeviceChange);
}

void CSimulatedAdapters::Plug(const std::string& strPath) {
    {
        std::lock_guard lock(m_mutex);
        // Plugging a path again is a new adapter in the old one's place: fresh state, same N.
        const auto it = m_adapters.find(strPath);
        const int nNumber = it != m_adapters.end() ? it->second.nNumber : LowestFreeNumberLocked();
        std::erase(m_plugOrder, strPath);
        m_adapters[strPath] = Adapter{nNumber, LineState::OnHook, 0};
        m_plugOrder.push_back(strPath);
        char szSerial[16];
        // The remainder keeps the number to four digits: adapter 3 becomes SIM0003, and 12345
        // would become SIM2345.
        std::snprintf(szSerial, sizeof szSerial, "SIM%04d", nNumber % 10000);
        m_platform.PlugAdapter(strPath);
        m_platform.SetSerialReply(strPath, SerialBytes(szSerial));
        m_platform.SetOnWrite(strPath, [this, strPath](const std::vector<std::uint8_t>& report) {
            OnWrite(strPath, report);
        });
    }
    // Called after m_mutex is released, since NotifyDeviceChange locks it again to fetch the
    // callback.
    NotifyDeviceChange();
}

std::string CSimulatedAdapters::PlugNext() {
    std::string strPath;
    {
        std::lock_guard lock(m_mutex);
        strPath = "/sim/hidraw" + std::to_string(LowestFreeNumberLocked());
    }
    Plug(strPath);
    return strPath;
}

void CSimulatedAdapters::Unplug(const std::string& strPath) {
    {
        std::lock_guard lock(m_mutex);
        m_adapters.erase(strPath);
        std::erase(m_plugOrder, strPath);
        m_platform.Unplug(strPath);
    }
    NotifyDeviceChange();
}

std::vector<std::string> CSimulatedAdapters::Plugged() const {
    std::lock_guard lock(m_mutex);
    return m_plugOrder;
}

bool CSimulatedAdapters::SendReport(const std::string& strPath,
                                    const std::vector<std::uint8_t>& report) {
    std::lock_guard lock(m_mutex);
    return m_platform.InjectReport(strPath, report);
}

void CSimulatedAdapters::SetSerialNo(const std::string& strPath, const std::string& strSerial) {
    std::lock_guard lock(m_mutex);
    m_platform.SetSerialReply(strPath, SerialBytes(strSerial));
}

std::vector<std::vector<std::uint8_t>> CSimulatedAdapters::Written(
    const std::string& strPath) const {
    std::vector<std::vector<std::uint8_t>> written;
    for (const FakeWrite& write : m_platform.Writes()) {
        if (write.strPath == strPath) {
            written.push_back(write.bytes);
        }
    }
    return written;
}

// Queues two reports per ring, the ring bit on and then off half a period later. For nCount 2 at
// time t these are 0x10 at t, 0x00 at t+500, 0x10 at t+1000 and 0x00 at t+1500. A count of 0 on a
// plugged adapter succeeds and queues nothing.
bool CSimulatedAdapters::Ring(const std::string& strPath, int nCount) {
    if (nCount < 0) {
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_adapters.find(strPath);
        if (it == m_adapters.end()) {
            return false;
        }
        const Millis start = m_clock.Now();
        const std::uint64_t nGeneration = it->second.nRingGeneration;
        for (int i = 0; i < nCount; ++i) {
            const Millis ringAt = start + i * RING_PERIOD;
            m_dueReports.emplace(ringAt, DueReport{strPath, nGeneration, STATUS_RING_BIT});
            m_dueReports.emplace(ringAt + RING_BIT_LENGTH, DueReport{strPath, nGeneration, 0x00});
        }
    }
    // Wakes a thread that is already waiting, perhaps for a later report than the new ones. The
    // block above has released m_mutex, as StartRingThreadIfIdle takes m_threadMutex first.
    m_pWake->Set();
    StartRingThreadIfIdle();
    return true;
}

void CSimulatedAdapters::StartRingThreadIfIdle() {
    std::lock_guard threadLock(m_threadMutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_bRingThreadRunning || m_bStopping || m_dueReports.empty()) {
            return;
        }
        // Set before Start: a thread that finished quickly clears the flag itself, and setting it
        // afterwards would leave it true with no thread running, so later rings would never be
        // sent.
        m_bRingThreadRunning = true;
    }
    // A thread that found nothing more to do may still be on its way out; Start joins it.
    if (!m_ringThread.Start(m_clock, [this] { RunRings(); })) {
        std::fprintf(stderr, "velmarik: no thread for the simulated rings; the line stays quiet\n");
        std::lock_guard lock(m_mutex);
        m_bRingThreadRunning = false;
        // Without this the stale reports would all go out in one burst when a later Ring does get
        // its thread.
        m_dueReports.clear();
    }
}

// Builds the whole report before taking the lock, and refuses a number that is too long or has an
// unknown character instead of sending part of it. An empty number is sent as seven 0xFF bytes.
bool CSimulatedAdapters::SendCallerId(const std::string& strPath, const std::string& strNumber) {
    if (strNumber.size() > CALLER_ID_DIGITS) {
        return false;
    }
    std::array<std::uint8_t, CALLER_ID_DIGITS> codes;
    // 0x0F marks an unused place, for which the number format has no character.
    codes.fill(0x0F);
    for (std::size_t i = 0; i < strNumber.size(); ++i) {
        const std::optional<std::uint8_t> nCode = CallerDigitCode(strNumber[i]);
        if (!nCode) {
            return false;
        }
        codes[i] = *nCode;
    }
    std::vector<std::uint8_t> report = MakeReport(PHONE_RPT_CALLER_ID);
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        // The first digit of each pair goes into the high half: "12*" gives 0x12, 0xBF and then
        // 0xFF five times.
        report[2 + i / 2] = static_cast<std::uint8_t>(codes[i] << 4 | codes[i + 1]);
    }
    std::lock_guard lock(m_mutex);
    return m_platform.InjectReport(strPath, std::move(report));
}

// Codes 0 to 15 are accepted, including those without a character in the key map, so that a test
// can send them too.
bool CSimulatedAdapters::PressKey(const std::string& strPath, int nKeyCode) {
    if (nKeyCode < 0 || nKeyCode > 15) {
        return false;
    }
    return SendTyped(strPath, PHONE_RPT_KEY, static_cast<std::uint8_t>(nKeyCode));
}

bool CSimulatedAdapters::SetHandset(const std::string& strPath, bool bOffHook) {
    std::lock_guard lock(m_mutex);
    const auto it = m_adapters.find(strPath);
    if (it == m_adapters.end()) {
        return false;
    }
    Adapter& adapter = it->second;
    if (bOffHook && adapter.eLine == LineState::OnHook) {
        // The queued report that would clear the ring bit is cancelled as well; the status sent
        // below has no ring bit and takes its place. Hanging up again does not bring the old rings
        // back.
        ++adapter.nRingGeneration;  // an answered line rings no more
    }
    adapter.eLine = bOffHook ? LineState::OffHook : LineState::OnHook;
    std::vector<std::uint8_t> report = MakeReport(PHONE_RPT_STATE);
    report[2] = StatusOf(adapter.eLine);
    return m_platform.InjectReport(strPath, std::move(report));
}

bool CSimulatedAdapters::PressMuteKey(const std::string& strPath, int nData) {
    if (nData < 0 || nData > 0xFF) {
        return false;
    }
    return SendTyped(strPath, PHONE_RPT_MUTE_KEY, static_cast<std::uint8_t>(nData));
}

bool CSimulatedAdapters::PressStopLiuyan(const std::string& strPath, int nData) {
    if (nData < 0 || nData > 0xFF) {
        return false;
    }
    return SendTyped(strPath, PHONE_RPT_STOP_LIUYAN, static_cast<std::uint8_t>(nData));
}

// Reached through the platform's write hook set in Plug. Byte 1 is the command and byte 2 its
// first data byte, hence the minimum of three bytes. Hook and accepted hold commands are answered
// with a state report even when the line state stays the same; the other paths return before that.
void CSimulatedAdapters::OnWrite(const std::string& strPath,
                                 const std::vector<std::uint8_t>& report) {
    if (report.size() < 3) {
        return;
    }
    const std::uint8_t nCommand = report[1];
    const bool bOn = report[2] != 0;
    std::lock_guard lock(m_mutex);
    const auto it = m_adapters.find(strPath);
    if (it == m_adapters.end()) {
        return;
    }
    Adapter& adapter = it->second;
    const LineState eBefore = adapter.eLine;
    switch (nCommand) {
        case PHONE_CMD_HOOK:
            adapter.eLine = bOn ? LineState::OffHook : LineState::OnHook;
            break;
        case PHONE_CMD_HOLD:
            // Only a line that is taken can be held or taken back.
            if (adapter.eLine == LineState::OnHook) {
                return;
            }
            adapter.eLine = bOn ? LineState::Held : LineState::OffHook;
            break;
        case PHONE_CMD_WRITE_SERIAL: {
            // The serial-number reply stops at the first zero byte, as the adapter stores it.
            std::array<std::uint8_t, MAX_SERIAL_LENGTH> serial{};
            for (std::size_t i = 0; i < serial.size() && 2 + i < report.size(); ++i) {
                serial[i] = report[2 + i];
            }
            m_platform.SetSerialReply(strPath, serial);
            return;
        }
        default:
            return;  // taken silently; the read-serial reply comes from the platform itself
    }
    // Compares with the state before the command, so only leaving the hook cancels rings; moving
    // between held and off hook does not.
    if (eBefore == LineState::OnHook && adapter.eLine != LineState::OnHook) {
        ++adapter.nRingGeneration;
    }
    std::vector<std::uint8_t> status = MakeReport(PHONE_RPT_STATE);
    status[2] = StatusOf(adapter.eLine);
    m_platform.InjectReport(strPath, std::move(status));
}

bool CSimulatedAdapters::SendTyped(const std::string& strPath, std::uint8_t nType,
                                   std::uint8_t nData) {
    std::vector<std::uint8_t> report = MakeReport(nType);
    report[2] = nData;
    std::lock_guard lock(m_mutex);
    return m_platform.InjectReport(strPath, std::move(report));
}

// Calls a copy with m_mutex released, so that the callback may use methods that lock it, such as
// Plugged.
void CSimulatedAdapters::NotifyDeviceChange() {
    std::function<void()> onDeviceChange;
    {
        std::lock_guard lock(m_mutex);
        onDeviceChange = m_onDeviceChange;
    }
    if (onDeviceChange) {
        onDeviceChange();
    }
}

// The caller holds m_mutex. A number counts as taken if an adapter has it or if its path is in
// use: with only "/sim/hidraw5" plugged, that adapter has number 0, and both 0 and 5 are taken.
// Otherwise PlugNext could pick a path that is already plugged and replace its adapter.
int CSimulatedAdapters::LowestFreeNumberLocked() const {
    for (int nNumber = 0;; ++nNumber) {
        const bool bTaken =
            std::any_of(m_adapters.begin(), m_adapters.end(), [&](const auto& entry) {
                return entry.second.nNumber == nNumber ||
                       entry.first == "/sim/hidraw" + std::to_string(nNumber);
            });
        if (!bTaken) {
            return nNumber;
        }
    }
}

// The ring bit is never part of this value, so each state report built from it also shows the line
// as not ringing.
std::uint8_t CSimulatedAdapters::StatusOf(LineState eLine) {
    switch (eLine) {
        case LineState::OffHook:
            return 0x01;
        case LineState::Held:
            return 0x08;
        case LineState::OnHook:
            break;
    }
    return 0x00;
}

void CSimulatedAdapters::RunRings() {
    for (;;) {
        // Reset before looking, so that a ring scheduled from here on sets the event again.
        m_pWake->Reset();
        Millis wait{0};
        {
            std::lock_guard lock(m_mutex);
            if (m_bStopping) {
                m_bRingThreadRunning = false;
                return;
            }
            const Millis now = m_clock.Now();
            while (!m_dueReports.empty() && m_dueReports.begin()->first <= now) {
                // Copied because the erase on the next line destroys the entry.
                const DueReport due = m_dueReports.begin()->second;
                m_dueReports.erase(m_dueReports.begin());
                const auto it = m_adapters.find(due.strPath);
                // Drops a report whose adapter is gone or whose line has been taken since it was
                // queued, and goes on with the next due one.
                if (it == m_adapters.end() || it->second.nRingGeneration != due.nGeneration ||
                    it->second.eLine != LineState::OnHook) {
                    continue;
                }
                std::vector<std::uint8_t> report = MakeReport(PHONE_RPT_STATE);
                report[2] = due.nStatus;
                m_platform.InjectReport(due.strPath, std::move(report));
            }
            if (m_dueReports.empty()) {
                // Cleared under the same lock that found the queue empty. A Ring that adds reports
                // afterwards therefore sees no running thread and starts one, and none are left
                // waiting unseen.
                m_bRingThreadRunning = false;
                return;
            }
            // With now at 1200 and the next report due at 1500 the wait is 300; a new ring or the
            // destructor ends it sooner through the event.
            wait = m_dueReports.begin()->first - now;
        }
        m_clock.WaitAny({m_pWake.get()}, wait);
    }
}

}  // namespace velmarik
