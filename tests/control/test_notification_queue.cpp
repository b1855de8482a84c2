// The queue behind the control window's wake-up messages: every notification comes out whole and
// in posting order, however many wait, and a stranger's message of any code neither fires one
// that nobody posted nor costs a genuine one.
#include "control/notification_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace velmarik {
namespace {

// The window's own message queue: the codes of the wake-ups in the order they were posted.
struct WakeLog {
    std::deque<std::uint32_t> codes;
    bool bRefuse = false;
    bool operator()(std::uint32_t nCode) {
        if (bRefuse) {
            return false;
        }
        codes.push_back(nCode);
        return true;
    }
};

PhoneNotification CallerId(std::intptr_t nLine, std::string strNumber) {
    return PhoneNotification{WM_PHONE_CALLER_ID, nLine, 0, std::move(strNumber)};
}

// Hands each wake-up of the log to the queue, as the window procedure does.
std::vector<PhoneNotification> Drain(CNotificationQueue& queue, WakeLog& log) {
    std::vector<PhoneNotification> delivered;
    while (!log.codes.empty()) {
        if (auto notification = queue.Take(log.codes.front())) {
            delivered.push_back(std::move(*notification));
        }
        log.codes.pop_front();
    }
    return delivered;
}

TEST(NotificationQueue, EightLinesOfTwelveCallerNumbersAllComeOutInOrder) {
    // What piles up while a Dial holds the window's thread for seconds.
    CNotificationQueue queue;
    WakeLog log;
    std::vector<PhoneNotification> posted;
    for (int nNumber = 0; nNumber < 12; ++nNumber) {
        for (int nLine = 0; nLine < 8; ++nLine) {
            posted.push_back(
                CallerId(nLine, std::to_string(nLine) + "0" + std::to_string(nNumber)));
            ASSERT_TRUE(queue.Post(posted.back(), log));
            ASSERT_TRUE(queue.Post({WM_PHONE_KEY, nLine, '5', {}}, log));
            posted.push_back({WM_PHONE_KEY, nLine, '5', {}});
        }
    }
    EXPECT_EQ(queue.Size(), 192u);
    EXPECT_EQ(Drain(queue, log), posted);
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(NotificationQueue, EveryFieldComesOutAsPosted) {
    CNotificationQueue queue;
    WakeLog log;
    const std::vector<PhoneNotification> posted = {
        {WM_PHONE_ARRIVED, 3, 0, {}},
        {WM_PHONE_REMOVED, 1, 3, {}},
        {WM_PHONE_REMOVED, 0, 0, {}},
        {WM_PHONE_KEY, 7, -1, {}},
        {WM_PHONE_STATE, 2, 0x11, {}},
        {WM_PHONE_STOP_LIUYAN, 4, 255, {}},
        CallerId(5, ""),
        CallerId(5, "12345:*#0"),
        {WM_PHONE_MUTE_KEY, 6, 200, {}},
    };
    for (const PhoneNotification& notification : posted) {
        ASSERT_TRUE(queue.Post(notification, log));
    }
    EXPECT_EQ(log.codes, (std::deque<std::uint32_t>{0x1400, 0x1401, 0x1401, 0x1402, 0x1403, 0x1404,
                                                    0x1405, 0x1405, 0x1406}));
    EXPECT_EQ(Drain(queue, log), posted);
}

TEST(NotificationQueue, AMessageWithNothingOfItsCodeNextFiresNothing) {
    CNotificationQueue queue;
    WakeLog log;
    EXPECT_FALSE(queue.Take(WM_PHONE_CALLER_ID));
    ASSERT_TRUE(queue.Post({WM_PHONE_STATE, 0, 1, {}}, log));
    ASSERT_TRUE(queue.Post(CallerId(0, "123"), log));
    // A stranger's caller-number message while the line state is next: nothing, and the number
    // still waits for its own message.
    EXPECT_FALSE(queue.Take(WM_PHONE_CALLER_ID));
    for (std::uint32_t nCode = 0x1400; nCode <= 0x1406; ++nCode) {
        if (nCode != WM_PHONE_STATE) {
            EXPECT_FALSE(queue.Take(nCode)) << nCode;
        }
    }
    EXPECT_FALSE(queue.Take(0));
    EXPECT_FALSE(queue.Take(0x1407));
    EXPECT_EQ(Drain(queue, log),
              (std::vector<PhoneNotification>{{WM_PHONE_STATE, 0, 1, {}}, CallerId(0, "123")}));
}

TEST(NotificationQueue, StrangersMessagesAmongGenuineOnesLoseNothingAndKeepTheOrder) {
    // Another process posting every code at random moments, in many runs: what the control is
    // handed is exactly what was posted, in order; a stranger's message can only bring the next
    // notification forward.
    std::mt19937 random(2027);
    const std::vector<std::uint32_t> codes = {
        WM_PHONE_ARRIVED,     WM_PHONE_REMOVED,   WM_PHONE_KEY,     WM_PHONE_STATE,
        WM_PHONE_STOP_LIUYAN, WM_PHONE_CALLER_ID, WM_PHONE_MUTE_KEY};
    for (int nRun = 0; nRun < 200; ++nRun) {
        CNotificationQueue queue;
        WakeLog log;
        std::vector<PhoneNotification> posted;
        for (int i = 0; i < 40; ++i) {
            const std::uint32_t nCode = codes[random() % codes.size()];
            PhoneNotification notification{nCode,
                                           static_cast<std::intptr_t>(random() % 8),
                                           static_cast<std::intptr_t>(random() % 256),
                                           {}};
            if (nCode == WM_PHONE_CALLER_ID) {
                notification.lParam = 0;
                notification.strText = std::to_string(random());
            }
            posted.push_back(notification);
            ASSERT_TRUE(queue.Post(notification, log));
        }
        // Forged messages go between the genuine ones in the window's queue.
        std::deque<std::uint32_t> mixed;
        for (const std::uint32_t nCode : log.codes) {
            while (random() % 2 == 0) {
                mixed.push_back(codes[random() % codes.size()]);
            }
            mixed.push_back(nCode);
        }
        log.codes = mixed;
        ASSERT_EQ(Drain(queue, log), posted) << "run " << nRun;
        EXPECT_EQ(queue.Size(), 0u);
    }
}

TEST(NotificationQueue, AFailedWakeTakesItsNotificationOutAtOnce) {
    CNotificationQueue queue;
    WakeLog log;
    ASSERT_TRUE(queue.Post(CallerId(0, "1"), log));
    log.bRefuse = true;
    EXPECT_FALSE(queue.Post(CallerId(0, "2"), log));
    EXPECT_FALSE(queue.Post({WM_PHONE_KEY, 0, '1', {}}, log));
    log.bRefuse = false;
    ASSERT_TRUE(queue.Post(CallerId(0, "3"), log));
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(Drain(queue, log),
              (std::vector<PhoneNotification>{CallerId(0, "1"), CallerId(0, "3")}));
}

TEST(NotificationQueue, ClearedNotificationsAreGone) {
    CNotificationQueue queue;
    WakeLog log;
    ASSERT_TRUE(queue.Post(CallerId(0, "1"), log));
    queue.Clear();
    EXPECT_EQ(Drain(queue, log), std::vector<PhoneNotification>{});
}

TEST(NotificationQueue, ReadersPostWhileTheWindowTakes) {
    // Eight readers, each in its own order; the window's messages come in the queue's order, as
    // the wake-ups are posted under the queue's lock.
    CNotificationQueue queue;
    std::mutex wakeMutex;
    std::deque<std::uint32_t> wakes;
    const auto wake = [&](std::uint32_t nCode) {
        std::lock_guard lock(wakeMutex);
        wakes.push_back(nCode);
        return true;
    };
    constexpr int PER_READER = 500;
    std::vector<std::thread> readers;
    for (int nLine = 0; nLine < 8; ++nLine) {
        readers.emplace_back([&, nLine] {
            for (int i = 0; i < PER_READER; ++i) {
                queue.Post(CallerId(nLine, std::to_string(i)), wake);
            }
        });
    }
    std::vector<int> nextOfLine(8, 0);
    int nTaken = 0;
    while (nTaken < 8 * PER_READER) {
        std::optional<std::uint32_t> nCode;
        {
            std::lock_guard lock(wakeMutex);
            if (!wakes.empty()) {
                nCode = wakes.front();
                wakes.pop_front();
            }
        }
        if (!nCode) {
            std::this_thread::yield();
            continue;
        }
        const std::optional<PhoneNotification> notification = queue.Take(*nCode);
        ASSERT_TRUE(notification);
        int& nNext = nextOfLine[static_cast<std::size_t>(notification->wParam)];
        EXPECT_EQ(notification->strText, std::to_string(nNext));
        ++nNext;
        ++nTaken;
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace
}  // namespace velmarik
