// What the Wine tests share about HID: the interfaces a listing gives, and the identity of the two
// virtual devices that Wine's own bus driver always offers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devicelink/hid_platform.h"

namespace velmarik::test {

// winebus.sys's virtual mouse and keyboard.
inline constexpr std::uint16_t WINE_BUS_VENDOR_ID = 0x845E;
inline constexpr std::uint16_t WINE_MOUSE_PRODUCT_ID = 0x0001;
inline constexpr std::uint16_t WINE_KEYBOARD_PRODUCT_ID = 0x0002;

// Every readable path of one listing, in listing order.
inline std::vector<std::string> ListedPaths(IHidPlatform& platform) {
    std::vector<std::string> paths;
    const auto pList = platform.ListInterfaces();
    if (!pList) {
        ADD_FAILURE() << "no interface list";
        return paths;
    }
    std::string strPath;
    for (std::uint32_t nIndex = 0;; ++nIndex) {
        const auto eResult = pList->GetInterfacePath(nIndex, strPath);
        if (eResult == IHidInterfaceList::EntryResult::End) {
            return paths;
        }
        if (eResult == IHidInterfaceList::EntryResult::Path) {
            paths.push_back(strPath);
        }
    }
}

}  // namespace velmarik::test
