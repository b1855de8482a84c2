// The identities of the control's test build: its own classes and ProgIDs, so that it never
// stands in for the shipped Velmarik.ocx in a registry. Its type library is the shipped one.
#pragma once

#include "server/win32/com_sdk.h"

namespace velmarik::test {

inline constexpr wchar_t TEST_CTRL_PROGID[] = L"VELMARIK.VelmarikTestCtrl.1";
inline constexpr wchar_t TEST_PROPPAGE_PROGID[] = L"VELMARIK.VelmarikTestPropPage.1";
inline constexpr wchar_t TEST_BENCH_PROGID[] = L"VELMARIK.VelmarikTestBench.1";
inline constexpr wchar_t TEST_BENCH_TYPE_NAME[] = L"Velmarik Test Bench";

}  // namespace velmarik::test

// {ED5EDD9B-DDAE-4ACC-9D33-F18552F195FF}
DEFINE_GUID(CLSID_VelmarikTest, 0xed5edd9b, 0xddae, 0x4acc, 0x9d, 0x33, 0xf1, 0x85, 0x52, 0xf1,
            0x95, 0xff);
// {2371D7DA-C8C5-458B-9DC0-B7DE7AC0D7FF}
DEFINE_GUID(CLSID_VelmarikTestPropPage, 0x2371d7da, 0xc8c5, 0x458b, 0x9d, 0xc0, 0xb7, 0xde, 0x7a,
            0xc0, 0xd7, 0xff);
// {F4262C0A-6B1A-430E-84A5-C1AC846F3CAC}
DEFINE_GUID(CLSID_VelmarikTestBench, 0xf4262c0a, 0x6b1a, 0x430e, 0x84, 0xa5, 0xc1, 0xac, 0x84, 0x6f,
            0x3c, 0xac);
