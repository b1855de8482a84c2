// The control's test build under JScript: created with an event prefix, Init, and a simulated
// adapter's arrival, line status, caller number and key reaching the script's functions with
// their arguments as numbers and strings; then calls with literals.
// Arguments: the control's ProgID, the bench's ProgID.
var ADAPTER = "\\\\?\\hid#vid_1267&pid_5aa5#simulated#0";
var events = 0;

var bench = new ActiveXObject(WScript.Arguments(1));
bench.PlugAdapter(ADAPTER);
var ctl = WScript.CreateObject(WScript.Arguments(0), "Phone_");
WScript.Echo("Init=" + ctl.Init());
waitForEvents(1);
report("00 02 01 00 00 00 00 00 00", 2);
report("00 03 FF FF 01 39 FF 2F FF", 3);
report("00 01 0D 00 00 00 00 00 00", 4);
WScript.Echo("GetPhoneState=" + ctl.GetPhoneState(0));
WScript.Echo("Flash=" + ctl.Flash(0, 300));
WScript.Echo("SetOutcode=" + ctl.SetOutcode(0, "123"));
WScript.Echo("Hold=" + ctl.Hold(0, 1));
WScript.Echo("GetPhoneState(8)=" + ctl.GetPhoneState(8));
bench.ClearCommandLog();
WScript.Echo("Dial=" + ctl.Dial(0, "5"));
WScript.Echo("sent " + bench.CommandLog());
// A connected object lives as long as its connection; let go of both, the control and its
// reader go.
WScript.DisconnectObject(ctl);
ctl = null;
CollectGarbage();
WScript.Echo("ReaderThreads=" + bench.ReaderThreads());

function report(bytes, n) {
    if (!bench.InjectReport(ADAPTER, bytes)) {
        WScript.Echo("no adapter for " + bytes);
        WScript.Quit(1);
    }
    waitForEvents(n);
}

// Bounded: a control that fires nothing ends the script instead of hanging it.
function waitForEvents(n) {
    for (var naps = 0; events < n && naps < 1000; ++naps) {
        WScript.Sleep(20);
    }
    if (events < n) {
        WScript.Echo("only " + events + " of " + n + " events arrived");
        WScript.Quit(1);
    }
}

function note(text) {
    ++events;
    WScript.Echo(text);
}

function describe(value) {
    return typeof value + " " + value;
}

function Phone_OnDeviceDetect(bState, lAudioDeviceID) {
    note("OnDeviceDetect(" + describe(bState) + ", " + describe(lAudioDeviceID) + ")");
}
function Phone_OnPhoneStateChange(lAudioDeviceID, bState) {
    note("OnPhoneStateChange(" + describe(lAudioDeviceID) + ", " + describe(bState) + ")");
}
function Phone_OnIncomingPhone(lAudioDeviceID, IncomingNum) {
    note("OnIncomingPhone(" + describe(lAudioDeviceID) + ", " + describe(IncomingNum) + ")");
}
function Phone_OnPhoneKBDPress(lAudioDeviceID, Key, Position) {
    note("OnPhoneKBDPress(" + describe(lAudioDeviceID) + ", " + describe(Key) + ", " +
         describe(Position) + ")");
}
