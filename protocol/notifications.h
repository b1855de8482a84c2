// Notifications that the device link posts to the control's window: their codes and the value
// that carries one of them across threads.
#pragma once

#include <cstdint>
#include <string>

namespace velmarik {

// Not in report-type order: the caller number takes 0x1405 and report type 4 takes 0x1404.
inline constexpr std::uint32_t WM_PHONE_ARRIVED = 0x1400;
inline constexpr std::uint32_t WM_PHONE_REMOVED = 0x1401;
inline constexpr std::uint32_t WM_PHONE_KEY = 0x1402;
inline constexpr std::uint32_t WM_PHONE_STATE = 0x1403;
inline constexpr std::uint32_t WM_PHONE_STOP_LIUYAN = 0x1404;
inline constexpr std::uint32_t WM_PHONE_CALLER_ID = 0x1405;
inline constexpr std::uint32_t WM_PHONE_MUTE_KEY = 0x1406;

// Carries everything by value, so the reader can go on to its next report at once and a later
// caller number cannot change one the control has not handled yet.
struct PhoneNotification {
    std::uint32_t nCode = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
    // The caller number of a WM_PHONE_CALLER_ID notification; empty for every other code.
    std::string strText;
    bool operator==(const PhoneNotification&) const = default;
};

}  // namespace velmarik
