// The simulated adapters of the control's test build: one fake HID platform for the process,
// which every control of the test build opens its adapters on, and the automation object
// (VELMARIK.VelmarikTestBench.1) through which a test plugs adapters in, has them report, and
// reads what the control wrote to them.
#pragma once

#include <memory>

#include "devicelink/fake_hid_platform.h"
#include "tests/wine_host/common/name_dispatch.h"

namespace velmarik::test {

// Any thread. Lives until the process ends: a control of the test build may still close its
// slots on it while the module goes.
CFakeHidPlatform& SharedFakePlatform();

// A control's HID platform: the shared fake, under the control's own ownership rules.
std::unique_ptr<IHidPlatform> CreateSharedHidPlatform();

// The apartment thread that created it. Members, each on the shared fake platform:
//   PlugAdapter(path), Unplug(path): an adapter comes or goes (found by the next discovery pass);
//   InjectReport(path, hex) -> Boolean: the adapter sends an input report, e.g. "00 02 01 00 ..."
//     for line status 0x01 (false when nothing is plugged under path);
//   SetSerialReply(path, text): the adapter answers serial-number queries with text (<= 7 bytes);
//   CommandLog -> String: the reports written since the last ClearCommandLog, heartbeats left
//     out, as hexadecimal bytes, reports separated by "|"; ClearCommandLog;
//   ReaderThreads -> Long: the reader threads that controls run on the fake now.
//   AnsiCodePage -> Long: the system code page that the control converts texts to.
class CSimulatedBench final : public CNameDispatch {
  public:
    static HRESULT Create(REFIID riid, void** ppv);

  protected:
    HRESULT InvokeMember(DISPID dispid, WORD wFlags, const DISPPARAMS& params,
                         VARIANT* pResult) override;

  private:
    CSimulatedBench();
    ~CSimulatedBench() override;
};

}  // namespace velmarik::test
