' A script host's view of the control: created by its ProgID, called with literals and with a
' ByRef variable. Prints one line per call; the exit code 7 says the script ran to its end.
Option Explicit

Dim ctl, serial, result
Set ctl = CreateObject("VELMARIK.VelmarikCtrl.1")

WScript.Echo "Init=" & ctl.Init() & " " & TypeName(ctl.Init())
WScript.Echo "GetPhoneState=" & ctl.GetPhoneState(0) & " " & TypeName(ctl.GetPhoneState(0))
WScript.Echo "Dial=" & ctl.Dial(0, "1")
serial = "old"
result = ctl.GetSerialNo(0, serial)
WScript.Echo "GetSerialNo=" & result & " [" & serial & "] " & TypeName(serial)
WScript.Echo "SetOutcode=" & ctl.SetOutcode(0, "1234")
WScript.Echo "getphonestate=" & ctl.getphonestate(3)
ctl.AboutBox

Set ctl = Nothing
WScript.Quit 7
