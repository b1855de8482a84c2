// The Python module's native half: the control behind the C++ API, its calls carried out off the
// interpreter (the GIL released, Ctrl-C seen within a tenth of a second), and its events handed
// to Python on one dispatcher thread of our own that holds the GIL while it calls back.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "calls/pg_store.h"
#include "calls/sqlite_store.h"
#include "tools/core/event_table.h"
#include "tools/core/method_table.h"
#include "tools/core/reference.h"
#include "velmarik/velmarik.h"

namespace py = pybind11;

namespace velmarik::python {

namespace {

// One event as the control fired it: its name and its arguments, numbers or a text.
struct EventItem {
    const char* szName;
    std::vector<std::variant<std::int32_t, std::string>> args;
};

// Any thread: the control's thread pushes, the dispatcher pops.
class CEventQueue final : public IVelmarikEvents {
  public:
    void OnIncomingPhone(std::int32_t nLine, const std::string& strNumber) override {
        Push({"OnIncomingPhone", {nLine, strNumber}});
    }
    void OnPhoneKBDPress(std::int32_t nLine, std::int32_t nKey, std::int32_t nPosition) override {
        Push({"OnPhoneKBDPress", {nLine, nKey, nPosition}});
    }
    void OnDeviceDetect(std::int16_t bState, std::int32_t nLine) override {
        Push({"OnDeviceDetect", {bState, nLine}});
    }
    void OnPhoneStateChange(std::int32_t nLine, std::int16_t bState) override {
        Push({"OnPhoneStateChange", {nLine, bState}});
    }
    void OnPhoneRing(std::int32_t nLine, std::int16_t bState) override {
        Push({"OnPhoneRing", {nLine, bState}});
    }
    void OnStopLiuyan(std::int32_t nLine) override { Push({"OnStopLiuyan", {nLine}}); }
    void OnMuteKey(std::int32_t nLine, std::int16_t bStatus) override {
        Push({"OnMuteKey", {nLine, bStatus}});
    }
    void OnHoldKey(std::int32_t nLine, std::int16_t param) override {
        Push({"OnHoldKey", {nLine, param}});
    }

    // Events made up by a benchmark, through the same queue and dispatcher as the control's.
    void PushForBenchmark(std::int32_t nLine, int nCount) {
        for (int i = 0; i < nCount; ++i) {
            Push({"OnMuteKey", {nLine, static_cast<std::int32_t>(i & 0x7FFF)}});
        }
    }

    // Blocks until an event or the stop; false once stopped and empty.
    bool Pop(EventItem& item) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_bStopping || !m_items.empty(); });
        if (m_items.empty()) {
            return false;
        }
        item = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_bStopping = true;
            m_items.clear();
        }
        m_changed.notify_all();
    }
    bool Stopped() {
        std::lock_guard lock(m_mutex);
        return m_bStopping;
    }

  private:
    void Push(EventItem item) {
        {
            std::lock_guard lock(m_mutex);
            if (m_bStopping) {
                return;
            }
            m_items.push_back(std::move(item));
        }
        m_changed.notify_one();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<EventItem> m_items;
    bool m_bStopping = false;
};

// What the dispatcher thread works on, owned with it: a callback may close its control and let
// go of the last reference to it, so that the control goes while the dispatcher is still on its
// way out of that callback.
struct DispatchState {
    CEventQueue events;
    py::function fn;  // touched with the GIL held only
};

// A call carried out on a thread of its own, so that the caller can give up waiting (Ctrl-C)
// while the call goes on to its end on the control's thread.
struct PendingCall {
    std::mutex mutex;
    std::condition_variable done;
    bool bDone = false;
    tool::CallResult result;
};

class CPyControl {
  public:
    CPyControl(int nSimulate, const std::string& strAudioDevice) {
        VelmarikOptions options;
        if (nSimulate >= 0) {
            options.adapters = VelmarikOptions::Adapters::Simulated;
            options.nSimulatedAdapters = nSimulate;
        }
        options.strAudioDevice = strAudioDevice;
        options.messageBoxHook = [this](VelmarikMessageBox, const std::string& strText, bool) {
            std::lock_guard lock(m_boxMutex);
            m_boxes.push_back(strText);
        };
        py::gil_scoped_release release;
        m_pControl = std::shared_ptr<CVelmarikControl>(CVelmarikControl::Create(options));
        m_pControl->Advise(&m_pDispatch->events);
    }
    ~CPyControl() { Close(); }

    py::object Invoke(const std::string& strName, const py::tuple& args) {
        const std::shared_ptr<CVelmarikControl> pControl = m_pControl;
        if (!pControl) {
            throw std::runtime_error("the control is closed");
        }
        const tool::MethodInfo* pMethod = tool::FindMethod(strName);
        if (pMethod == nullptr || strName != pMethod->szName) {
            throw py::attribute_error("no method " + strName);
        }
        if (args.size() != pMethod->params.size()) {
            throw py::type_error(tool::Signature(*pMethod));
        }
        std::vector<tool::ArgValue> values;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const tool::Param& param = pMethod->params[i];
            const py::handle arg = args[i];
            if (param.eKind == tool::ParamKind::Text) {
                if (!py::isinstance<py::str>(arg)) {
                    throw py::type_error(std::string(pMethod->szName) + ": " + param.szName +
                                         " must be str");
                }
                // Back to the bytes a surrogate escape stands for, UTF-8 for the rest.
                const py::object encoded = py::reinterpret_steal<py::object>(
                    PyUnicode_AsEncodedString(arg.ptr(), "utf-8", "surrogateescape"));
                if (!encoded) {
                    throw py::error_already_set();
                }
                values.emplace_back(encoded.cast<std::string>());
                continue;
            }
            if (!py::isinstance<py::int_>(arg) || py::isinstance<py::bool_>(arg)) {
                throw py::type_error(std::string(pMethod->szName) + ": " + param.szName +
                                     " must be int");
            }
            const long long nValue = arg.cast<long long>();
            const long long nMin = param.eKind == tool::ParamKind::I2 ? -32768 : INT32_MIN;
            const long long nMax = param.eKind == tool::ParamKind::I2 ? 32767 : INT32_MAX;
            if (nValue < nMin || nValue > nMax) {
                throw py::value_error(std::string(pMethod->szName) + ": " + param.szName +
                                      " must be from " + std::to_string(nMin) + " to " +
                                      std::to_string(nMax));
            }
            values.emplace_back(static_cast<std::int32_t>(nValue));
        }
        m_nRunning.fetch_add(1);
        auto pCall = std::make_shared<PendingCall>();
        std::thread([pHeld = pControl, pMethod, values = std::move(values), pCall, this]() mutable {
            tool::CallResult result = pMethod->pInvoke(*pHeld, values);
            {
                std::lock_guard lock(pCall->mutex);
                pCall->result = std::move(result);
                pCall->bDone = true;
            }
            pCall->done.notify_all();
            // The control may be ours alone now (closed meanwhile): it ends here, before Close,
            // which waits for the count, returns.
            pHeld.reset();
            m_nRunning.fetch_sub(1);
        }).detach();
        {
            py::gil_scoped_release release;
            std::unique_lock lock(pCall->mutex);
            while (!pCall->done.wait_for(lock, std::chrono::milliseconds(100),
                                         [&] { return pCall->bDone; })) {
                lock.unlock();
                {
                    py::gil_scoped_acquire acquire;
                    if (PyErr_CheckSignals() != 0) {
                        throw py::error_already_set();
                    }
                }
                lock.lock();
            }
        }
        if (pMethod->params.size() == 1 && std::string(pMethod->szName) == "GetSerialNo") {
            // The adapter's bytes as they came: UTF-8 where they are, any other byte kept as a
            // surrogate escape, so that SetSerialNo(GetSerialNo()) stores the same bytes.
            const std::string strNumber = pCall->result.lpnumber.value_or("");
            return py::make_tuple(pCall->result.nResult,
                                  py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                                      strNumber.data(), static_cast<Py_ssize_t>(strNumber.size()),
                                      "surrogateescape")));
        }
        return py::int_(pCall->result.nResult);
    }

    // Calls fn(name, args) for every event, in the control's order, on one thread that holds the
    // GIL while it calls; fn must not raise (the Python side catches and logs).
    void StartEvents(py::function fn) {
        if (m_dispatcher.joinable()) {
            throw std::runtime_error("events already started");
        }
        m_pDispatch->fn = std::move(fn);
        m_dispatcher = std::thread([pState = m_pDispatch] { Dispatch(*pState); });
    }

    std::vector<std::string> TakeBoxes() {
        std::lock_guard lock(m_boxMutex);
        return std::exchange(m_boxes, {});
    }

    // Unadvises, ends the dispatcher and destroys the control (a call still running is
    // interrupted first, so that this returns within a second).
    void Close() {
        std::shared_ptr<CVelmarikControl> pControl = std::move(m_pControl);
        if (!pControl) {
            return;
        }
        const bool bGil = PyGILState_Check() != 0;
        std::unique_ptr<py::gil_scoped_release> pRelease;
        if (bGil) {
            pRelease = std::make_unique<py::gil_scoped_release>();
        }
        // First the call still running: Unadvise waits for the control's thread.
        if (m_nRunning.load() > 0) {
            pControl->Interrupt();
        }
        pControl->Unadvise(&m_pDispatch->events);
        m_pDispatch->events.Stop();
        if (m_dispatcher.joinable()) {
            if (m_dispatcher.get_id() == std::this_thread::get_id()) {
                m_dispatcher.detach();  // closed from one of its own callbacks
            } else {
                m_dispatcher.join();
            }
        }
        pControl.reset();
        while (m_nRunning.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pRelease.reset();
        if (bGil) {
            m_pDispatch->fn = py::function();
        } else {
            py::gil_scoped_acquire acquire;
            m_pDispatch->fn = py::function();
        }
    }

    bool Closed() const { return !m_pControl; }

    void InjectForBenchmark(int nCount) { m_pDispatch->events.PushForBenchmark(0, nCount); }

    // A call on the simulation with the GIL released: the control is held, and counted so that
    // Close waits for it, until the call is over; a close on another thread meanwhile leaves it
    // whole.
    template <typename Call>
    auto WithSimulation(Call call) {
        std::shared_ptr<CVelmarikControl> pControl = m_pControl;
        ISimulatedAdapters& simulation = Simulation();
        m_nRunning.fetch_add(1);
        py::gil_scoped_release release;
        struct Done {
            CPyControl& self;
            std::shared_ptr<CVelmarikControl>& pControl;
            ~Done() {
                pControl.reset();
                self.m_nRunning.fetch_sub(1);
            }
        } done{*this, pControl};
        return call(simulation);
    }

    ISimulatedAdapters& Simulation() {
        if (!m_pControl) {
            throw std::runtime_error("the control is closed");
        }
        ISimulatedAdapters* pSimulation = m_pControl->Simulation();
        if (pSimulation == nullptr) {
            throw std::runtime_error("the control runs on real adapters: Control(simulate=N)");
        }
        return *pSimulation;
    }

  private:
    // Touches the state only: the control may be gone once a callback returns.
    static void Dispatch(DispatchState& state) {
        EventItem item;
        while (state.events.Pop(item)) {
            if (Py_IsInitialized() == 0 || _Py_IsFinalizing() != 0) {
                return;
            }
            py::gil_scoped_acquire acquire;
            {
                py::tuple args(item.args.size());
                for (std::size_t i = 0; i < item.args.size(); ++i) {
                    if (const auto* pNumber = std::get_if<std::int32_t>(&item.args[i])) {
                        args[i] = py::int_(*pNumber);
                    } else {
                        const std::string& strText = std::get<std::string>(item.args[i]);
                        args[i] = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                            strText.data(), static_cast<Py_ssize_t>(strText.size()), "replace"));
                    }
                }
                // Held while it runs: a callback that closes the control clears state.fn.
                const py::function fn = state.fn;
                if (!fn) {
                    return;
                }
                try {
                    fn(item.szName, args);
                } catch (py::error_already_set& error) {
                    error.discard_as_unraisable("velmarik event dispatch");
                }
            }
            if (state.events.Stopped()) {
                // Closed meanwhile (from this callback, perhaps, with no one left to join this
                // thread): let go of the callback while the GIL is still held.
                state.fn = py::function();
                return;
            }
        }
    }

    std::shared_ptr<CVelmarikControl> m_pControl;
    std::shared_ptr<DispatchState> m_pDispatch = std::make_shared<DispatchState>();
    std::thread m_dispatcher;
    std::atomic<int> m_nRunning{0};
    std::mutex m_boxMutex;
    std::vector<std::string> m_boxes;
};

}  // namespace

}  // namespace velmarik::python

using velmarik::ISimulatedAdapters;
using velmarik::python::CPyControl;
namespace tool = velmarik::tool;

PYBIND11_MODULE(_velmarik, module) {
    module.doc() = "The native half of the velmarik package; use velmarik.Control.";
    module.attr("__version__") = VELMARIK_VERSION;

    py::class_<CPyControl>(module, "ControlCore")
        .def(py::init<int, std::string>(), py::arg("simulate"), py::arg("audio_device"))
        .def("invoke", &CPyControl::Invoke)
        .def("start_events", &CPyControl::StartEvents)
        .def("take_boxes", &CPyControl::TakeBoxes)
        .def("_inject_for_benchmark", &CPyControl::InjectForBenchmark,
             py::call_guard<py::gil_scoped_release>())
        .def("close", &CPyControl::Close)
        .def_property_readonly("closed", &CPyControl::Closed)
        .def("sim_plug",
             [](CPyControl& c, const std::string& p) {
                 c.WithSimulation([&](ISimulatedAdapters& s) { s.Plug(p); });
             })
        .def("sim_plug_next",
             [](CPyControl& c) {
                 return c.WithSimulation([&](ISimulatedAdapters& s) { return s.PlugNext(); });
             })
        .def("sim_unplug",
             [](CPyControl& c, const std::string& p) {
                 c.WithSimulation([&](ISimulatedAdapters& s) { s.Unplug(p); });
             })
        .def("sim_plugged", [](CPyControl& c) { return c.Simulation().Plugged(); })
        .def("sim_ring",
             [](CPyControl& c, const std::string& p, int n) {
                 return c.WithSimulation([&](ISimulatedAdapters& s) { return s.Ring(p, n); });
             })
        .def("sim_caller_id",
             [](CPyControl& c, const std::string& p, const std::string& n) {
                 return c.WithSimulation(
                     [&](ISimulatedAdapters& s) { return s.SendCallerId(p, n); });
             })
        .def("sim_press_key",
             [](CPyControl& c, const std::string& p, int k) {
                 return c.WithSimulation([&](ISimulatedAdapters& s) { return s.PressKey(p, k); });
             })
        .def("sim_set_handset",
             [](CPyControl& c, const std::string& p, bool b) {
                 return c.WithSimulation([&](ISimulatedAdapters& s) { return s.SetHandset(p, b); });
             })
        .def("sim_press_mute_key",
             [](CPyControl& c, const std::string& p, int n) {
                 return c.WithSimulation(
                     [&](ISimulatedAdapters& s) { return s.PressMuteKey(p, n); });
             })
        .def("sim_press_stop_liuyan",
             [](CPyControl& c, const std::string& p, int n) {
                 return c.WithSimulation(
                     [&](ISimulatedAdapters& s) { return s.PressStopLiuyan(p, n); });
             })
        .def("sim_send_report",
             [](CPyControl& c, const std::string& p, const py::bytes& b) {
                 const std::string strBytes = b;
                 return c.WithSimulation([&](ISimulatedAdapters& s) {
                     return s.SendReport(
                         p, std::vector<std::uint8_t>(strBytes.begin(), strBytes.end()));
                 });
             })
        .def("sim_set_serial_no",
             [](CPyControl& c, const std::string& p, const std::string& s) {
                 c.WithSimulation([&](ISimulatedAdapters& sim) { sim.SetSerialNo(p, s); });
             })
        .def("sim_written", [](CPyControl& c, const std::string& p) {
            std::vector<py::bytes> reports;
            for (const auto& report : c.Simulation().Written(p)) {
                reports.emplace_back(std::string(report.begin(), report.end()));
            }
            return reports;
        });

    // The reference that velmarik help NAME prints, for help() of the methods and events.
    module.def("reference", [](const std::string& strName) -> std::string {
        if (const tool::MethodInfo* pMethod = tool::FindMethod(strName)) {
            return tool::MethodHelp(*pMethod);
        }
        if (const tool::EventInfo* pEvent = tool::FindEvent(strName)) {
            return tool::EventHelp(*pEvent);
        }
        return {};
    });

    // The calls a store keeps (the node's SQLite file, or a site's PostgreSQL), as dicts with the
    // record's column names, oldest first; the GIL released while the store answers.
    module.def("_query_calls", [](const std::string& strStore, const std::string& strUsername,
                                  const std::string& strPassword, std::int64_t nSince,
                                  std::int64_t nUntil, int nLine, const std::string& strNumber,
                                  bool bMissed, const std::string& strDirection,
                                  std::size_t nLimit) {
        std::vector<velmarik::calls::CallRecord> records;
        std::string strError;
        {
            py::gil_scoped_release release;
            std::unique_ptr<velmarik::calls::ICallStore> pStore;
            const bool bServer =
                strStore.starts_with("postgresql://") || strStore.starts_with("postgres://");
            if (bServer) {
                pStore = velmarik::calls::CPgCallStore::Make(
                    strStore, velmarik::calls::PgCredentials{strUsername, strPassword}, strError);
            } else {
                pStore = velmarik::calls::CSqliteCallStore::Open(
                    strStore.empty() ? velmarik::calls::DefaultCallLogPath() : strStore,
                    velmarik::calls::CSqliteCallStore::Mode::ReadOnly, strError);
            }
            if (pStore) {
                velmarik::calls::CallFilter filter;
                filter.nSince = nSince;
                filter.nUntil = nUntil;
                if (nLine >= 0) {
                    filter.line = nLine;
                }
                filter.strNumber = strNumber;
                filter.bMissed = bMissed;
                filter.strDirection = strDirection;
                filter.nLimit = nLimit;
                if (!pStore->Query(filter, records)) {
                    strError = pStore->LastError();
                }
            }
        }
        if (!strError.empty()) {
            throw std::runtime_error(strError);
        }
        py::list calls;
        for (const velmarik::calls::CallRecord& r : records) {
            py::dict call;
            call["uniqueid"] = r.uniqueid;
            call["node"] = r.node;
            call["line"] = r.line;
            call["serial"] = r.serial;
            call["direction"] = r.direction;
            call["src"] = r.src;
            call["dst"] = r.dst;
            call["clid"] = r.clid;
            call["caller_name"] = r.caller_name;
            call["name_source"] = r.name_source;
            call["start"] = r.start;
            call["answer"] = r.answer;
            call["end"] = r.end;
            call["rings"] = r.rings;
            call["duration"] = r.duration;
            call["billsec"] = r.billsec;
            call["heldsec"] = r.heldsec;
            call["disposition"] = r.disposition;
            call["recordingfile"] = r.recordingfile;
            call["recording_seconds"] = r.recording_seconds;
            call["recording_bytes"] = r.recording_bytes;
            call["recording_sha256"] = r.recording_sha256;
            calls.append(call);
        }
        return calls;
    });

    // The method table, for the Python side to check its methods against and to give help().
    module.def("methods", [] {
        py::list methods;
        for (const tool::MethodInfo& method : tool::Methods()) {
            py::list params;
            for (const tool::Param& param : method.params) {
                params.append(py::make_tuple(param.szName,
                                             param.eKind == tool::ParamKind::Text ? "str" : "int"));
            }
            methods.append(py::make_tuple(method.szName, params, tool::Signature(method)));
        }
        return methods;
    });
}
