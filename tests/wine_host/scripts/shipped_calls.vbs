' Velmarik.ocx under a script host, as a page or a script would use it: created by its ProgID
' with an event prefix, Init with no adapter plugged in, a wait through the control's discovery
' passes, and calls with literals and a ByRef variable. No event may arrive.
' Arguments: the control's ProgID.
Option Explicit

Dim ctl, serial, result
Set ctl = WScript.CreateObject(WScript.Arguments(0), "Phone_")
result = ctl.Init()
WScript.Echo "Init=" & result & " " & TypeName(result)
' The timer rescans every second tick; a removal would fire here if anything were present.
WScript.Sleep 2500
result = ctl.GetPhoneState(0)
WScript.Echo "GetPhoneState=" & result & " " & TypeName(result)
WScript.Echo "Dial=" & ctl.Dial(0, "123")
serial = "old"
result = ctl.GetSerialNo(0, serial)
WScript.Echo "GetSerialNo=" & result & " [" & serial & "] " & TypeName(serial)
' Without a display the box cannot open and the call returns at once.
ctl.AboutBox
Set ctl = Nothing
WScript.Echo "released"

Function Describe(value)
    Describe = TypeName(value) & " " & value
End Function

Sub Phone_OnIncomingPhone(lAudioDeviceID, IncomingNum)
    WScript.Echo "event OnIncomingPhone(" & Describe(lAudioDeviceID) & ", " & Describe(IncomingNum) & ")"
End Sub
Sub Phone_OnPhoneKBDPress(lAudioDeviceID, Key, Position)
    WScript.Echo "event OnPhoneKBDPress(" & Describe(lAudioDeviceID) & ", " & Describe(Key) & ", " & Describe(Position) & ")"
End Sub
Sub Phone_OnDeviceDetect(bState, lAudioDeviceID)
    WScript.Echo "event OnDeviceDetect(" & Describe(bState) & ", " & Describe(lAudioDeviceID) & ")"
End Sub
Sub Phone_OnPhoneStateChange(lAudioDeviceID, bState)
    WScript.Echo "event OnPhoneStateChange(" & Describe(lAudioDeviceID) & ", " & Describe(bState) & ")"
End Sub
Sub Phone_OnPhoneRing(lAudioDeviceID, bState)
    WScript.Echo "event OnPhoneRing(" & Describe(lAudioDeviceID) & ", " & Describe(bState) & ")"
End Sub
Sub Phone_OnStopLiuyan(lAudioDeviceID)
    WScript.Echo "event OnStopLiuyan(" & Describe(lAudioDeviceID) & ")"
End Sub
Sub Phone_OnMuteKey(lAudioDeviceID, bStatus)
    WScript.Echo "event OnMuteKey(" & Describe(lAudioDeviceID) & ", " & Describe(bStatus) & ")"
End Sub
Sub Phone_OnHoldKey(lAudioDeviceID, param)
    WScript.Echo "event OnHoldKey(" & Describe(lAudioDeviceID) & ", " & Describe(param) & ")"
End Sub
