// The test build's shared fake platform and the bench object that drives it.
#include "tests/wine_host/test_module/simulated_bench.h"

#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "protocol/command_report.h"
#include "server/win32/com_module.h"
#include "tests/wine_com/com_test_support.h"

namespace velmarik::test {

namespace {

// Lets a test script act on the one fake HID platform of the process and read back what was
// written to it. Calls reach CSimulatedBench::InvokeMember by DISPID, which checks the arguments,
// turns texts into paths, report bytes or serial bytes, and passes them to SharedFakePlatform.
// Controls get to the same fake through CSharedHidPlatform, a forwarder without state that each
// can own and destroy. What one bench object plugs in is therefore seen by every control and by
// any other bench object in the process.
enum : DISPID {
    DISPID_PLUG_ADAPTER = 1,
    DISPID_UNPLUG,
    DISPID_INJECT_REPORT,
    DISPID_SET_SERIAL_REPLY,
    DISPID_COMMAND_LOG,
    DISPID_CLEAR_COMMAND_LOG,
    DISPID_READER_THREADS,
    DISPID_ANSI_CODE_PAGE,
};

constexpr CNameDispatch::Member BENCH_MEMBERS[] = {
    {L"PlugAdapter", DISPID_PLUG_ADAPTER},     {L"Unplug", DISPID_UNPLUG},
    {L"InjectReport", DISPID_INJECT_REPORT},   {L"SetSerialReply", DISPID_SET_SERIAL_REPLY},
    {L"CommandLog", DISPID_COMMAND_LOG},       {L"ClearCommandLog", DISPID_CLEAR_COMMAND_LOG},
    {L"ReaderThreads", DISPID_READER_THREADS}, {L"AnsiCodePage", DISPID_ANSI_CODE_PAGE},
};

// Pairs of hexadecimal digits; anything else between them separates.
std::optional<std::vector<std::uint8_t>> ParseHex(const std::wstring& text) {
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a pair until the second arrives; -1 means that no digit is waiting.
    int nHigh = -1;
    for (wchar_t ch : text) {
        int nDigit = -1;
        if (ch >= L'0' && ch <= L'9') {
            nDigit = ch - L'0';
        } else if (ch >= L'a' && ch <= L'f') {
            nDigit = ch - L'a' + 10;
        } else if (ch >= L'A' && ch <= L'F') {
            nDigit = ch - L'A' + 10;
        }
        if (nDigit < 0) {
            // A separator may stand only between pairs. "00 02" gives two bytes and so does
            // "0002", but "0 2" fails here, and so does "0x02", since the x follows a single
            // digit.
            if (nHigh >= 0) {
                return std::nullopt;
            }
            continue;
        }
        if (nHigh < 0) {
            nHigh = nDigit;
        } else {
            // For "A1" this is 10 * 16 + 1 = 161.
            bytes.push_back(static_cast<std::uint8_t>(nHigh * 16 + nDigit));
            nHigh = -1;
        }
    }
    // A digit left over at the end makes the whole text invalid. A text without any digits is
    // valid and gives an empty report.
    if (nHigh >= 0) {
        return std::nullopt;
    }
    return bytes;
}

std::wstring FormatCommandLog() {
    const std::vector<FakeWrite> writes = SharedFakePlatform().Writes();
    std::wstring log;
    for (const FakeWrite& write : writes) {
        const std::vector<std::uint8_t>& bytes = write.bytes;
        // The command is looked for in the second byte, so the size is tested first; a write of a
        // single byte is kept. Skipping happens before the separator is added, so a heartbeat
        // between two reports leaves one bar between them, not two.
        if (bytes.size() > 1 && bytes[1] == PHONE_CMD_HEARTBEAT) {
            continue;
        }
        if (!log.empty()) {
            log += L'|';
        }
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            // Two digits and the terminator take three of the four characters.
            wchar_t szByte[4] = {};
            std::swprintf(szByte, 4, L"%02X", bytes[n]);
            if (n > 0) {
                log += L' ';
            }
            log += szByte;
        }
    }
    return log;
}

// Forwards to the shared fake. Any thread, as the fake is.
class CSharedHidPlatform final : public IHidPlatform {
  public:
    std::unique_ptr<IHidInterfaceList> ListInterfaces() override {
        return SharedFakePlatform().ListInterfaces();
    }
    std::unique_ptr<IHidAttributeHandle> OpenForAttributes(const std::string& strPath) override {
        return SharedFakePlatform().OpenForAttributes(strPath);
    }
    std::unique_ptr<IHidIoHandle> OpenForRead(const std::string& strPath) override {
        return SharedFakePlatform().OpenForRead(strPath);
    }
    std::unique_ptr<IHidIoHandle> OpenForWrite(const std::string& strPath) override {
        return SharedFakePlatform().OpenForWrite(strPath);
    }
    std::unique_ptr<IEvent> CreateEvent() override { return SharedFakePlatform().CreateEvent(); }
    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override {
        return SharedFakePlatform().WaitAny(events, timeout);
    }
    std::unique_ptr<IHidTransfer> CreateTransfer(IEvent& completion) override {
        return SharedFakePlatform().CreateTransfer(completion);
    }
    std::unique_ptr<IHidThread> StartThread(std::function<void()> body) override {
        return SharedFakePlatform().StartThread(std::move(body));
    }
};

}  // namespace

CFakeHidPlatform& SharedFakePlatform() {
    // Neither the platform nor its clock is ever deleted: release() gives up the clock's ownership
    // and the static is a bare pointer, so no destructor runs at process exit. The first call
    // creates both, and the language makes that initialization happen once even when threads race
    // for it.
    static CFakeHidPlatform* const pPlatform = new CFakeHidPlatform(*CreateSystemClock().release());
    return *pPlatform;
}

std::unique_ptr<IHidPlatform> CreateSharedHidPlatform() {
    // Each call returns a new forwarder. Destroying it leaves the shared fake as it is, with its
    // adapters still plugged in.
    return std::make_unique<CSharedHidPlatform>();
}

HRESULT CSimulatedBench::Create(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    auto* pBench = new (std::nothrow) CSimulatedBench;
    if (pBench == nullptr) {
        return E_OUTOFMEMORY;
    }
    // QueryInterface adds the caller's reference and Release drops the one from creation. If riid
    // isn't supported, that Release is the last one and destroys the bench, while the caller gets
    // the error.
    const HRESULT hr = pBench->QueryInterface(riid, ppv);
    pBench->Release();
    return hr;
}

CSimulatedBench::CSimulatedBench() : CNameDispatch(BENCH_MEMBERS) {
    // Paired with ModuleObjectDestroyed in the destructor, so each bench is counted in and out
    // exactly once.
    ModuleObjectCreated();
}

CSimulatedBench::~CSimulatedBench() {
    ModuleObjectDestroyed();
}

HRESULT CSimulatedBench::InvokeMember(DISPID dispid, WORD, const DISPPARAMS& params,
                                      VARIANT* pResult) {
    CFakeHidPlatform& fake = SharedFakePlatform();
    // Reads the first argument only when a case calls it, so that members without arguments, such
    // as CommandLog, don't fail for lack of a path.
    const auto path = [&params]() -> std::optional<std::string> {
        const std::optional<std::wstring> text = ArgText(params, 0);
        if (!text) {
            return std::nullopt;
        }
        return Narrow(*text);
    };
    switch (dispid) {
        case DISPID_PLUG_ADAPTER:
        case DISPID_UNPLUG: {
            const std::optional<std::string> strPath = path();
            if (!strPath) {
                return DISP_E_BADPARAMCOUNT;
            }
            if (dispid == DISPID_PLUG_ADAPTER) {
                fake.PlugAdapter(*strPath);
            } else {
                fake.Unplug(*strPath);
            }
            return S_OK;
        }
        case DISPID_INJECT_REPORT: {
            const std::optional<std::string> strPath = path();
            const std::optional<std::wstring> hex = ArgText(params, 1);
            if (!strPath || !hex) {
                return DISP_E_BADPARAMCOUNT;
            }
            std::optional<std::vector<std::uint8_t>> report = ParseHex(*hex);
            // Bad hexadecimal text is an error in the call and never reaches the fake. The Boolean
            // result below is kept for what the fake itself answers.
            if (!report) {
                return DISP_E_TYPEMISMATCH;
            }
            SetResultBool(pResult, fake.InjectReport(*strPath, std::move(*report)));
            return S_OK;
        }
        case DISPID_SET_SERIAL_REPLY: {
            const std::optional<std::string> strPath = path();
            const std::optional<std::wstring> text = ArgText(params, 1);
            if (!strPath || !text) {
                return DISP_E_BADPARAMCOUNT;
            }
            // The reply is always seven bytes: "ABC" becomes 41 42 43 followed by four zeros, and
            // anything after the seventh character is dropped. Each character gives its low eight
            // bits.
            std::array<std::uint8_t, 7> serial{};
            for (std::size_t i = 0; i < serial.size() && i < text->size(); ++i) {
                serial[i] = static_cast<std::uint8_t>((*text)[i]);
            }
            fake.SetSerialReply(*strPath, serial);
            return S_OK;
        }
        case DISPID_COMMAND_LOG:
            SetResultText(pResult, FormatCommandLog());
            return S_OK;
        // The writes belong to the process-wide fake and not to this object, so a test that wants
        // only its own reports in CommandLog clears them first.
        case DISPID_CLEAR_COMMAND_LOG:
            fake.ClearWrites();
            return S_OK;
        case DISPID_READER_THREADS:
            SetResultLong(pResult, fake.OpenHandles().nThreads);
            return S_OK;
        case DISPID_ANSI_CODE_PAGE:
            // The code page that the control converts the host's texts to.
            SetResultLong(pResult, static_cast<LONG>(::GetACP()));
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace velmarik::test
