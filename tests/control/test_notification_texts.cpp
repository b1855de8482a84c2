// Notification texts stay with the window's owner: a message carries a number, and only a number
// that was handed out for that line, and not yet taken, gives its text back.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/notification_texts.h"

namespace velmarik {
namespace {

// The zero third field is lParam, so a value built here is a caller number in its unsealed form.
// The tests pass it to Seal and also compare it whole with what Open gives back.
PhoneNotification CallerId(std::intptr_t nLine, std::string text) {
    return PhoneNotification{WM_PHONE_CALLER_ID, nLine, 0, std::move(text)};
}

TEST(NotificationTexts, SealedCallerNumberOpensOnceWithItsText) {
    CNotificationTexts texts;
    // The store outlives the message: the text waits in texts, and message holds only the code,
    // the line and the number.
    const PhoneNotification message = texts.Seal(CallerId(3, "13800138000"));
    EXPECT_EQ(message.nCode, WM_PHONE_CALLER_ID);
    EXPECT_EQ(message.wParam, 3);
    // Zero has to stay out of the numbers handed out, because the forged case number_zero expects
    // a caller number with lParam 0 to find nothing.
    EXPECT_NE(message.lParam, 0);
    EXPECT_TRUE(message.strText.empty());
    // The comparison covers lParam too. CallerId leaves it 0, so Open must put back the text and
    // also take the number out again.
    EXPECT_EQ(texts.Open(message), CallerId(3, "13800138000"));
    // Stale: the same message a second time finds nothing.
    EXPECT_EQ(texts.Open(message), std::nullopt);
    // Taking the text removed its entry, and the failed second Open added none.
    EXPECT_EQ(texts.Size(), 0u);
}

TEST(NotificationTexts, EmptyCallerNumberIsStillATextOfItsOwn) {
    CNotificationTexts texts;
    // An empty text needs a number like any other. If Seal let it through unchanged, lParam would
    // stay 0 and Open would find nothing.
    const PhoneNotification message = texts.Seal(CallerId(0, ""));
    EXPECT_EQ(texts.Open(message), CallerId(0, ""));
}

struct ForgedCase {
    const char* name;
    std::intptr_t wParam;
    std::intptr_t lParamOffset;  // from the number really handed out
    // When set, lParam is plain 0 and the offset is ignored.
    bool bUseZero;
};

class ForgedMessage : public ::testing::TestWithParam<ForgedCase> {};

// Whatever a stranger posts finds nothing, and the real message still gets its text afterwards.
TEST_P(ForgedMessage, FindsNothingAndLeavesTheRealText) {
    CNotificationTexts texts;
    const PhoneNotification real = texts.Seal(CallerId(3, "123"));
    // Only one text has been sealed, so the real number plus 1 has not been handed out yet. Offset
    // 0 keeps the right number and leaves the line as the only thing wrong.
    const PhoneNotification forged{WM_PHONE_CALLER_ID,
                                   GetParam().wParam,
                                   GetParam().bUseZero ? 0 : real.lParam + GetParam().lParamOffset,
                                   {}};
    // The forged message is opened first on purpose. In the two cases with the right number, a
    // lookup that took the entry before it compared the line would lose the real text, and the
    // next check would fail.
    EXPECT_EQ(texts.Open(forged), std::nullopt);
    EXPECT_EQ(texts.Open(real), CallerId(3, "123"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedMessage,
    ::testing::Values(ForgedCase{"number_zero", 3, 0, true},
                      ForgedCase{"number_never_handed_out", 3, 1, false},
                      ForgedCase{"number_below", 3, -1, false},
                      ForgedCase{"right_number_other_line", 4, 0, false},
                      ForgedCase{"right_number_line_out_of_range", -1, 0, false}),
    [](const ::testing::TestParamInfo<ForgedCase>& info) { return info.param.name; });

TEST(NotificationTexts, NumberWithBitsAboveThirtyTwoIsForged) {
    // With a 32-bit intptr_t no such number exists and a shift by 32 would be out of range, so the
    // test then passes without checking anything.
    if constexpr (sizeof(std::intptr_t) > 4) {
        CNotificationTexts texts;
        const PhoneNotification real = texts.Seal(CallerId(1, "9"));
        // The low 32 bits equal the real number, so a lookup that cut lParam down to 32 bits would
        // wrongly match.
        const PhoneNotification forged{
            WM_PHONE_CALLER_ID, 1, real.lParam + (std::intptr_t{1} << 32), {}};
        EXPECT_EQ(texts.Open(forged), std::nullopt);
        EXPECT_EQ(texts.Open(real), CallerId(1, "9"));
    }
}

TEST(NotificationTexts, NotificationsWithoutTextPassAsTheyAre) {
    CNotificationTexts texts;
    // The list mixes the phone codes that carry no text with one code from outside that set. A
    // braced list in a range-for needs a single element type, hence the u suffix on the literal.
    for (std::uint32_t nCode : {WM_PHONE_ARRIVED, WM_PHONE_REMOVED, WM_PHONE_KEY, WM_PHONE_STATE,
                                WM_PHONE_STOP_LIUYAN, WM_PHONE_MUTE_KEY, 0x0113u}) {
        // The nonzero lParam is ordinary data here. Open must not look it up as a number, or this
        // notification would be lost as stale.
        const PhoneNotification notification{nCode, 2, 0x11, {}};
        EXPECT_EQ(texts.Seal(notification), notification);
        EXPECT_EQ(texts.Open(notification), notification);
    }
    EXPECT_EQ(texts.Size(), 0u);
}

TEST(NotificationTexts, BoundedTheOldestTextGoesFirst) {
    CNotificationTexts texts;
    std::vector<PhoneNotification> messages;
    // Two more than fit: the texts run from "0" to CAPACITY + 1, and the last two seals push out
    // "0" and "1".
    for (std::size_t i = 0; i < CNotificationTexts::CAPACITY + 2; ++i) {
        messages.push_back(texts.Seal(CallerId(0, std::to_string(i))));
    }
    EXPECT_EQ(texts.Size(), CNotificationTexts::CAPACITY);
    EXPECT_EQ(texts.Open(messages[0]), std::nullopt);
    EXPECT_EQ(texts.Open(messages[1]), std::nullopt);
    // Message 2 is the oldest that survives, which shows that no more than the two surplus texts
    // were dropped.
    EXPECT_EQ(texts.Open(messages[2]), CallerId(0, "2"));
    EXPECT_EQ(texts.Open(messages.back()),
              CallerId(0, std::to_string(CNotificationTexts::CAPACITY + 1)));
}

TEST(NotificationTexts, UnsealedAndClearedTextsAreGone) {
    CNotificationTexts texts;
    const PhoneNotification unposted = texts.Seal(CallerId(0, "1"));
    const PhoneNotification queued = texts.Seal(CallerId(0, "2"));
    // Unseal takes back one text by its message, as needed when a post fails. The other stays, so
    // the size falls from 2 to 1.
    texts.Unseal(unposted);
    EXPECT_EQ(texts.Open(unposted), std::nullopt);
    EXPECT_EQ(texts.Size(), 1u);
    texts.Clear();
    EXPECT_EQ(texts.Open(queued), std::nullopt);
}

// Readers seal from their own threads while the window's thread opens what they posted.
TEST(NotificationTexts, ReadersSealWhileTheWindowOpens) {
    CNotificationTexts texts;
    constexpr int READERS = 4;
    constexpr int PER_READER = 200;
    std::mutex queueMutex;
    std::deque<PhoneNotification> queue;  // the window's message queue
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r) {
        // The reader's number is captured by value because the loop goes on changing r. The rest
        // is shared by reference, which holds because the threads are joined before these locals
        // go.
        readers.emplace_back([&, r] {
            for (int i = 0; i < PER_READER; ++i) {
                // The text encodes reader and position: reader 3 at i = 7 sends "3007". With 200
                // texts per reader the thousands do not overlap. Sealing happens outside the
                // queue's lock, so Seal itself meets real contention.
                PhoneNotification message = texts.Seal(CallerId(r, std::to_string(r * 1000 + i)));
                std::lock_guard lock(queueMutex);
                queue.push_back(message);
            }
        });
    }
    std::vector<int> nextOfReader(READERS, 0);
    int nOpened = 0;
    int nDropped = 0;
    // Each message popped counts once, as opened or as dropped, so the loop ends after 4 * 200 =
    // 800 whatever the timing.
    while (nOpened + nDropped < READERS * PER_READER) {
        std::optional<PhoneNotification> message;
        {
            // The lock covers only the pop, so readers can go on sealing and posting while Open
            // runs.
            std::lock_guard lock(queueMutex);
            if (!queue.empty()) {
                message = queue.front();
                queue.pop_front();
            }
        }
        if (!message) {
            std::this_thread::yield();
            continue;
        }
        const std::optional<PhoneNotification> opened = texts.Open(*message);
        if (!opened) {
            ++nDropped;  // evicted while the window fell behind
            continue;
        }
        ++nOpened;
        // Each reader's texts arrive in its own order, each with its own line.
        const int r = static_cast<int>(opened->wParam);
        const int i = std::stoi(opened->strText) - r * 1000;
        // At least, not equal, because evicted texts leave gaps: after 4 the next expected is 5,
        // and 7 is fine if 5 and 6 were dropped. A repeated or earlier text fails.
        EXPECT_GE(i, nextOfReader[r]);
        nextOfReader[r] = i + 1;
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_GT(nOpened, 0);
    // Opened texts were taken and dropped ones had already been evicted, so nothing may remain.
    EXPECT_EQ(texts.Size(), 0u);
}

}  // namespace
}  // namespace velmarik
