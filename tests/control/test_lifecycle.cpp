// The control's life: window creation with its heartbeat and timer, ticks with a discovery pass
// on every second one, Init and its record directory, device changes, destruction.
#include <unistd.h>

#include <filesystem>

#include "control_fixture.h"

namespace velmarik {
namespace {

using testing::ControlFixture;
using testing::LINE0_PATH;
using Lines = std::vector<std::string>;

// Runs the control against a fake HID platform and a fake clock, driving it only through window
// messages and its public methods. Adapter arrivals and removals found by Init or by a discovery
// pass are queued as notifications, so the tests call Dispatch to deliver them and then TakeEvents
// to read the events that result. Heartbeats go straight to the adapters and are checked in the
// platform's write log. The record directory tests change the process's current directory around
// Init and read back the path it stored.
constexpr const char* HEARTBEAT = "00 02 01 FF FF FF FF FF FF";
const std::string LINE1_PATH = "/dev/hidraw1";

struct LifecycleFixture : ControlFixture {};

TEST_F(LifecycleFixture, CreationSendsAHeartbeatAndStartsTheOneSecondTimer) {
    platform.PlugAdapter(LINE0_PATH);
    site.bHasWindow = false;
    ASSERT_EQ(ctrl.Init(), 0);  // opens the adapter, though there is no window to tell yet
    site.bHasWindow = true;
    // Drops anything Init wrote, so that the single heartbeat expected below can only come from
    // window creation.
    platform.ClearWrites();
    CreateWindow();
    EXPECT_EQ(WrittenTo(LINE0_PATH), Lines{HEARTBEAT});
    EXPECT_EQ(site.timers, (std::vector<std::pair<std::uint32_t, Millis>>{{0, Millis{1000}}}));
}

TEST_F(LifecycleFixture, EveryTickBeatsAndEverySecondTickRunsAPass) {
    StartWithLineZero();
    platform.PlugAdapter(LINE1_PATH);
    Tick();  // 1: heartbeat only
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{});
    Tick();  // 2: heartbeat, then the pass that finds line 1
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{"OnDeviceDetect(1, 1)"});
    Tick();  // 3: line 1 gets its first heartbeat
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{});
    platform.Unplug(LINE1_PATH);
    Tick();  // 4: the pass notices
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{"OnDeviceDetect(0, 1)"});
    EXPECT_EQ(WrittenTo(LINE0_PATH), Lines(4, HEARTBEAT));
    EXPECT_EQ(WrittenTo(LINE1_PATH), Lines{HEARTBEAT});
}

TEST_F(LifecycleFixture, OtherTimerIdsNeitherBeatNorCount) {
    StartWithLineZero();
    platform.PlugAdapter(LINE1_PATH);
    Tick(0);
    Tick(5);
    Tick(1);
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{});
    EXPECT_EQ(WrittenTo(LINE0_PATH), Lines{HEARTBEAT});
    Tick(0);
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{"OnDeviceDetect(1, 1)"});
}

TEST_F(LifecycleFixture, DeviceChangeRunsAPass) {
    StartWithLineZero();
    platform.PlugAdapter(LINE1_PATH);
    Notify(MSG_DEVICECHANGE, 0x8000, 0);
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{"OnDeviceDetect(1, 1)"});
}

TEST_F(LifecycleFixture, InitAnnouncesAfterItReturnsAndASecondInitAnnouncesNothing) {
    CreateWindow();
    platform.PlugAdapter(LINE0_PATH);
    EXPECT_EQ(ctrl.Init(), 0);
    EXPECT_EQ(site.events, Lines{});  // the arrival waits in the queue
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{"OnDeviceDetect(1, 0)"});
    EXPECT_EQ(ctrl.Init(), 0);
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{});
}

TEST_F(LifecycleFixture, InitWithoutAdapterFailsAndClearsEveryPresenceFlag) {
    CreateWindow();
    Notify(WM_PHONE_ARRIVED, 2, 0);
    Notify(WM_PHONE_ARRIVED, 5, 0);
    site.TakeEvents();
    EXPECT_EQ(ctrl.Init(), -1);
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), (Lines{"OnDeviceDetect(0, 2)", "OnDeviceDetect(0, 5)"}));
}

TEST_F(LifecycleFixture, AdaptersOpenedByPassesBeforeInitAreStillAnnounced) {
    CreateWindow();
    platform.PlugAdapter(LINE0_PATH);
    Tick();
    Tick();  // a pass with no target yet opens line 0 silently
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{});
    EXPECT_EQ(ctrl.Init(), 0);
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{"OnDeviceDetect(1, 0)"});
}

TEST_F(LifecycleFixture, InitSetsTheRecordDirectoryUnderTheCurrentDirectory) {
    CreateWindow();
    // The result is not checked: with no adapter plugged Init fails, yet it still sets the
    // directory.
    ctrl.Init();
    EXPECT_EQ(std::string(ctrl.RecordDir()), std::filesystem::current_path().string() + "/Record");
}

// A directory path under base of exactly nLength characters.
std::filesystem::path PathOfLength(const std::filesystem::path& base, std::size_t nLength) {
    std::string path = base.string();
    while (path.size() < nLength) {
        // The 1 taken off is the slash, and the cap of 100 keeps each name within the usual
        // 255-byte limit. From a base of 30 characters to 253: 30 + 101 = 131, + 101 = 232, then a
        // slash and 20 letters.
        const std::size_t nSegment = std::min<std::size_t>(100, nLength - path.size() - 1);
        path += "/" + std::string(std::max<std::size_t>(nSegment, 1), 'd');
    }
    return path;
}

// Runs the body with the current directory changed, and changes it back.
template <typename Body>
void InDirectory(const std::filesystem::path& directory, Body body) {
    // The current directory belongs to the whole process; left changed, it would carry over into
    // later tests and into the cleanup of the temporary tree.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    body();
    std::filesystem::current_path(previous);
}

TEST_F(LifecycleFixture, ACurrentDirectoryTooLongOrGoneLeavesTheRecordDirectoryEmpty) {
    CreateWindow();
    platform.PlugAdapter(LINE0_PATH);
    const auto base =
        std::filesystem::temp_directory_path() / ("velmarik-cwd-" + std::to_string(::getpid()));
    // 253 characters and more leave no room for "/Record" and the NUL in 260 bytes.
    const auto deep = PathOfLength(base, 253);
    ASSERT_EQ(deep.string().size(), 253u);
    std::filesystem::create_directories(deep);
    InDirectory(deep, [&] { EXPECT_EQ(ctrl.Init(), 0); });
    EXPECT_EQ(std::string(ctrl.RecordDir()), "");

    const auto gone = base / "gone";
    std::filesystem::create_directories(gone);
    InDirectory(gone, [&] {
        // Linux lets a process remove the directory it stands in; after that the current path can
        // no longer be read. Init still returns 0, because the adapter alone decides its result.
        std::filesystem::remove(gone);
        EXPECT_EQ(ctrl.Init(), 0);
    });
    EXPECT_EQ(std::string(ctrl.RecordDir()), "");
    std::filesystem::remove_all(base);
}

TEST_F(LifecycleFixture, ARecordDirectoryThatJustFitsIsKept) {
    CreateWindow();
    const auto base =
        std::filesystem::temp_directory_path() / ("velmarik-fit-" + std::to_string(::getpid()));
    // 252 characters, 7 for "/Record" and the NUL make exactly 260 bytes, one character less than
    // the case that fails.
    const auto deep = PathOfLength(base, 252);
    ASSERT_EQ(deep.string().size(), 252u);
    std::filesystem::create_directories(deep);
    InDirectory(deep, [&] { ctrl.Init(); });
    EXPECT_EQ(std::string(ctrl.RecordDir()), deep.string() + "/Record");
    std::filesystem::remove_all(base);
}

TEST_F(LifecycleFixture, InitWithoutAWindowLeavesTheControlUninformed) {
    site.bHasWindow = false;
    platform.PlugAdapter(LINE0_PATH);
    EXPECT_EQ(ctrl.Init(), 0);
    site.Dispatch(ctrl);
    EXPECT_EQ(site.TakeEvents(), Lines{});
    // The adapter is open, but the state follows the arrival notification, which had no window to
    // go to, so the line still counts as absent.
    EXPECT_EQ(ctrl.GetPhoneState(0), 2);
}

TEST_F(LifecycleFixture, DestructionClosesEveryAdapterAndPostsNothing) {
    StartWithLineZero();
    platform.PlugAdapter(LINE1_PATH);
    Tick();
    Tick();
    site.Dispatch(ctrl);
    site.TakeEvents();
    // From here on the fixture's ctrl reference dangles; only site and platform, which outlive the
    // control, may be used.
    pCtrl.reset();
    EXPECT_EQ(platform.PathsWithOpenHandles(), Lines{});
    EXPECT_TRUE(site.window.Take().empty());
}

}  // namespace
}  // namespace velmarik
