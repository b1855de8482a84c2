// Discovery passes over the fake platform: which interfaces take which slots, what each pass posts
// and when, what stays open, and how Start announces slots to a new notification target.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device_link_fixture.h"

namespace velmarik::devicelink_tests {
namespace {

using Action = std::function<void(CFakeHidPlatform&)>;

// The factories below return actions that are stored in the rows and run later, so each captures
// its arguments by value. The platform comes in as a parameter because every test has one of its
// own, which does not exist yet when the rows are written.
Action Plug(std::string strPath, std::uint16_t nInputLength = 9, std::uint16_t nOutputLength = 9) {
    return [=](CFakeHidPlatform& platform) {
        platform.PlugAdapter(strPath, nInputLength, nOutputLength);
    };
}
// A HID device with other vendor and product ids, which discovery has to open for its attributes
// before it can tell that it is no adapter.
Action PlugOther(std::string strPath, std::uint16_t nVendorId, std::uint16_t nProductId) {
    return [=](CFakeHidPlatform& platform) { platform.PlugDevice(strPath, nVendorId, nProductId); };
}
Action Unplug(std::string strPath) {
    return [=](CFakeHidPlatform& platform) { platform.Unplug(strPath); };
}
// Replaces the faults set for that path, so an empty FakeDeviceFaults makes the device work again,
// as the second pass for NOREAD does.
Action Faults(std::string strPath, FakeDeviceFaults faults) {
    return [=](CFakeHidPlatform& platform) { platform.SetFaults(strPath, faults); };
}
// Stays in force over later passes until an action with false takes it back. The same holds for
// ThreadStartFails.
Action ListFails(bool bFails) {
    return [=](CFakeHidPlatform& platform) { platform.SetListFails(bFails); };
}
Action ThreadStartFails(bool bFails) {
    return [=](CFakeHidPlatform& platform) { platform.SetThreadStartFails(bFails); };
}
// The index counts entries of the interface list, not slots, and it too stays set for the passes
// that follow.
Action UnreadableAt(std::optional<std::uint32_t> nIndex) {
    return [=](CFakeHidPlatform& platform) { platform.SetUnreadableIndex(nIndex); };
}

// The prefix has 17 characters, so 17 + 110 = 127 is the longest path that a slot accepts and 17 +
// 111 = 128 is the first that is passed over. The different filler digits keep the two apart in
// failure output.
const std::string PATH_127 = "/dev/bus/usb/hid/" + std::string(110, '7');
const std::string PATH_128 = "/dev/bus/usb/hid/" + std::string(111, '8');

// One pass: what happens to the devices before it, and what it must give.
struct Pass {
    // Run in the order given, so {Unplug("A"), Plug("A")} is a replug between two passes, which
    // ends the old reads although the path is listed again.
    std::vector<Action> before;
    // 1 when the pass ends with at least one usable adapter in the table, otherwise 0. It is no
    // count: eight filled slots still give 1.
    std::int32_t nResult;
    // "<ms after the pass began>ms NAME(wParam,lParam) open:<paths with open handles then>".
    std::vector<std::string> posted;
    // The form that Slots() gives: eight entries in slot order, with '-' for a free one.
    std::string strSlots;
    // Attempts to open for attributes during the pass, "path:count" sorted by path.
    std::string strAttributeOpens;
    // Virtual time, so it is exact. Each arrival costs 100 ms after its post, and removals, failed
    // opens and passes without news cost nothing: three arrivals would give 300.
    long long nTookMs;
};

// The passes of a row build on one another: devices, faults and occupied slots carry over from one
// to the next, so a pass cannot be moved or removed without changing what the later ones expect.
struct DiscoveryRow {
    // Becomes part of the test's name through RowName, so it must be unique within its table and
    // hold only letters, digits and underscores.
    std::string strName;
    std::vector<Pass> passes;
    // Found by googletest through argument-dependent lookup. Without it a failure would print the
    // row as raw bytes.
    friend void PrintTo(const DiscoveryRow& row, std::ostream* pOut) { *pOut << row.strName; }
};

// Googletest builds a new object for each row, so clock, platform, target and manager start fresh
// and no slot leaks from one row into the next.
class DiscoveryTest : public ::testing::TestWithParam<DiscoveryRow>, protected DeviceLinkFixture {
  protected:
    // The platform's counters run on for the whole test, so a pass is measured as the difference
    // from a copy taken before it. With M at 1 before and 2 after, and A at 1 both times, the
    // result is "M:1".
    std::string AttributeOpensSince(const std::map<std::string, int>& before) const {
        std::string text;
        for (const auto& [strPath, nCount] : platform.AttributeOpenAttempts()) {
            const auto it = before.find(strPath);
            // A path that was not in the earlier copy had no attempts yet and counts from 0.
            const int nDelta = nCount - (it == before.end() ? 0 : it->second);
            if (nDelta > 0) {
                text += (text.empty() ? "" : " ") + strPath + ":" + std::to_string(nDelta);
            }
        }
        return text;
    }

    // What every pass leaves behind: exactly the occupied slots hold handles, events, transfer
    // records and a reader each, and the interface list is released.
    void ExpectOnlyOccupiedSlotsOpen(std::size_t nPass) {
        std::vector<std::string> occupied;
        for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
            if (pManager->IsSlotOccupied(nSlot)) {
                occupied.push_back(pManager->DevicePath(nSlot));
            }
        }
        // Slot order is not path order: after a replug the table can read "- B A", while the
        // platform's list has A before B. Both sides have to be in path order to be compared.
        std::sort(occupied.begin(), occupied.end());
        EXPECT_EQ(platform.PathsWithOpenHandles(), occupied) << "after pass " << nPass;
        const int n = static_cast<int>(occupied.size());
        // The counts show leaks that the paths alone would hide, such as a second handle on the
        // same device. Two occupied slots must give no list, 2 attribute, 2 read and 2 write
        // handles, 6 events, 4 transfers and 2 threads. With an empty table all of them must be 0.
        EXPECT_EQ(platform.OpenHandles(), (FakeHandleCounts{0, n, n, n, 3 * n, 2 * n, n}))
            << "after pass " << nPass;
    }
};

// Runs the passes of one row over the same manager. The checks use EXPECT, so a wrong pass is
// reported and the later ones still run, though their failures may then only follow from the
// first.
TEST_P(DiscoveryTest, PassesPostOpenAndCloseAsTheDevicesCome) {
    // Set before Start so that the first pass is covered. It is taken at the moment of each post,
    // which is how the rows can tell that a new device is opened before the old one is closed.
    target.SetSnapshot([this] { return "open:" + JoinPaths(platform.PathsWithOpenHandles()); });
    const std::vector<Pass>& passes = GetParam().passes;
    for (std::size_t nPass = 0; nPass < passes.size(); ++nPass) {
        const Pass& pass = passes[nPass];
        for (const Action& action : pass.before) {
            action(platform);
        }
        // Virtual time moves only once every reader waits again, so each has taken in what the
        // actions did to its device (an unplug ends its read) before the pass looks.
        clock.SleepFor(Millis{1});
        // Copied after the wait and just before the pass, so only this pass's attempts are
        // counted.
        const std::map<std::string, int> attemptsBefore = platform.AttributeOpenAttempts();
        // Mark also empties the target's records. That matters because a pass may take no virtual
        // time, and its posts would then carry the same time as those of the pass before.
        const Millis mark = Mark();
        // The first pass comes from Start, which also sets the target and the codes. Rescan
        // repeats the pass with both unchanged.
        const std::int32_t nResult = nPass == 0 ? StartManager() : pManager->Rescan();
        EXPECT_EQ(nResult, pass.nResult) << "pass " << nPass;
        EXPECT_EQ(MsSince(mark), pass.nTookMs) << "pass " << nPass;
        EXPECT_EQ(target.PostedSince(mark), pass.posted) << "pass " << nPass;
        EXPECT_EQ(Slots(), pass.strSlots) << "pass " << nPass;
        EXPECT_EQ(AttributeOpensSince(attemptsBefore), pass.strAttributeOpens) << "pass " << nPass;
        // Checked after every pass, including those with failing opens and failing threads, where
        // a half-opened slot would show.
        ExpectOnlyOccupiedSlotsOpen(nPass);
    }
}

// How to read a row, by the swap: A holds slot 0 when it is unplugged and B appears. B is opened
// while A still has its slot, so it goes to slot 1. The removal of slot 0 is posted next, with
// "open:A,B" because A's handles are still there. At B's arrival only B is open. The removal reads
// REMOVED(1,0) because an adapter remains. REMOVED(0,0) means that none is left, and an empty
// table posts it again on every pass. Posts follow slot order, so an arrival in slot 0 comes
// before a removal in slot 2.
INSTANTIATE_TEST_SUITE_P(
    DeviceTable, DiscoveryTest,
    ::testing::Values(
        DiscoveryRow{"NoAdapterPostsRemovalOfAllEveryPass",
                     {
                         {{}, 0, {"0ms REMOVED(0,0) open:none"}, "- - - - - - - -", "", 0},
                         {{}, 0, {"0ms REMOVED(0,0) open:none"}, "- - - - - - - -", "", 0},
                         {{}, 0, {"0ms REMOVED(0,0) open:none"}, "- - - - - - - -", "", 0},
                     }},
        DiscoveryRow{
            "OneAdapterTakesSlotZeroAndIsAnnouncedOnce",
            {
                {{Plug("A")}, 1, {"0ms ARRIVED(0,0) open:A"}, "A - - - - - - -", "A:1", 100},
                {{}, 1, {}, "A - - - - - - -", "", 0},
                {{}, 1, {}, "A - - - - - - -", "", 0},
            }},
        DiscoveryRow{
            "FirstOfTwoUnpluggedLeavesTheSecondInItsSlot",
            {
                {{Plug("A"), Plug("B")},
                 1,
                 {"0ms ARRIVED(0,0) open:A,B", "100ms ARRIVED(1,0) open:A,B"},
                 "A B - - - - - -",
                 "A:1 B:1",
                 200},
                {{Unplug("A")}, 1, {"0ms REMOVED(1,0) open:A,B"}, "- B - - - - - -", "", 0},
                {{}, 1, {}, "- B - - - - - -", "", 0},
            }},
        DiscoveryRow{
            "OnlyAdapterUnpluggedPostsRemovalOfAll",
            {
                {{Plug("A")}, 1, {"0ms ARRIVED(0,0) open:A"}, "A - - - - - - -", "A:1", 100},
                {{Unplug("A")}, 0, {"0ms REMOVED(0,0) open:A"}, "- - - - - - - -", "", 0},
            }},
        DiscoveryRow{
            "SwapBetweenPassesOpensNewBeforeClosingOld",
            {
                {{Plug("A")}, 1, {"0ms ARRIVED(0,0) open:A"}, "A - - - - - - -", "A:1", 100},
                {{Unplug("A"), Plug("B")},
                 1,
                 {"0ms REMOVED(1,0) open:A,B", "0ms ARRIVED(1,0) open:B"},
                 "- B - - - - - -",
                 "B:1",
                 100},
                {{}, 1, {}, "- B - - - - - -", "", 0},
            }},
        DiscoveryRow{
            "NinthAdapterTakesFreedSlotOnThePassAfter",
            {
                {{Plug("A"), Plug("B"), Plug("C"), Plug("D"), Plug("E"), Plug("F"), Plug("G"),
                  Plug("H"), Plug("I")},
                 1,
                 {"0ms ARRIVED(0,0) open:A,B,C,D,E,F,G,H",
                  "100ms ARRIVED(1,0) open:A,B,C,D,E,F,G,H",
                  "200ms ARRIVED(2,0) open:A,B,C,D,E,F,G,H",
                  "300ms ARRIVED(3,0) open:A,B,C,D,E,F,G,H",
                  "400ms ARRIVED(4,0) open:A,B,C,D,E,F,G,H",
                  "500ms ARRIVED(5,0) open:A,B,C,D,E,F,G,H",
                  "600ms ARRIVED(6,0) open:A,B,C,D,E,F,G,H",
                  "700ms ARRIVED(7,0) open:A,B,C,D,E,F,G,H"},
                 "A B C D E F G H",
                 "A:1 B:1 C:1 D:1 E:1 F:1 G:1 H:1",
                 800},
                {{}, 1, {}, "A B C D E F G H", "", 0},
                {{Unplug("D")},
                 1,
                 {"0ms REMOVED(1,3) open:A,B,C,D,E,F,G,H"},
                 "A B C - E F G H",
                 "",
                 0},
                {{}, 1, {"0ms ARRIVED(3,0) open:A,B,C,E,F,G,H,I"}, "A B C I E F G H", "I:1", 100},
            }},
        DiscoveryRow{"OtherHidDevicesAreOpenedEachPassWhileASlotIsFree",
                     {
                         {{PlugOther("M", 0x046D, 0xC077), PlugOther("V", 0x1267, 0x0001),
                           PlugOther("P", 0x0001, 0x5AA5), Plug("A")},
                          1,
                          {"0ms ARRIVED(0,0) open:A"},
                          "A - - - - - - -",
                          "A:1 M:1 P:1 V:1",
                          100},
                         {{}, 1, {}, "A - - - - - - -", "M:1 P:1 V:1", 0},
                         {{Unplug("A")},
                          0,
                          {"0ms REMOVED(0,0) open:A"},
                          "- - - - - - - -",
                          "M:1 P:1 V:1",
                          0},
                     }},
        DiscoveryRow{"OtherHidDeviceIsNotOpenedWhileTheTableIsFull",
                     {
                         {{Plug("A"), Plug("B"), Plug("C"), Plug("D"), Plug("E"), Plug("F"),
                           Plug("G"), Plug("H"), PlugOther("M", 0x046D, 0xC077)},
                          1,
                          {"0ms ARRIVED(0,0) open:A,B,C,D,E,F,G,H",
                           "100ms ARRIVED(1,0) open:A,B,C,D,E,F,G,H",
                           "200ms ARRIVED(2,0) open:A,B,C,D,E,F,G,H",
                           "300ms ARRIVED(3,0) open:A,B,C,D,E,F,G,H",
                           "400ms ARRIVED(4,0) open:A,B,C,D,E,F,G,H",
                           "500ms ARRIVED(5,0) open:A,B,C,D,E,F,G,H",
                           "600ms ARRIVED(6,0) open:A,B,C,D,E,F,G,H",
                           "700ms ARRIVED(7,0) open:A,B,C,D,E,F,G,H"},
                          "A B C D E F G H",
                          "A:1 B:1 C:1 D:1 E:1 F:1 G:1 H:1",
                          800},
                         {{}, 1, {}, "A B C D E F G H", "", 0},
                         {{Unplug("H")},
                          1,
                          {"0ms REMOVED(1,7) open:A,B,C,D,E,F,G,H"},
                          "A B C D E F G -",
                          "",
                          0},
                         {{}, 1, {}, "A B C D E F G -", "M:1", 0},
                     }},
        DiscoveryRow{"TwoInterfacesOfOneAdapterTakeTwoSlots",
                     {
                         {{Plug("A&mi_00"), Plug("A&mi_01")},
                          1,
                          {"0ms ARRIVED(0,0) open:A&mi_00,A&mi_01",
                           "100ms ARRIVED(1,0) open:A&mi_00,A&mi_01"},
                          "A&mi_00 A&mi_01 - - - - - -",
                          "A&mi_00:1 A&mi_01:1",
                          200},
                     }},
        DiscoveryRow{"PathOfMoreThan127CharactersIsPassedOver",
                     {
                         {{Plug(PATH_128), Plug(PATH_127)},
                          1,
                          {"0ms ARRIVED(0,0) open:" + PATH_127},
                          PATH_127 + " - - - - - - -",
                          PATH_127 + ":1",
                          100},
                         {{Unplug(PATH_127)},
                          0,
                          {"0ms REMOVED(0,0) open:" + PATH_127},
                          "- - - - - - - -",
                          "",
                          0},
                     }},
        DiscoveryRow{"ReportLengthsOfZeroOrOver256AreRefused",
                     {
                         {{Plug("IN257", 257, 9), Plug("OUT257", 9, 257), Plug("IN0", 0, 9),
                           Plug("OUT0", 9, 0), Plug("MAX", 256, 256)},
                          1,
                          {"0ms ARRIVED(0,0) open:MAX"},
                          "MAX - - - - - - -",
                          "IN0:1 IN257:1 MAX:1 OUT0:1 OUT257:1",
                          100},
                         {{}, 1, {}, "MAX - - - - - - -", "IN0:1 IN257:1 OUT0:1 OUT257:1", 0},
                     }},
        DiscoveryRow{"FailingOpensLeaveNothingOpenAndAreTriedAgain",
                     {
                         {{Plug("NOATTR"), Faults("NOATTR", {.bFailOpenForAttributes = true}),
                           Plug("NOIDS"), Faults("NOIDS", {.bFailGetAttributes = true}),
                           Plug("NOLENGTHS"), Faults("NOLENGTHS", {.bFailGetReportLengths = true}),
                           Plug("NOREAD"), Faults("NOREAD", {.bFailOpenForRead = true}),
                           Plug("NOWRITE"), Faults("NOWRITE", {.bFailOpenForWrite = true})},
                          0,
                          {"0ms REMOVED(0,0) open:none"},
                          "- - - - - - - -",
                          "NOATTR:1 NOIDS:1 NOLENGTHS:1 NOREAD:1 NOWRITE:1",
                          0},
                         {{Faults("NOREAD", {})},
                          1,
                          {"0ms ARRIVED(0,0) open:NOREAD"},
                          "NOREAD - - - - - - -",
                          "NOATTR:1 NOIDS:1 NOLENGTHS:1 NOREAD:1 NOWRITE:1",
                          100},
                     }},
        // The old slot's handles are dead: kept, the line would hear nothing of the new adapter.
        DiscoveryRow{"ReplugUnderTheSamePathIsRemovalThenArrivalInTheLowestFreeSlot",
                     {
                         {{Plug("A"), Plug("B")},
                          1,
                          {"0ms ARRIVED(0,0) open:A,B", "100ms ARRIVED(1,0) open:A,B"},
                          "A B - - - - - -",
                          "A:1 B:1",
                          200},
                         {{Unplug("A"), Plug("A")},
                          1,
                          {"0ms REMOVED(1,0) open:A,B", "0ms ARRIVED(2,0) open:A,B"},
                          "- B A - - - - -",
                          "A:1",
                          100},
                         {{}, 1, {}, "- B A - - - - -", "", 0},
                         {{Unplug("A"), Plug("A")},
                          1,
                          {"0ms ARRIVED(0,0) open:A,B", "100ms REMOVED(1,2) open:A,B"},
                          "A B - - - - - -",
                          "A:1",
                          100},
                     }},
        DiscoveryRow{
            "OnlyAdapterReplugged",
            {
                {{Plug("A")}, 1, {"0ms ARRIVED(0,0) open:A"}, "A - - - - - - -", "A:1", 100},
                {{Unplug("A"), Plug("A")},
                 1,
                 {"0ms REMOVED(1,0) open:A", "0ms ARRIVED(1,0) open:A"},
                 "- A - - - - - -",
                 "A:1",
                 100},
            }},
        DiscoveryRow{
            "ReplugIntoAFullTableTakesTheFreedSlotOnThePassAfter",
            {
                {{Plug("A"), Plug("B"), Plug("C"), Plug("D"), Plug("E"), Plug("F"), Plug("G"),
                  Plug("H")},
                 1,
                 {"0ms ARRIVED(0,0) open:A,B,C,D,E,F,G,H",
                  "100ms ARRIVED(1,0) open:A,B,C,D,E,F,G,H",
                  "200ms ARRIVED(2,0) open:A,B,C,D,E,F,G,H",
                  "300ms ARRIVED(3,0) open:A,B,C,D,E,F,G,H",
                  "400ms ARRIVED(4,0) open:A,B,C,D,E,F,G,H",
                  "500ms ARRIVED(5,0) open:A,B,C,D,E,F,G,H",
                  "600ms ARRIVED(6,0) open:A,B,C,D,E,F,G,H",
                  "700ms ARRIVED(7,0) open:A,B,C,D,E,F,G,H"},
                 "A B C D E F G H",
                 "A:1 B:1 C:1 D:1 E:1 F:1 G:1 H:1",
                 800},
                {{Unplug("D"), Plug("D")},
                 1,
                 {"0ms REMOVED(1,3) open:A,B,C,D,E,F,G,H"},
                 "A B C - E F G H",
                 "",
                 0},
                {{}, 1, {"0ms ARRIVED(3,0) open:A,B,C,D,E,F,G,H"}, "A B C D E F G H", "D:1", 100},
            }},
        DiscoveryRow{
            "ListThatCannotBeObtainedSeesNothing",
            {
                {{Plug("A")}, 1, {"0ms ARRIVED(0,0) open:A"}, "A - - - - - - -", "A:1", 100},
                {{ListFails(true)}, 0, {"0ms REMOVED(0,0) open:A"}, "- - - - - - - -", "", 0},
                {{ListFails(false)}, 1, {"0ms ARRIVED(0,0) open:A"}, "A - - - - - - -", "A:1", 100},
            }},
        DiscoveryRow{
            "UnreadablePathIsSkipped",
            {
                {{UnreadableAt(0)}, 0, {"0ms REMOVED(0,0) open:none"}, "- - - - - - - -", "", 0},
                {{Plug("A")}, 1, {"0ms ARRIVED(0,0) open:A"}, "A - - - - - - -", "A:1", 100},
            }},
        // Nothing usable is left behind, so the pass reports nothing found.
        DiscoveryRow{"ReaderThatCannotStartClosesItsSlotWithoutArrival",
                     {
                         {{ThreadStartFails(true), Plug("A")}, 0, {}, "- - - - - - - -", "A:1", 0},
                         {{}, 0, {}, "- - - - - - - -", "A:1", 0},
                         {{ThreadStartFails(false)},
                          1,
                          {"0ms ARRIVED(0,0) open:A"},
                          "A - - - - - - -",
                          "A:1",
                          100},
                     }}),
    RowName<DiscoveryRow>);

// Start and Rescan with one or two notification targets, each step's posts per target.
struct StartStep {
    // Done just before the step's call. There is no wait for the readers here, and no row replugs
    // a path within a step, so a device that went is known by its absence from the list.
    std::vector<Action> before;
    // 0: a pass with no Start (the control's timer before Init); 1 or 2: Start with that target.
    int nTarget;
    // The result of the step's own pass, with the same meaning as in Pass: Start gives it too,
    // because it ends with a pass.
    std::int32_t nResult;
    // Without the "open:" part, since this test sets no snapshot on either target.
    std::vector<std::string> postedToFirst;
    std::vector<std::string> postedToSecond;
    // The pause of 100 ms per new adapter applies even with no target to tell, so two adapters
    // found before Start take 200. Announcing slots that are already occupied takes no time.
    long long nTookMs;
};

struct StartRow {
    std::string strName;
    std::vector<StartStep> steps;
    friend void PrintTo(const StartRow& row, std::ostream* pOut) { *pOut << row.strName; }
};

class StartTest : public ::testing::TestWithParam<StartRow>, protected DeviceLinkFixture {
  protected:
    // Shares the fixture's clock, so one mark serves both targets. The fixture is a base class and
    // its clock is therefore built before this member.
    CRecordingTarget second{clock};
};

// Checks both targets after each step, the silent one too: a post that still went to the old
// target, or went to both, would fail here.
TEST_P(StartTest, NewTargetHearsOfEveryOccupiedSlotOnce) {
    const std::vector<StartStep>& steps = GetParam().steps;
    for (std::size_t nStep = 0; nStep < steps.size(); ++nStep) {
        const StartStep& step = steps[nStep];
        for (const Action& action : step.before) {
            action(platform);
        }
        const Millis mark = Mark();
        // Mark empties only the fixture's own target, so this one has to be cleared by hand.
        second.Clear();
        // DiscoverDevices makes a bare pass. Start first announces the slots already occupied if
        // the target is new to the manager, and then makes its own pass, so one step can show both
        // kinds of post.
        const std::int32_t nResult = step.nTarget == 0   ? pManager->DiscoverDevices()
                                     : step.nTarget == 1 ? StartWith(&target)
                                                         : StartWith(&second);
        EXPECT_EQ(nResult, step.nResult) << "step " << nStep;
        EXPECT_EQ(MsSince(mark), step.nTookMs) << "step " << nStep;
        EXPECT_EQ(target.PostedSince(mark), step.postedToFirst) << "step " << nStep;
        EXPECT_EQ(second.PostedSince(mark), step.postedToSecond) << "step " << nStep;
    }
}

// In the row with passes before Start, A and B fill slots 0 and 1 unheard. Start then posts both
// at 0 ms, and its pass finds C and posts slot 2, also at 0 ms because the pause comes after a
// post. In the last row the table is announced as it stands, before the pass looks: the target
// hears that slot 0 arrived although its device has gone, then REMOVED(0,0), so each removal
// follows an arrival it knows. Going back to the first target makes it new again, and it hears of
// slot 1 once more.
INSTANTIATE_TEST_SUITE_P(
    Announcing, StartTest,
    ::testing::Values(
        StartRow{"StartAgainWithTheSameTargetAnnouncesNothing",
                 {
                     {{Plug("A")}, 1, 1, {"0ms ARRIVED(0,0)"}, {}, 100},
                     {{}, 1, 1, {}, {}, 0},
                 }},
        StartRow{"PassesBeforeStartAreAnnouncedByStartBeforeItsPass",
                 {
                     {{Plug("A"), Plug("B")}, 0, 1, {}, {}, 200},
                     {{}, 0, 1, {}, {}, 0},
                     {{Plug("C")},
                      1,
                      1,
                      {"0ms ARRIVED(0,0)", "0ms ARRIVED(1,0)", "0ms ARRIVED(2,0)"},
                      {},
                      100},
                     {{}, 1, 1, {}, {}, 0},
                 }},
        StartRow{
            "NewTargetHearsOfTheTableAndTheOldOneNoMore",
            {
                {{Plug("A"), Plug("B")}, 1, 1, {"0ms ARRIVED(0,0)", "100ms ARRIVED(1,0)"}, {}, 200},
                {{}, 2, 1, {}, {"0ms ARRIVED(0,0)", "0ms ARRIVED(1,0)"}, 0},
                {{Unplug("A")}, 2, 1, {}, {"0ms REMOVED(1,0)"}, 0},
                {{}, 1, 1, {"0ms ARRIVED(1,0)"}, {}, 0},
            }},
        StartRow{"SlotGoneSinceTheLastPassIsAnnouncedThenRemoved",
                 {
                     {{Plug("A")}, 0, 1, {}, {}, 100},
                     {{Unplug("A")}, 1, 0, {"0ms ARRIVED(0,0)", "0ms REMOVED(0,0)"}, {}, 0},
                 }}),
    RowName<StartRow>);

// What the device link says of the nodes it sees: each node's reason once, again when it changes
// or the node comes back, and the slots it closes because their device went.
struct DiagnosticPass {
    // Faults set here last into later passes, so an empty list repeats the same conditions. That
    // is how the rows prove that a reason is not said twice.
    std::vector<Action> before;
    // Whole lines in the order they must be said. An empty list demands silence, not just the
    // absence of news about one device.
    std::vector<std::string> said;
};

struct DiagnosticRow {
    std::string strName;
    std::vector<DiagnosticPass> passes;
    friend void PrintTo(const DiagnosticRow& row, std::ostream* pOut) { *pOut << row.strName; }
};

// Fresh fixture per row here as well, which matters because the manager remembers what it has
// already said about each node.
class DiagnosticTest : public ::testing::TestWithParam<DiagnosticRow>,
                       protected DeviceLinkFixture {};

TEST_P(DiagnosticTest, EachNodesReasonIsSaidOnce) {
    std::vector<std::string> said;
    // Set before the first pass so that Start's own lines are heard. The text is copied into a
    // string because a string_view does not own its characters.
    pManager->SetDiagnosticSink([&said](std::string_view line) { said.emplace_back(line); });
    const std::vector<DiagnosticPass>& passes = GetParam().passes;
    for (std::size_t nPass = 0; nPass < passes.size(); ++nPass) {
        for (const Action& action : passes[nPass].before) {
            action(platform);
        }
        // Lets the readers notice an unplug first. Without it a device replugged under the same
        // path could still look alive, and the line about its refused reads would not be due yet.
        clock.SleepFor(Millis{1});
        // Cleared after the wait, so that only what the pass itself says is compared.
        said.clear();
        if (nPass == 0) {
            StartManager();
        } else {
            // Has to be the same manager as before: a new one would know nothing of earlier
            // reasons and would say them all again.
            pManager->Rescan();
        }
        EXPECT_EQ(said, passes[nPass].said) << "pass " << nPass;
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceLinkDiagnostics, DiagnosticTest,
    ::testing::Values(
        DiagnosticRow{"TakenAndPassedOverNodesAreToldOnce",
                      {
                          {{Plug("A"), PlugOther("M", 0x046D, 0xC077), Plug("NOREAD"),
                            Faults("NOREAD", {.bFailOpenForRead = true}), Plug("LONG", 257, 9),
                            Plug(PATH_128), UnreadableAt(0)},
                           {"listing entry #0: an interface whose path cannot be read",
                            "M: not an adapter (046d:c077)",
                            "NOREAD: adapter passed over: it cannot be opened for reading",
                            "LONG: adapter passed over: report lengths 257 in, 9 out, not 1 to 256",
                            PATH_128 + ": passed over: the path is too long for a line",
                            "A: adapter on line 0"}},
                          {{}, {}},
                          {{Faults("NOREAD", {})}, {"NOREAD: adapter on line 1"}},
                          {{}, {}},
                      }},
        DiagnosticRow{
            "GoneSlotsAreToldAndNodesThatComeBackAgain",
            {
                {{Plug("A"), Plug("B")}, {"A: adapter on line 0", "B: adapter on line 1"}},
                {{Unplug("B")}, {"line 1 closed: B has gone (its reads are refused)"}},
                {{Plug("B")}, {"B: adapter on line 1"}},
                // Back under the same path between two passes.
                {{Unplug("A"), Plug("A")},
                 {"line 0 closed: A has gone (its reads are refused)", "A: adapter on line 2"}},
                {{Unplug("A"), Unplug("B")},
                 {"line 1 closed: B has gone (its reads are refused)",
                  "line 2 closed: A has gone (its reads are refused)"}},
            }},
        DiagnosticRow{"ListedNoMoreWhileItsReadsStillWork",
                      {
                          {{Plug("A")}, {"A: adapter on line 0"}},
                          {{ListFails(true)}, {"line 0 closed: A is no longer listed"}},
                      }},
        DiagnosticRow{"AReaderThatCannotStartIsToldOnce",
                      {
                          {{ThreadStartFails(true), Plug("A")},
                           {"A: adapter passed over: no reader thread can be started"}},
                          {{}, {}},
                          {{ThreadStartFails(false)}, {"A: adapter on line 0"}},
                      }},
        DiagnosticRow{"AFullTableLooksAtNoMoreNodes",
                      {
                          {{Plug("A"), Plug("B"), Plug("C"), Plug("D"), Plug("E"), Plug("F"),
                            Plug("G"), Plug("H"), Plug("I")},
                           {"I: not looked at: every line is taken", "A: adapter on line 0",
                            "B: adapter on line 1", "C: adapter on line 2", "D: adapter on line 3",
                            "E: adapter on line 4", "F: adapter on line 5", "G: adapter on line 6",
                            "H: adapter on line 7"}},
                          {{}, {}},
                      }}),
    RowName<DiagnosticRow>);

}  // namespace
}  // namespace velmarik::devicelink_tests
