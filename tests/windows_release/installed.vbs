' The installed control under Wine's own script host: created by its ProgID alone, as the
' package registered it, and asked to start with no adapter plugged in. The exit code 7 says the
' script ran to its end.
Option Explicit

Dim ctl, result
Set ctl = CreateObject("VELMARIK.VelmarikCtrl.1")
result = ctl.Init()
WScript.Echo "Init=" & result & " " & TypeName(result)
result = ctl.GetPhoneState(0)
WScript.Echo "GetPhoneState=" & result & " " & TypeName(result)
Set ctl = Nothing
WScript.Quit 7
