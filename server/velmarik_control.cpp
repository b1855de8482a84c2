// The C++ API's control: a CVelmarikCtrl with its window on its own apartment thread, the
// hidraw or simulated adapters, the udev hotplug monitor, and typed event delivery.
#include <atomic>
#include <cstdio>

#include "control/velmarik_ctrl.h"
#include "devicelink/fake_hid_platform.h"
#include "devicelink/linux/linux_hid_platform.h"
#include "devicelink/linux/udev_hotplug_monitor.h"
#include "server/apartment_site.h"
#include "server/recorder_backend.h"
#include "server/simulated_adapters.h"
#include "velmarik/velmarik.h"

#ifndef VELMARIK_LIBRARY_VERSION
// Fallback for a build that does not define the macro, so VelmarikVersion still has a string to
// return.
#define VELMARIK_LIBRARY_VERSION "unknown"
#endif

namespace velmarik {

const char* VelmarikVersion() {
    return VELMARIK_LIBRARY_VERSION;
}

// The default handlers do nothing, so an event that a host's sink does not override is dropped
// silently.
void IVelmarikEvents::OnIncomingPhone(std::int32_t, const std::string&) {}
void IVelmarikEvents::OnPhoneKBDPress(std::int32_t, std::int32_t, std::int32_t) {}
void IVelmarikEvents::OnDeviceDetect(std::int16_t, std::int32_t) {}
void IVelmarikEvents::OnPhoneStateChange(std::int32_t, std::int16_t) {}
void IVelmarikEvents::OnPhoneRing(std::int32_t, std::int16_t) {}
void IVelmarikEvents::OnStopLiuyan(std::int32_t) {}
void IVelmarikEvents::OnMuteKey(std::int32_t, std::int16_t) {}
void IVelmarikEvents::OnHoldKey(std::int32_t, std::int16_t) {}

namespace {

// Turns the control's dispatch-style events into calls of the typed interface.
class CTypedSink final : public IEventSink {
  public:
    // Keeps a reference, not a copy: the host's sink must stay alive while it is advised. Its
    // address also serves as the identity by which FindSink recognises it.
    explicit CTypedSink(IVelmarikEvents& sink) : m_sink(sink) {}
    IVelmarikEvents& Sink() const { return m_sink; }

    // The dispid decides how args is read. Neither the index nor the count is checked here, and
    // std::get throws on a type other than the one asked for, so whoever raises an event must pass
    // exactly the arguments its case reads, in that order and width.
    void OnEvent(const EventInfo& event, std::span<const EventArg> args) override {
        const auto i4 = [&](std::size_t i) { return std::get<std::int32_t>(args[i]); };
        const auto i2 = [&](std::size_t i) { return std::get<std::int16_t>(args[i]); };
        switch (event.dispid) {
            case DISPID_ON_INCOMING_PHONE:
                m_sink.OnIncomingPhone(i4(0), std::get<std::string>(args[1]));
                break;
            case DISPID_ON_PHONE_KBD_PRESS:
                m_sink.OnPhoneKBDPress(i4(0), i4(1), i4(2));
                break;
            case DISPID_ON_DEVICE_DETECT:
                // The one event whose 16-bit argument comes first; the others that carry a 16-bit
                // value have it after the 32-bit one. Swapping the accessors would make std::get
                // throw.
                m_sink.OnDeviceDetect(i2(0), i4(1));
                break;
            case DISPID_ON_PHONE_STATE_CHANGE:
                m_sink.OnPhoneStateChange(i4(0), i2(1));
                break;
            case DISPID_ON_PHONE_RING:
                m_sink.OnPhoneRing(i4(0), i2(1));
                break;
            case DISPID_ON_STOP_LIUYAN:
                m_sink.OnStopLiuyan(i4(0));
                break;
            case DISPID_ON_MUTE_KEY:
                m_sink.OnMuteKey(i4(0), i2(1));
                break;
            case DISPID_ON_HOLD_KEY:
                m_sink.OnHoldKey(i4(0), i2(1));
                break;
            // An event without a typed counterpart is ignored, so the control may raise further
            // ids without breaking hosts.
            default:
                break;
        }
    }

  private:
    IVelmarikEvents& m_sink;
};

// The host's diagnostic hook as a sink of the platforms; none leaves them their default.
std::function<void(std::string_view)> DiagnosticFor(const VelmarikDiagnosticHook& hook) {
    // Wrapping an empty hook would give a non-empty function that throws std::bad_function_call
    // when called, so emptiness is passed on as it is.
    if (!hook) {
        return {};
    }
    // The hook is captured by copy, so the result may outlive the options it came from.
    return [hook](std::string_view text) { hook(std::string(text)); };
}

class CApartmentControl final : public CVelmarikControl {
  public:
    explicit CApartmentControl(VelmarikOptions options)
        : m_pClock(CreateSystemClock()), m_apartment(*m_pClock), m_site(m_apartment) {
        const bool bSimulated = options.adapters == VelmarikOptions::Adapters::Simulated;
        CSimulatedAdapters* pSimulation = nullptr;
        if (bSimulated) {
            auto pFake = std::make_unique<CFakeHidPlatform>(*m_pClock);
            auto pAdapters = std::make_unique<CSimulatedAdapters>(*pFake, *m_pClock);
            pSimulation = pAdapters.get();
            // Before the window exists, so that the first Init's pass finds them.
            for (int i = 0; i < options.nSimulatedAdapters; ++i) {
                pAdapters->PlugNext();
            }
            m_pSimulation = std::move(pAdapters);
            m_pHidPlatform = std::move(pFake);
        } else {
            m_pHidPlatform = CreateLinuxHidPlatform();
        }
        // "sim" asks for the tone whatever the adapters; the backend takes it as an empty name.
        const bool bToneInput =
            options.strAudioDevice == "sim" || (options.strAudioDevice.empty() && bSimulated);
        std::string strAudioDevice =
            options.strAudioDevice.empty() ? "default" : options.strAudioDevice;
        if (bToneInput) {
            strAudioDevice.clear();
        }
        m_pRecorderPlatform =
            CreateRecorderBackend(strAudioDevice, bSimulated || bToneInput, *m_pClock,
                                  DiagnosticFor(options.diagnosticHook));
        m_apartment.Call([&] {
            if (options.messageBoxHook) {
                m_site.SetMessageBoxHook([hook = options.messageBoxHook](MessageBoxKind kind,
                                                                         std::string_view text,
                                                                         bool bWarningSound) {
                    hook(kind == MessageBoxKind::Control ? VelmarikMessageBox::Control
                                                         : VelmarikMessageBox::Module,
                         std::string(text), bWarningSound);
                });
            }
            m_pCtrl =
                std::make_unique<CVelmarikCtrl>(m_site, *m_pHidPlatform, *m_pRecorderPlatform);
            // Before the window exists: its timer's passes already have something to say.
            if (options.diagnosticHook) {
                m_pCtrl->HidManager().SetDiagnosticSink(DiagnosticFor(options.diagnosticHook));
            }
            if (options.reportHook) {
                m_pCtrl->HidManager().SetReportSink(
                    [hook = options.reportHook](int nSlot, bool bWritten, const std::uint8_t* pData,
                                                std::size_t nLength) {
                        hook(nSlot, bWritten, std::vector<std::uint8_t>(pData, pData + nLength));
                    });
            }
            m_pCtrl->SetRecordNamesBeneath(options.bRecordNamesBeneath);
            if (options.recordingEndedHook) {
                m_pCtrl->SetRecordingEndedSink(
                    [hook = options.recordingEndedHook](std::int32_t lAudioDeviceID,
                                                        std::string_view strReason) {
                        hook(lAudioDeviceID, std::string(strReason));
                    });
            }
            m_site.CreateControlWindow(*m_pCtrl);
            m_pWindow = m_site.GetWindow();
        });
        if (pSimulation != nullptr && m_pWindow != nullptr) {
            // A simulated plug or unplug is announced the way udev announces a real one.
            pSimulation->SetOnDeviceChange([pWindow = m_pWindow] {
                pWindow->PostNotification(WindowMessage{MSG_DEVICECHANGE, 0, 0, {}});
            });
        }
        if (options.adapters == VelmarikOptions::Adapters::Hidraw && m_pWindow != nullptr) {
            // Each hidraw node that comes or goes becomes the system's device-change message;
            // the control's two-second passes remain the fallback.
            m_pHotplug = std::make_unique<CUdevHotplugMonitor>(
                [this] {
                    m_pWindow->PostNotification(WindowMessage{MSG_DEVICECHANGE, 0, 0, {}});
                },
                DiagnosticFor(options.diagnosticHook));
            if (!m_pHotplug->Start() && options.diagnosticHook) {
                options.diagnosticHook("no udev monitor; adapters are found every 2 s");
            }
        }
    }

    ~CApartmentControl() override {
        // The monitor goes first because its callback posts through m_pWindow, which the next step
        // destroys.
        m_pHotplug.reset();
        // The window was created on *m_pCtrl, so it is destroyed before the control. The sinks are
        // unadvised last, so they are still connected while those two go down.
        m_apartment.Call([&] {
            m_site.DestroyControlWindow();
            m_pCtrl.reset();
            for (auto& pSink : m_sinks) {
                m_site.Unadvise(pSink.get());
            }
        });
        // Stopped after the teardown, which itself needs the running thread. The remaining members
        // are destroyed after this, on the calling thread.
        m_apartment.Stop();
    }

    // A null sink or one already advised is ignored, so advising the same sink twice does not
    // deliver its events twice, and one Unadvise removes it.
    void Advise(IVelmarikEvents* pSink) override {
        m_apartment.Call([&] {
            if (pSink == nullptr || FindSink(pSink) != m_sinks.end()) {
                return;
            }
            // The site is given a raw pointer to the wrapper. Holding wrappers by unique_ptr keeps
            // their addresses unchanged when the vector grows.
            m_sinks.push_back(std::make_unique<CTypedSink>(*pSink));
            m_site.Advise(m_sinks.back().get());
        });
    }

    // An unknown or null pointer matches no wrapper and does nothing.
    void Unadvise(IVelmarikEvents* pSink) override {
        m_apartment.Call([&] {
            if (auto it = FindSink(pSink); it != m_sinks.end()) {
                // The site must let go of the wrapper before erase deletes it.
                m_site.Unadvise(it->get());
                m_sinks.erase(it);
            }
        });
    }

    // The pattern of the methods below: the arguments are captured by reference, which holds
    // because Run waits for the result, and 0 comes back when the control cannot be reached.
    std::int16_t Dial(std::int32_t line, const std::string& OutNum) override {
        return Run([&](CVelmarikCtrl& c) { return c.Dial(line, OutNum); });
    }
    std::int16_t OnHand(std::int32_t line) override {
        return Run([&](CVelmarikCtrl& c) { return c.OnHand(line); });
    }
    std::int16_t GetPhoneState(std::int32_t line) override {
        // Answers 2 instead of the usual 0 when the control cannot be reached. The explicit
        // argument also makes Run's Result an int, which is narrowed back on return.
        return Run([&](CVelmarikCtrl& c) { return c.GetPhoneState(line); }, 2);
    }
    std::int32_t Init() override {
        // Here the answer for an unreachable control is -1, so it differs from a result of 0.
        return Run([&](CVelmarikCtrl& c) { return c.Init(); }, -1);
    }
    std::int16_t Flash(std::int32_t line, std::int16_t nFlashTime) override {
        return Run([&](CVelmarikCtrl& c) { return c.Flash(line, nFlashTime); });
    }
    std::int16_t StopRecord(std::int32_t line) override {
        return Run([&](CVelmarikCtrl& c) { return c.StopRecord(line); });
    }
    std::int16_t OffHand(std::int32_t line) override {
        return Run([&](CVelmarikCtrl& c) { return c.OffHand(line); });
    }
    std::int16_t RingSet(std::int32_t line, std::int16_t nRing) override {
        return Run([&](CVelmarikCtrl& c) { return c.RingSet(line, nRing); });
    }
    std::int16_t SetVOIPIO(std::int32_t line, std::int16_t nStatus) override {
        return Run([&](CVelmarikCtrl& c) { return c.SetVOIPIO(line, nStatus); });
    }
    std::int16_t SetTalkRecIO(std::int32_t line, std::int16_t nStatus) override {
        return Run([&](CVelmarikCtrl& c) { return c.SetTalkRecIO(line, nStatus); });
    }
    std::int16_t SetLiuyanRecIO(std::int32_t line, std::int16_t nStatus) override {
        return Run([&](CVelmarikCtrl& c) { return c.SetLiuyanRecIO(line, nStatus); });
    }
    std::int16_t SetSerialNo(std::int32_t line, const std::string& number) override {
        return Run([&](CVelmarikCtrl& c) { return c.SetSerialNo(line, number); });
    }
    std::int16_t GetSerialNo(std::int32_t line, std::string& lpnumber) override {
        // The apartment thread fills a local, and the caller's string is replaced afterwards on
        // the caller's own thread. If the control cannot be reached, lpnumber becomes empty.
        std::string number;
        const std::int16_t nResult =
            Run([&](CVelmarikCtrl& c) { return c.GetSerialNo(line, number); });
        lpnumber = std::move(number);
        return nResult;
    }
    std::int16_t Mute(std::int32_t line, std::int16_t bOn) override {
        return Run([&](CVelmarikCtrl& c) { return c.Mute(line, bOn); });
    }
    std::int16_t Hold(std::int32_t line, std::int16_t bOn) override {
        return Run([&](CVelmarikCtrl& c) { return c.Hold(line, bOn); });
    }
    std::int16_t SetDialTone(std::int32_t line, std::int16_t bOn) override {
        return Run([&](CVelmarikCtrl& c) { return c.SetDialTone(line, bOn); });
    }
    std::int16_t SetAutoAnswer(std::int32_t line, std::int16_t bOn) override {
        return Run([&](CVelmarikCtrl& c) { return c.SetAutoAnswer(line, bOn); });
    }
    std::int16_t SetFlashTime(std::int32_t line, std::int16_t nFlashTime) override {
        return Run([&](CVelmarikCtrl& c) { return c.SetFlashTime(line, nFlashTime); });
    }
    std::int16_t SetOutcode(std::int32_t line, const std::string& outcode) override {
        return Run([&](CVelmarikCtrl& c) { return c.SetOutcode(line, outcode); });
    }
    std::int16_t StartRecordFile(std::int32_t line, const std::string& strFileName,
                                 std::int16_t nType) override {
        return Run([&](CVelmarikCtrl& c) { return c.StartRecordFile(line, strFileName, nType); });
    }
    std::int16_t ZhuanBo(std::int32_t line, std::int16_t nZhuanboTime) override {
        return Run([&](CVelmarikCtrl& c) { return c.ZhuanBo(line, nZhuanboTime); });
    }

    // Goes to the apartment directly, not through Call, so it does not have to wait its turn
    // behind the method it is meant to interrupt.
    void Interrupt() override { m_apartment.Interrupt(); }

    std::vector<VelmarikLineInfo> Lines() override {
        // The result has LINE_COUNT entries whatever happens, indexed by line. Free slots, and all
        // slots when the control cannot be reached, keep their default values.
        std::vector<VelmarikLineInfo> lines(LINE_COUNT);
        m_apartment.Call([&] {
            if (!m_pCtrl) {
                return;
            }
            const CHidDeviceManager& manager = m_pCtrl->HidManager();
            for (int line = 0; line < LINE_COUNT; ++line) {
                if (manager.IsSlotOccupied(line)) {
                    lines[line] = {manager.DevicePath(line), manager.InputReportLength(line),
                                   manager.OutputReportLength(line)};
                }
            }
        });
        return lines;
    }

    // Empty when the control cannot be reached. Like Lines, it bypasses Run and so does not count
    // towards IsCallRunning.
    std::string RecordDir() override {
        std::string dir;
        m_apartment.Call([&] {
            if (m_pCtrl) {
                dir = m_pCtrl->RecordDir();
            }
        });
        return dir;
    }

    bool IsRecording() override {
        return m_apartment.Call([&] { return m_pCtrl && m_pCtrl->IsRecording(); }).value_or(false);
    }

    // Null with hidraw adapters. The control keeps ownership, so the pointer must not be used
    // after the control is destroyed.
    ISimulatedAdapters* Simulation() override { return m_pSimulation.get(); }
    // Reads the atomic without entering the apartment, so it answers at once even while a method
    // occupies that thread.
    bool IsCallRunning() const override { return m_nCallsRunning.load() > 0; }

  private:
    // The method on the apartment thread; failed when the control is gone or the apartment
    // has stopped.
    template <typename F, typename Result = std::invoke_result_t<F&, CVelmarikCtrl&>>
    Result Run(F&& method, Result failed = 0) {
        // Two failures end in the same value: a control already reset is caught inside the lambda,
        // and a stopped apartment yields no result, which value_or replaces. Testing m_pCtrl on
        // the apartment thread, where it is also reset, avoids a race with the destructor.
        const auto result = m_apartment.Call([&]() -> Result {
            if (!m_pCtrl) {
                return failed;
            }
            // A guard object, so the count drops even if the method throws. If a handler called
            // during Dial calls GetPhoneState, the count goes 1, 2, 1, 0.
            struct CRunning {
                std::atomic<int>& nCount;
                explicit CRunning(std::atomic<int>& n) : nCount(n) { ++nCount; }
                ~CRunning() { --nCount; }
            } running(m_nCallsRunning);
            return method(*m_pCtrl);
        });
        return result.value_or(failed);
    }

    // Compares the host's address behind each wrapper, since the host does not know the wrapper.
    // Call it on the apartment thread.
    std::vector<std::unique_ptr<CTypedSink>>::iterator FindSink(IVelmarikEvents* pSink) {
        return std::find_if(m_sinks.begin(), m_sinks.end(),
                            [&](const auto& p) { return &p->Sink() == pSink; });
    }

    // The declaration order matters: members are destroyed from the bottom up, so the simulation
    // goes before the platform and clock it refers to, the site before its apartment, and the
    // clock last.
    std::unique_ptr<IClock> m_pClock;
    std::unique_ptr<IHidPlatform> m_pHidPlatform;
    std::unique_ptr<ISimulatedAdapters> m_pSimulation;
    std::unique_ptr<IRecorderPlatform> m_pRecorderPlatform;
    CApartment m_apartment;
    CApartmentSite m_site;
    std::unique_ptr<CVelmarikCtrl> m_pCtrl;            // apartment thread
    std::vector<std::unique_ptr<CTypedSink>> m_sinks;  // apartment thread
    // Not owned. Set during construction before the callbacks that use it are installed.
    INotifyTarget* m_pWindow = nullptr;
    std::unique_ptr<CUdevHotplugMonitor> m_pHotplug;
    // Methods under way on the apartment thread (nested from a handler included).
    std::atomic<int> m_nCallsRunning{0};
};

}  // namespace

// Returns after the constructor's apartment call has finished, so the control is ready for Advise
// and Init. A control is returned even if no window came up.
std::unique_ptr<CVelmarikControl> CVelmarikControl::Create(VelmarikOptions options) {
    return std::make_unique<CApartmentControl>(std::move(options));
}

}  // namespace velmarik
