// Velmarik.ocx under JScript: created with an event prefix, Init with no adapter, calls with
// literals; no event may arrive. Arguments: the control's ProgID.
var ctl = WScript.CreateObject(WScript.Arguments(0), "Phone_");
var result = ctl.Init();
WScript.Echo("Init=" + result + " " + typeof result);
WScript.Sleep(2500);
WScript.Echo("GetPhoneState=" + ctl.GetPhoneState(0));
WScript.Echo("Dial=" + ctl.Dial(0, "123"));
WScript.Echo("SetOutcode=" + ctl.SetOutcode(0, "1234"));
ctl = null;
CollectGarbage();
WScript.Echo("released");

function Phone_OnDeviceDetect(bState, lAudioDeviceID) {
    WScript.Echo("event OnDeviceDetect(" + bState + ", " + lAudioDeviceID + ")");
}
function Phone_OnPhoneStateChange(lAudioDeviceID, bState) {
    WScript.Echo("event OnPhoneStateChange(" + lAudioDeviceID + ", " + bState + ")");
}
