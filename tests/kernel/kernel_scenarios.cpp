// The velmarik tool on a real kernel: adapters emulated through uhid, nodes made by the kernel's
// hidraw, hot-plug notices from the real udevd, sound from snd-aloop. Runs as the emulated
// machine's only program (see run_kernel_tests.sh); every wall-clock bound below is a generous
// upper limit, and the lower limits are the protocol's own pauses.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/kernel/bed_services.h"
#include "tests/kernel/tool_session.h"
#include "tests/kernel/uhid_adapter.h"

namespace velmarik::kernel {
namespace {

using nlohmann::json;

// Anything the tool is asked to do ends long before this, even on a loaded emulated machine.
constexpr Millis BOUND{30000};
// The emulator stamps a report when its thread has read it, which may be a little after the
// kernel took it; a gap between two reports can thus look shorter than the pause by this much.
constexpr Millis STAMP_SLACK{50};
// The next discovery pass comes within two seconds of the timer; udevd being stopped, that is
// how a plug or unplug becomes known.
constexpr Millis PASS_PERIOD{2000};

constexpr std::uint8_t CMD_HEARTBEAT = 0x02;

std::string Hex(const Bytes& bytes) {
    std::ostringstream text;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        text << (n == 0 ? "" : " ") << std::uppercase << std::hex << std::setw(2)
             << std::setfill('0') << static_cast<int>(bytes[n]);
    }
    return text.str();
}

Bytes Report(std::initializer_list<std::uint8_t> head) {
    Bytes report(head);
    report.resize(8, 0xFF);
    return report;
}

Millis Since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<Millis>(to - from);
}

std::string Commands(const std::vector<ReceivedReport>& reports) {
    std::string strText;
    for (const ReceivedReport& report : reports) {
        strText += "  " + Hex(report.bytes) + "\n";
    }
    return strText;
}

int Heartbeats(const std::vector<ReceivedReport>& reports) {
    return static_cast<int>(std::count_if(reports.begin(), reports.end(), [](const auto& report) {
        return report.bytes.size() > 1 && report.bytes[1] == CMD_HEARTBEAT;
    }));
}

class KernelScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Udevd().IsRunning() || Udevd().Start()) << "systemd-udevd did not start";
        char szTemplate[] = "/tmp/velmarik-scenario-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strWorkDir = szTemplate;
    }

    void TearDown() override {
        m_devices.clear();
        // A scenario that stopped udevd leaves it running again for the next.
        if (!Udevd().IsRunning()) {
            Udevd().Start();
        }
    }

    // Plugs a device in; the scenario fails at once when the kernel does not make its node.
    CUhidDevice& Plug(UhidDeviceSpec spec) {
        static int nDevice = 0;
        spec.strUniq = "velmarik-bed-" + std::to_string(++nDevice);
        m_devices.push_back(std::make_unique<CUhidDevice>(std::move(spec)));
        CUhidDevice& device = *m_devices.back();
        if (!device.Plug()) {
            ADD_FAILURE() << "uhid device " << device.Spec().strUniq
                          << " got no hidraw node: " << std::strerror(errno);
        }
        return device;
    }

    CUhidDevice& PlugAdapter(const std::string& strSerial) {
        UhidDeviceSpec spec;
        spec.strSerial = strSerial;
        return Plug(spec);
    }

    CUhidDevice& PlugAnotherVendorsDevice() {
        UhidDeviceSpec spec;
        spec.nVendorId = 0x1209;
        spec.nProductId = 0x0001;
        spec.strName = "another vendor's HID device";
        spec.bAnswersAsAdapter = false;
        return Plug(spec);
    }

    std::unique_ptr<CToolSession> StartTool(const std::vector<std::string>& args) {
        auto pTool = std::make_unique<CToolSession>(args, m_strWorkDir);
        EXPECT_TRUE(pTool->Started()) << "the tool did not start";
        return pTool;
    }

    std::string m_strWorkDir;
    std::vector<std::unique_ptr<CUhidDevice>> m_devices;
};

TEST_F(KernelScenario, ListShowsTheAdapterAndLeavesAnotherHidDeviceAlone) {
    CUhidDevice& adapter = PlugAdapter("KRN0101");
    CUhidDevice& other = PlugAnotherVendorsDevice();
    ASSERT_FALSE(HasFailure());

    auto pTool = StartTool({"list"});
    ASSERT_EQ(pTool->WaitExit(BOUND), 0) << pTool->Transcript();
    std::vector<json> rows;
    for (const ToolLine& line : pTool->Lines()) {
        if (line.json.is_object() && line.json.contains("device")) {
            rows.push_back(line.json);
        }
    }
    ASSERT_EQ(rows.size(), 1u) << pTool->Transcript();
    EXPECT_EQ(rows[0]["lAudioDeviceID"], 0);
    EXPECT_EQ(rows[0]["device"], adapter.Node());
    EXPECT_EQ(rows[0]["id"], "1267:5aa5");
    EXPECT_EQ(rows[0]["inputReportLength"], 9);
    EXPECT_EQ(rows[0]["outputReportLength"], 9);
    EXPECT_EQ(rows[0]["lpnumber"], "KRN0101");
    EXPECT_TRUE(other.Received().empty()) << "the other device was written to:\n"
                                          << Commands(other.Received());

    // Nor by the timer's passes while a line is free: three heartbeats take at least one.
    auto pMonitor = StartTool({"monitor"});
    const int nBeats = Heartbeats(adapter.Received());
    EXPECT_TRUE(adapter.WaitFor(
        [&](const auto& reports) { return Heartbeats(reports) >= nBeats + 3; }, BOUND));
    pMonitor.reset();
    // Discovery takes identities from udev: another vendor's node is never opened.
    EXPECT_EQ(other.OpenCount(), 0) << "the other vendor's node " << other.Node() << " was opened";
    EXPECT_TRUE(other.Received().empty());
}

// --simulate=N for every N runs on simulated adapters alone: the real adapter's node is never
// opened (uhid tells each open), and the lines are the simulated ones.
TEST_F(KernelScenario, SimulationNeverOpensTheSystemsAdapters) {
    CUhidDevice& adapter = PlugAdapter("KRN0100");
    ASSERT_FALSE(HasFailure());
    for (int nCount = 0; nCount <= 8; ++nCount) {
        auto pTool = StartTool({"--simulate=" + std::to_string(nCount), "--linger", "0", "list"});
        ASSERT_EQ(pTool->WaitExit(BOUND), nCount == 0 ? 1 : 0) << pTool->Transcript();
        int nRows = 0;
        for (const ToolLine& line : pTool->Lines()) {
            if (line.json.is_object() && line.json.contains("device")) {
                EXPECT_TRUE(line.json["device"].get<std::string>().starts_with("/sim/"))
                    << pTool->Transcript();
                ++nRows;
            }
        }
        EXPECT_EQ(nRows, nCount) << pTool->Transcript();
        EXPECT_EQ(adapter.OpenCount(), 0) << "--simulate=" << nCount << " opened " << adapter.Node();
    }
}

TEST_F(KernelScenario, CommandsReachTheAdapterWithTheirBytesAndPauses) {
    CUhidDevice& adapter = PlugAdapter("KRN0102");
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"run", "-"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();
    for (const char* szLine :
         {"Dial 0 123456789012345", "SetOutcode 0 9", "SetSerialNo 0 AB12", "GetSerialNo 0"}) {
        pTool->Write(szLine);
    }
    pTool->CloseInput();
    ASSERT_EQ(pTool->WaitExit(BOUND), 0) << pTool->Transcript();

    struct Expected {
        const char* szWhat;
        Bytes bytes;
        Millis pauseBefore;  // the protocol's pause since the previous command
    };
    const std::vector<Expected> expected = {
        {"off hook", {0x00, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Millis(0)},
        {"dial, first fourteen digits",
         {0x00, 0x01, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34},
         Millis(100 + 1000)},
        {"dial, fifteenth digit",
         {0x00, 0x01, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         Millis(1000)},
        {"outside-line code", {0x00, 0x0E, 0x09, 0x0A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF}, Millis(0)},
        {"serial-number write", {0x00, 0x10, 0x41, 0x42, 0x31, 0x32, 0x00, 0x00, 0x00}, Millis(0)},
        {"serial-number query", {0x00, 0x0F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Millis(0)},
    };
    const auto received = adapter.ReceivedCommands();
    ASSERT_EQ(received.size(), expected.size()) << "received:\n" << Commands(received);
    for (std::size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(expected[n].szWhat);
        EXPECT_EQ(Hex(received[n].bytes), Hex(expected[n].bytes));
        if (n == 0) {
            continue;
        }
        const Millis gap = Since(received[n - 1].time, received[n].time);
        EXPECT_GE(gap, expected[n].pauseBefore - STAMP_SLACK);
        EXPECT_LT(gap, expected[n].pauseBefore + BOUND);
        if (expected[n].pauseBefore.count() > 0) {
            AddFigure(std::string("pause before the ") + expected[n].szWhat + " (protocol " +
                          std::to_string(expected[n].pauseBefore.count()) + " ms)",
                      gap);
        }
    }
    EXPECT_EQ(adapter.StoredSerial(), "AB12");
    const auto serial = pTool->WaitForLine(IsResult("GetSerialNo"), Millis(0));
    ASSERT_TRUE(serial) << pTool->Transcript();
    EXPECT_EQ(serial->json["result"], 1);
    EXPECT_EQ(serial->json["lpnumber"], "AB12");
}

TEST_F(KernelScenario, EveryStatusReportKindBecomesItsEventAfterThePause) {
    CUhidDevice& adapter = PlugAdapter("KRN0103");
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"monitor"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();

    struct Row {
        const char* szKind;
        Bytes report;
        const char* szEvent;
        json fields;
    };
    // In this order, since the line's state decides what a status byte means.
    const std::vector<Row> rows = {
        {"key", Report({0x01, 0x35}), "OnPhoneKBDPress", {{"lAudioDeviceID", 0}, {"Key", 53}}},
        {"ring", Report({0x02, 0x10}), "OnPhoneRing", {{"lAudioDeviceID", 0}, {"bState", 1}}},
        {"off hook",
         Report({0x02, 0x01}),
         "OnPhoneStateChange",
         {{"lAudioDeviceID", 0}, {"bState", 1}}},
        {"hold", Report({0x02, 0x08}), "OnHoldKey", {{"lAudioDeviceID", 0}, {"param", 1}}},
        {"caller number",
         Bytes{0x03, 0x12, 0x34, 0x5A, 0xBC, 0xDE, 0xF0, 0xFF},
         "OnIncomingPhone",
         {{"lAudioDeviceID", 0}, {"IncomingNum", "12345:*#0"}}},
        {"message-recording stop", Report({0x04, 0x07}), "OnStopLiuyan", {{"lAudioDeviceID", 0}}},
        {"mute key", Report({0x05, 0x01}), "OnMuteKey", {{"lAudioDeviceID", 0}, {"bStatus", 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szKind);
        const std::size_t nFrom = pTool->LineCount();
        const auto sent = adapter.SendReport(row.report);
        const auto event = pTool->WaitForLine(IsEvent(row.szEvent, row.fields), BOUND, nFrom);
        ASSERT_TRUE(event) << Hex(row.report) << " gave no " << row.szEvent << "\n"
                           << pTool->Transcript();
        const Millis delay = Since(sent, event->time);
        // The reader's pause comes after the kernel handed the report over, so nothing earlier
        // than 100 ms after the send is possible.
        EXPECT_GE(delay, Millis(100));
        EXPECT_LT(delay, BOUND);
        AddFigure("report -> event (protocol pause 100 ms)", delay);
    }
}

TEST_F(KernelScenario, ReportsSentTogetherWaitInTheKernelsQueueAndComeOutInOrder) {
    CUhidDevice& adapter = PlugAdapter("KRN0109");
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"monitor"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();
    // hidraw keeps what the reader has not read yet while it pauses after each report.
    const std::size_t nFrom = pTool->LineCount();
    for (std::uint8_t nKey = 1; nKey <= 4; ++nKey) {
        adapter.SendReport(Report({0x01, nKey}));
    }
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnPhoneKBDPress", {{"Key", static_cast<int>('4')}}),
                                   BOUND, nFrom))
        << pTool->Transcript();
    std::vector<ToolLine> keys;
    for (const ToolLine& line : pTool->Lines()) {
        if (IsEvent("OnPhoneKBDPress")(line.json)) {
            keys.push_back(line);
        }
    }
    ASSERT_EQ(keys.size(), 4u) << pTool->Transcript();
    for (std::size_t n = 0; n < keys.size(); ++n) {
        EXPECT_EQ(keys[n].json["Key"], '1' + static_cast<int>(n));
        if (n > 0) {
            // Each costs the reader its pause, one after the other.
            EXPECT_GE(Since(keys[n - 1].time, keys[n].time), Millis(100) - STAMP_SLACK);
        }
    }
}

// Unplugs and plugs the adapter on line 0 again, nTimes, recording the figures under strHow.
void UnplugAndPlug(CUhidDevice& adapter, CToolSession& tool, int nTimes, const std::string& strHow,
                   Millis bound) {
    for (int n = 0; n < nTimes; ++n) {
        std::size_t nFrom = tool.LineCount();
        const auto unplugged = Clock::now();
        adapter.Unplug();
        const auto removal = tool.WaitForLine(
            IsEvent("OnDeviceDetect", {{"bState", 0}, {"lAudioDeviceID", 0}}), BOUND, nFrom);
        ASSERT_TRUE(removal) << "no removal after the unplug\n" << tool.Transcript();
        EXPECT_LT(Since(unplugged, removal->time), bound);
        AddFigure("unplug -> OnDeviceDetect(0) " + strHow, Since(unplugged, removal->time));

        nFrom = tool.LineCount();
        const auto plugged = Clock::now();
        ASSERT_TRUE(adapter.Plug());
        const auto arrival = tool.WaitForLine(
            IsEvent("OnDeviceDetect", {{"bState", 1}, {"lAudioDeviceID", 0}}), BOUND, nFrom);
        ASSERT_TRUE(arrival) << "no arrival after the plug\n" << tool.Transcript();
        EXPECT_LT(Since(plugged, arrival->time), bound);
        AddFigure("plug -> OnDeviceDetect(1) " + strHow, Since(plugged, arrival->time));
    }
}

TEST_F(KernelScenario, UnplugAndPlugReachTheToolThroughUdevEvents) {
    CUhidDevice& adapter = PlugAdapter("KRN0104");
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"monitor"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();
    // Through udev a change is known at once; the two-second pass alone would miss this bound
    // in most of the tries.
    UnplugAndPlug(adapter, *pTool, 3, "through udev", PASS_PERIOD * 3 / 4);
}

TEST_F(KernelScenario, UnplugAndPlugWithUdevdStoppedComeWithTheTwoSecondPass) {
    CUhidDevice& adapter = PlugAdapter("KRN0105");
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"monitor"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();
    Udevd().Stop();
    UnplugAndPlug(adapter, *pTool, 2, "by the pass (udevd stopped)", PASS_PERIOD + BOUND);
}

TEST_F(KernelScenario, EightAdaptersTakeTheEightLinesAndANinthWaitsForAFreeOne) {
    std::vector<CUhidDevice*> adapters;
    for (int n = 0; n < 8; ++n) {
        adapters.push_back(&PlugAdapter("KRN08" + std::to_string(n)));
    }
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"run", "-"});
    for (int line = 0; line < 8; ++line) {
        ASSERT_TRUE(pTool->WaitForLine(
            IsEvent("OnDeviceDetect", {{"bState", 1}, {"lAudioDeviceID", line}}), BOUND))
            << "line " << line << "\n"
            << pTool->Transcript();
    }
    const std::size_t nFrom = pTool->LineCount();
    CUhidDevice& ninth = PlugAdapter("KRN0899");
    ASSERT_FALSE(HasFailure());
    // Three more heartbeats on an adapter: at least one timer pass has run since the ninth came.
    const int nBeats = Heartbeats(adapters[0]->Received());
    ASSERT_TRUE(adapters[0]->WaitFor(
        [&](const auto& reports) { return Heartbeats(reports) >= nBeats + 3; }, BOUND));
    EXPECT_FALSE(pTool->WaitForLine(IsEvent("OnDeviceDetect"), Millis(0), nFrom))
        << pTool->Transcript();
    EXPECT_EQ(ninth.OpenCount(), 0) << "a full table opened the ninth adapter";
    EXPECT_TRUE(ninth.Received().empty());

    // Which adapter serves line 3, by its serial number.
    pTool->Write("GetSerialNo 3");
    const auto serial = pTool->WaitForLine(IsResult("GetSerialNo"), BOUND);
    ASSERT_TRUE(serial && serial->json["result"] == 1) << pTool->Transcript();
    const auto third = std::find_if(adapters.begin(), adapters.end(), [&](CUhidDevice* pAdapter) {
        return pAdapter->Spec().strSerial == serial->json["lpnumber"];
    });
    ASSERT_NE(third, adapters.end()) << pTool->Transcript();
    const std::size_t nBeforeUnplug = pTool->LineCount();
    (*third)->Unplug();
    ASSERT_TRUE(pTool->WaitForLine(
        IsEvent("OnDeviceDetect", {{"bState", 0}, {"lAudioDeviceID", 3}}), BOUND, nBeforeUnplug))
        << pTool->Transcript();
    ASSERT_TRUE(pTool->WaitForLine(
        IsEvent("OnDeviceDetect", {{"bState", 1}, {"lAudioDeviceID", 3}}), BOUND, nBeforeUnplug))
        << pTool->Transcript();
    EXPECT_TRUE(ninth.WaitFor([](const auto& reports) { return Heartbeats(reports) > 0; }, BOUND))
        << "the ninth adapter got no heartbeat on line 3";
    const std::size_t nBeforeQuery = pTool->LineCount();
    pTool->Write("GetSerialNo 3");
    const auto ninthSerial = pTool->WaitForLine(IsResult("GetSerialNo"), BOUND, nBeforeQuery);
    ASSERT_TRUE(ninthSerial) << pTool->Transcript();
    EXPECT_EQ(ninthSerial->json["lpnumber"], "KRN0899");
}

TEST_F(KernelScenario, AnAdapterRepluggedWhileTheControlThreadIsBusyIsServedAgain) {
    CUhidDevice& adapter = PlugAdapter("KRN0106");
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"run", "-"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();
    // Two dial reports: the control's thread pauses two seconds and more after the off hook.
    pTool->Write("Dial 0 1234567890123456789");
    ASSERT_TRUE(adapter.WaitFor(
        [](const auto& reports) {
            return std::any_of(reports.begin(), reports.end(), [](const auto& report) {
                return report.bytes.size() > 2 && report.bytes[1] == 0x04 && report.bytes[2] == 1;
            });
        },
        BOUND));
    const std::size_t nFrom = pTool->LineCount();
    adapter.Unplug();
    ASSERT_TRUE(adapter.Plug());
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 0}}), BOUND, nFrom))
        << pTool->Transcript();
    const auto arrival =
        pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND, nFrom);
    ASSERT_TRUE(arrival) << pTool->Transcript();
    const int line = arrival->json["lAudioDeviceID"];

    // Reports of the replugged adapter become events, and calls reach it.
    const std::size_t nBeforeKey = pTool->LineCount();
    adapter.SendReport(Report({0x01, 0x07}));
    EXPECT_TRUE(pTool->WaitForLine(
        IsEvent("OnPhoneKBDPress", {{"lAudioDeviceID", line}, {"Key", 55}}), BOUND, nBeforeKey))
        << pTool->Transcript();
    const std::size_t nBeforeQuery = pTool->LineCount();
    pTool->Write("GetSerialNo " + std::to_string(line));
    const auto serial = pTool->WaitForLine(IsResult("GetSerialNo"), BOUND, nBeforeQuery);
    ASSERT_TRUE(serial) << pTool->Transcript();
    EXPECT_EQ(serial->json["result"], 1);
    EXPECT_EQ(serial->json["lpnumber"], "KRN0106");
}

// Bytes 0 to 45 of a recording: RIFF, an 18-byte 'fmt ' chunk (PCM, mono, 16000 Hz, 8 bits)
// and the 'data' chunk's header.
void ExpectRecorderHeader(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    const std::string strBytes(std::istreambuf_iterator<char>(file), {});
    ASSERT_GT(strBytes.size(), 46u) << strPath;
    const auto u16 = [&](std::size_t n) {
        return static_cast<unsigned>(static_cast<unsigned char>(strBytes[n]) |
                                     static_cast<unsigned char>(strBytes[n + 1]) << 8);
    };
    const auto u32 = [&](std::size_t n) { return u16(n) | u16(n + 2) << 16; };
    EXPECT_EQ(strBytes.substr(0, 4), "RIFF");
    EXPECT_EQ(strBytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 18u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 16000u);
    EXPECT_EQ(u32(28), 16000u);
    EXPECT_EQ(u16(32), 1u);
    EXPECT_EQ(u16(34), 8u);
    EXPECT_EQ(u16(36), 0u);
    EXPECT_EQ(strBytes.substr(38, 4), "data");
    const std::size_t nData = u32(42);
    EXPECT_EQ(strBytes.size(), 46 + nData + nData % 2);
    EXPECT_EQ(u32(4), 38 + nData + nData % 2);
}

TEST_F(KernelScenario, ARecordingThroughPlughwHoldsTheTonePlayedIntoTheLoopback) {
    CUhidDevice& adapter = PlugAdapter("KRN0107");
    ASSERT_FALSE(HasFailure());
    // snd-aloop has no 8-bit format; plughw: converts the recorder's U8 from what it has.
    auto pTool = StartTool({"--audio-device", "plughw:Loopback,1,0", "run", "-"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();
    pTool->Write("StartRecordFile 0 \"loopback.wav\" 1");
    const auto started = pTool->WaitForLine(IsResult("StartRecordFile"), BOUND);
    ASSERT_TRUE(started) << pTool->Transcript();
    ASSERT_EQ(started->json["result"], 1) << pTool->Transcript();
    // Silence, then the tone, then silence: the host finds the tone's length between them.
    std::this_thread::sleep_for(Millis(300));
    const std::string strError = PlayTone("plughw:Loopback,0,0", 1000.0, Millis(1000));
    ASSERT_EQ(strError, "");
    std::this_thread::sleep_for(Millis(300));
    pTool->Write("StopRecord 0");
    pTool->CloseInput();
    ASSERT_EQ(pTool->WaitExit(BOUND), 0) << pTool->Transcript();
    const auto stopped = pTool->WaitForLine(IsResult("StopRecord"), Millis(0));
    ASSERT_TRUE(stopped && stopped->json["result"] == 1) << pTool->Transcript();

    const std::string strWav = m_strWorkDir + "/Record/loopback.wav";
    ExpectRecorderHeader(strWav);
    std::filesystem::copy_file(strWav, ResultsDir() + "/loopback.wav",
                               std::filesystem::copy_options::overwrite_existing);
    // The route for talk recording on at the start, off at the stop.
    const auto commands = adapter.ReceivedCommands();
    ASSERT_EQ(commands.size(), 2u) << Commands(commands);
    EXPECT_EQ(Hex(commands[0].bytes), "00 03 40 FF FF FF FF FF FF");
    EXPECT_EQ(Hex(commands[1].bytes), "00 03 00 FF FF FF FF FF FF");
}

TEST_F(KernelScenario, AHwDeviceWithoutTheEightBitFormatIsRefusedWithTheRecordersMessage) {
    CUhidDevice& adapter = PlugAdapter("KRN0108");
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"--audio-device", "hw:Loopback,1,0", "run", "-"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();
    pTool->Write("StartRecordFile 0 \"hw.wav\" 1");
    pTool->CloseInput();
    ASSERT_TRUE(pTool->WaitExit(BOUND)) << pTool->Transcript();
    const auto result = pTool->WaitForLine(IsResult("StartRecordFile"), Millis(0));
    ASSERT_TRUE(result) << pTool->Transcript();
    EXPECT_EQ(result->json["result"], 0);
    const auto message =
        pTool->WaitForLine([](const json& line) { return line.contains("message"); }, Millis(0));
    ASSERT_TRUE(message) << pTool->Transcript();
    EXPECT_EQ(message->json,
              json({{"message", "Audio can not be open!"}, {"box", "module"}, {"beep", true}}));
    EXPECT_TRUE(adapter.ReceivedCommands().empty()) << Commands(adapter.ReceivedCommands());
    EXPECT_FALSE(std::filesystem::exists(m_strWorkDir + "/Record/hw.wav"));
}

TEST_F(KernelScenario, VerboseNamesThePlughwDeviceThatConvertsForAHwDeviceWithoutTheFormat) {
    PlugAdapter("KRN0109");
    ASSERT_FALSE(HasFailure());
    auto pTool = StartTool({"-v", "--audio-device", "hw:Loopback,1,0", "run", "-"});
    ASSERT_TRUE(pTool->WaitForLine(IsEvent("OnDeviceDetect", {{"bState", 1}}), BOUND))
        << pTool->Transcript();
    pTool->Write("StartRecordFile 0 \"hw.wav\" 1");
    pTool->CloseInput();
    ASSERT_TRUE(pTool->WaitExit(BOUND)) << pTool->Transcript();
    const auto result = pTool->WaitForLine(IsResult("StartRecordFile"), Millis(0));
    ASSERT_TRUE(result && result->json["result"] == 0) << pTool->Transcript();
    // The recorder's format, and the device of the same card and device that converts to it.
    EXPECT_NE(pTool->Stderr().find("sound input cannot take the format of \"hw:Loopback,1,0\""),
              std::string::npos)
        << pTool->Transcript();
    EXPECT_NE(pTool->Stderr().find("; plughw:Loopback,1,0 converts to 8-bit mono at 16000 Hz"),
              std::string::npos)
        << pTool->Transcript();
}

// The rule of tools/70-velmarik.rules as the real udevd applies it: the adapter's node goes to
// the group velmarik, readable and writable by it, whatever bus the HID device came by (uhid
// names it as the USB core does); another vendor's node stays root's alone.
TEST_F(KernelScenario, TheUdevRuleGivesTheAdaptersNodeToTheGroupAndNoOtherNode) {
    CUhidDevice& adapter = PlugAdapter("KRN0110");
    CUhidDevice& other = PlugAnotherVendorsDevice();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Udevd().Settle(BOUND)) << "udevd did not settle";

    const struct group* pGroup = getgrnam("velmarik");
    ASSERT_NE(pGroup, nullptr) << "the machine has no group velmarik";
    struct stat node {};
    ASSERT_EQ(stat(adapter.Node().c_str(), &node), 0) << adapter.Node();
    EXPECT_EQ(node.st_gid, pGroup->gr_gid) << adapter.Node();
    EXPECT_EQ(node.st_mode & 0777, 0660u) << adapter.Node();
    ASSERT_EQ(stat(other.Node().c_str(), &node), 0) << other.Node();
    EXPECT_EQ(node.st_gid, 0u) << other.Node();
    EXPECT_EQ(node.st_mode & 0077, 0u) << other.Node();
}

}  // namespace
}  // namespace velmarik::kernel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The bed starts and stops udevd and makes kernel devices: never on the machine that builds.
    if (std::getenv("VELMARIK_KERNEL_BED") == nullptr) {
        std::fputs(
            "kernel_scenarios runs inside the emulated machine of "
            "tests/kernel/run_kernel_tests.sh\n",
            stderr);
        return 2;
    }
    const int nResult = RUN_ALL_TESTS();
    velmarik::kernel::Udevd().Stop();
    // The host prints them after the scenarios' log, beside the recording's figures.
    std::ofstream(velmarik::kernel::ResultsDir() + "/figures.txt")
        << velmarik::kernel::FigureReport();
    return nResult;
}
