// The Linux host of the control: messages posted to its window reach the control on the
// apartment thread in order, a gone window takes nothing, timers arrive as MSG_TIMER, events
// reach every sink synchronously, message boxes go to the hook.
#include <gtest/gtest.h>

#include <vector>

#include "base/manual_clock.h"
#include "server/apartment_site.h"

namespace velmarik {
namespace {

// Drives a CApartmentSite with a control that records what reaches it, then compares the record
// with the expected sequence. The overrides note each message with the clock's time and check the
// thread they run on. Windows are created and destroyed inside apartment.Call, while notifications
// are also posted straight from the test's thread. The recording vectors have no lock, so a test
// reads them only after a Call or Flush has returned.
class CRecordingControl final : public CControlBase {
  public:
    using CControlBase::AfxMessageBox;
    using CControlBase::CControlBase;
    using CControlBase::FireEvent;
    using CControlBase::MessageBox;
    using CControlBase::SetTimer;

    std::vector<std::pair<std::uint32_t, std::intptr_t>> messages;
    std::vector<Millis> times;
    // What OnCreate answers: with 0 the window comes into being, with -1 CreateControlWindow
    // returns false.
    int nCreateResult = 0;
    // Null until SetUp fills it in; Record skips the thread check while it is.
    CApartment* pApartment = nullptr;
    bool bAllOnApartment = true;

  protected:
    // The comma expression records first and then yields nCreateResult, so a refused creation
    // leaves its entry too.
    int OnCreate() override { return Record(MSG_CREATE, 0), nCreateResult; }
    void OnDestroy() override { Record(MSG_DESTROY, 0); }
    void OnTimer(std::uint32_t nId) override { Record(MSG_TIMER, nId); }
    // Posted notifications such as WM_PHONE_KEY are recorded here, before the base class gets
    // them.
    std::intptr_t DefWindowProc(const WindowMessage& message) override {
        Record(message.nCode, message.wParam);
        return CControlBase::DefWindowProc(message);
    }

  private:
    // Adds to both vectors together, so times[i] is when messages[i] arrived; the timer test
    // relies on that.
    void Record(std::uint32_t nCode, std::intptr_t wParam) {
        messages.emplace_back(nCode, wParam);
        times.push_back(GetClock().Now());
        if (pApartment != nullptr && !pApartment->IsCurrentThread()) {
            bAllOnApartment = false;
        }
    }
};

// The members are built in this order and destroyed in reverse: each takes an earlier one in its
// constructor, so reordering them would pass on a member not yet built.
struct SiteFixture : ::testing::Test {
    CManualClock clock;
    CApartment apartment{clock};
    CApartmentSite site{apartment};
    CRecordingControl control{site};

    void SetUp() override { control.pApartment = &apartment; }
    // The window has to go before Stop, since a Call made afterwards runs nothing. Some tests have
    // no window left by now, or never had one, so DestroyControlWindow must cope with that.
    void TearDown() override {
        apartment.Call([&] { site.DestroyControlWindow(); });
        apartment.Stop();
    }
    // The empty Call queues behind what is already posted and returns once that has been handled.
    void Flush() {
        apartment.Call([] {});
    }
};

TEST_F(SiteFixture, PostedMessagesReachTheControlInOrderOnTheApartmentThread) {
    INotifyTarget* pWindow = nullptr;
    apartment.Call([&] {
        site.CreateControlWindow(control);
        pWindow = site.GetWindow();
    });
    ASSERT_NE(pWindow, nullptr);
    for (std::intptr_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(pWindow->PostNotification({WM_PHONE_KEY, i, 0, {}}));
    }
    Flush();
    const std::vector<std::pair<std::uint32_t, std::intptr_t>> expected = {
        {MSG_CREATE, 0},   {WM_PHONE_KEY, 0}, {WM_PHONE_KEY, 1},
        {WM_PHONE_KEY, 2}, {WM_PHONE_KEY, 3}, {WM_PHONE_KEY, 4}};
    EXPECT_EQ(control.messages, expected);
    EXPECT_TRUE(control.bAllOnApartment);
}

TEST_F(SiteFixture, AGoneWindowRefusesPostsAndDropsWhatWasStillQueued) {
    INotifyTarget* pOld = nullptr;
    apartment.Call([&] {
        site.CreateControlWindow(control);
        pOld = site.GetWindow();
        pOld->PostNotification({WM_PHONE_STATE, 0, 1, {}});  // queued behind this call
        site.DestroyControlWindow();
    });
    // The old target is still called after its window has gone, so the object must outlive the
    // window and answer false.
    EXPECT_FALSE(pOld->PostNotification({WM_PHONE_STATE, 0, 1, {}}));
    // The notification queued under the first window must not surface in the second either, so the
    // expected record holds no WM_PHONE_STATE.
    apartment.Call([&] { site.CreateControlWindow(control); });
    Flush();
    const std::vector<std::pair<std::uint32_t, std::intptr_t>> expected = {
        {MSG_CREATE, 0}, {MSG_DESTROY, 0}, {MSG_CREATE, 0}};
    EXPECT_EQ(control.messages, expected);
    // If both windows shared one target, a holder of the old pointer would post into the new
    // window.
    EXPECT_NE(site.GetWindow(), pOld);
}

TEST_F(SiteFixture, RefusedCreationLeavesNoWindow) {
    control.nCreateResult = -1;
    // Starts as true, so the check passes only if the call ran and reported the refusal.
    bool bCreated = true;
    apartment.Call([&] { bCreated = site.CreateControlWindow(control); });
    EXPECT_FALSE(bCreated);
    EXPECT_EQ(site.GetWindow(), nullptr);
}

TEST_F(SiteFixture, TimerTicksArriveAsTimerMessagesAndEndWithTheWindow) {
    apartment.Call([&] {
        site.CreateControlWindow(control);
        control.SetTimer(0, Millis{1000});
    });
    // Covers the ticks at 1000 and 2000. The next would be due at 3000, after the window has gone
    // at 2500, and the later sleep gives it time to show up.
    clock.SleepFor(Millis{2500});
    apartment.Call([&] { site.DestroyControlWindow(); });
    clock.SleepFor(Millis{3000});
    Flush();
    const std::vector<std::pair<std::uint32_t, std::intptr_t>> expected = {
        {MSG_CREATE, 0}, {MSG_TIMER, 0}, {MSG_TIMER, 0}, {MSG_DESTROY, 0}};
    EXPECT_EQ(control.messages, expected);
    // Entry 0 is MSG_CREATE, so the two ticks are entries 1 and 2.
    EXPECT_EQ(control.times[1], Millis{1000});
    EXPECT_EQ(control.times[2], Millis{2000});
}

struct RecordingSink final : IEventSink {
    std::vector<std::string> calls;
    // Builds one text per event: the name, then each argument after a blank. Strings get quotes,
    // so the text "0123" can't be mistaken for a number.
    void OnEvent(const EventInfo& event, std::span<const EventArg> args) override {
        std::string call = event.pszName;
        for (const EventArg& arg : args) {
            call +=
                " " +
                std::visit(
                    [](const auto& value) -> std::string {
                        // The choice must fall at compile time, because std::to_string has no
                        // overload for a std::string.
                        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
                            return "\"" + value + "\"";
                        } else {
                            return std::to_string(value);
                        }
                    },
                    arg);
        }
        calls.push_back(call);
    }
};

TEST_F(SiteFixture, EventsReachEverySinkBeforeFireEventReturns) {
    RecordingSink first, second;
    std::size_t seenBySecondWhenFireReturned = 0;
    apartment.Call([&] {
        site.Advise(&first);
        site.Advise(&second);
        control.FireEvent(DISPID_ON_INCOMING_PHONE, {std::int32_t{3}, std::string("0123")});
        // Read within the same task, right after FireEvent: a sink served by a queued task would
        // still show 0 here.
        seenBySecondWhenFireReturned = second.calls.size();
        // From here on only the second sink listens, so the first ends with one call and the
        // second with two.
        site.Unadvise(&first);
        control.FireEvent(DISPID_ON_DEVICE_DETECT, {std::int16_t{1}, std::int32_t{3}});
    });
    EXPECT_EQ(seenBySecondWhenFireReturned, 1u);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"OnIncomingPhone 3 \"0123\""}));
    EXPECT_EQ(second.calls,
              (std::vector<std::string>{"OnIncomingPhone 3 \"0123\"", "OnDeviceDetect 1 3"}));
}

TEST_F(SiteFixture, MessageBoxesGoToTheHookWithTheirKind) {
    std::vector<std::tuple<MessageBoxKind, std::string, bool>> boxes;
    apartment.Call([&] {
        site.SetMessageBoxHook([&](MessageBoxKind kind, std::string_view text, bool bBeep) {
            // The text arrives as a view, so it is copied to outlast the hook's call.
            boxes.emplace_back(kind, std::string(text), bBeep);
        });
        control.MessageBox("owned by the control");
        control.AfxMessageBox("the module's", true);
    });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0],
              std::make_tuple(MessageBoxKind::Control, std::string("owned by the control"), false));
    EXPECT_EQ(boxes[1], std::make_tuple(MessageBoxKind::Module, std::string("the module's"), true));
}

}  // namespace
}  // namespace velmarik
