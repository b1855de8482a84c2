// The window messages that reach the control, with the values Windows gives them. A message
// carries an owned text beside its two parameters, which is how a caller number travels.
#pragma once

#include <cstdint>

#include "protocol/notifications.h"

namespace velmarik {

using WindowMessage = PhoneNotification;

// Own names, so that they never collide with the macros of <windows.h>.
inline constexpr std::uint32_t MSG_CREATE = 0x0001;
inline constexpr std::uint32_t MSG_DESTROY = 0x0002;
inline constexpr std::uint32_t MSG_TIMER = 0x0113;
inline constexpr std::uint32_t MSG_DEVICECHANGE = 0x0219;
inline constexpr std::uint32_t MSG_WIM_OPEN = 0x03BE;
inline constexpr std::uint32_t MSG_WIM_CLOSE = 0x03BF;
inline constexpr std::uint32_t MSG_WIM_DATA = 0x03C0;

}  // namespace velmarik
