// Prints every event of the adapters that are plugged in, until interrupted.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "velmarik/velmarik.h"

namespace {

// Prints one line for each event callback and otherwise idles until a signal sets this flag. Main
// creates the control, advises the sink before Init so that events arriving during Init find it
// registered, then looks at the flag every 100 ms and unadvises the sink before leaving.
volatile std::sig_atomic_t g_bStop = 0;

class CPrintingSink final : public velmarik::IVelmarikEvents {
  public:
    void OnIncomingPhone(std::int32_t line, const std::string& number) override {
        std::printf("line %d: incoming call from \"%s\"\n", line, number.c_str());
    }
    void OnPhoneKBDPress(std::int32_t line, std::int32_t key, std::int32_t) override {
        // A key of 0 is shown as '?', since %c would put a NUL byte into the output.
        std::printf("line %d: key %c\n", line, key != 0 ? static_cast<char>(key) : '?');
    }
    void OnDeviceDetect(std::int16_t state, std::int32_t line) override {
        std::printf("line %d: adapter %s\n", line, state != 0 ? "plugged in" : "removed");
    }
    void OnPhoneStateChange(std::int32_t line, std::int16_t state) override {
        std::printf("line %d: %s\n", line,
                    state == 1   ? "off hook"
                    : state == 0 ? "on hook"
                                 : "hold ended (on hook while held)");
    }
    void OnPhoneRing(std::int32_t line, std::int16_t state) override {
        std::printf("line %d: %s\n", line, state != 0 ? "ringing" : "ringing stopped");
    }
    void OnStopLiuyan(std::int32_t line) override {
        std::printf("line %d: message stopped\n", line);
    }
    void OnMuteKey(std::int32_t line, std::int16_t status) override {
        std::printf("line %d: mute key %d\n", line, status);
    }
    void OnHoldKey(std::int32_t line, std::int16_t param) override {
        std::printf("line %d: %s\n", line, param != 0 ? "held" : "back from hold");
    }
};

}  // namespace

int main() {
    // The handler does nothing but set the flag, as little more is allowed inside a signal
    // handler; the loop in main notices it.
    std::signal(SIGINT, [](int) { g_bStop = 1; });
    std::signal(SIGTERM, [](int) { g_bStop = 1; });
    auto pControl = velmarik::CVelmarikControl::Create();
    CPrintingSink sink;
    pControl->Advise(&sink);
    if (pControl->Init() != 0) {
        std::printf("no adapter yet; waiting for one\n");
    }
    while (g_bStop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The sink is declared after the control and so is destroyed before it; it has to be taken off
    // while it still exists.
    pControl->Unadvise(&sink);
    return 0;
}
