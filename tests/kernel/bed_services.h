// What the scenarios need of the emulated machine besides the adapters: the real udev daemon,
// which the bed starts and stops by its PID, a tone played into the ALSA loopback, and the
// figures the run prints at its end.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/kernel/uhid_adapter.h"

namespace velmarik::kernel {

// The bed's own thread only.
class CUdevDaemon {
  public:
    ~CUdevDaemon() { Stop(); }
    // Starts systemd-udevd in the foreground and waits until its control socket is there, at
    // most the time-out; false when it does not come up.
    bool Start(Millis timeout = Millis(20000));
    // SIGTERM to its PID, SIGKILL when it does not end within a bound.
    void Stop();
    // Waits until the daemon has handled every event the kernel has sent so far (udevadm
    // settle), at most the time-out; false when it has not, or does not run.
    bool Settle(Millis timeout);
    bool IsRunning() const { return m_pid > 0; }

  private:
    pid_t m_pid = -1;
};

CUdevDaemon& Udevd();

// Where the bed leaves what the host reads after the run (the 9p share); "." when unset.
std::string ResultsDir();

// Plays a sine tone as signed 16-bit mono at 16000 samples a second into an ALSA playback
// device, blocking until it has been played; an empty result on success, else ALSA's error.
std::string PlayTone(const std::string& strDevice, double dFrequency, Millis length);

// Figures, kept out of pass/fail: recorded by the scenarios, printed by the bed's main.
void AddFigure(const std::string& strName, Millis value);
std::string FigureReport();

}  // namespace velmarik::kernel
