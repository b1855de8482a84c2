' The control's test build under a script host: a simulated adapter is plugged in, the script
' creates the control by its ProgID with an event prefix, calls Init and sleeps, and the
' adapter's arrival, status bytes, caller number and keys arrive as the control's events, with
' their automation types, in order. Then line methods against the adapter, a second connection
' through ConnectObject, and the adapter's removal.
' Arguments: the control's ProgID, the bench's ProgID.
Option Explicit

Const ADAPTER = "\\?\hid#vid_1267&pid_5aa5#simulated#0"
Dim bench, ctl, events, result, serial
events = 0

Set bench = CreateObject(WScript.Arguments(1))
bench.PlugAdapter ADAPTER
Set ctl = WScript.CreateObject(WScript.Arguments(0), "Phone_")
result = ctl.Init()
WScript.Echo "Init=" & result & " " & TypeName(result)
WaitForEvents 1
WScript.Echo "GetPhoneState=" & ctl.GetPhoneState(0)

' Off hook and ringing in one status byte, then on hook with the ring over.
Report "00 02 11 00 00 00 00 00 00", 3
Report "00 02 00 00 00 00 00 00 00", 5
Report "00 03 12 34 5A BC DE F0 FF", 6
' Key code 11 with bits 4 to 7 set is "*" (42).
Report "00 01 3B 00 00 00 00 00 00", 7
Report "00 05 C8 00 00 00 00 00 00", 8
Report "00 04 07 00 00 00 00 00 00", 9
' Off hook, held, off hook again.
Report "00 02 01 00 00 00 00 00 00", 10
Report "00 02 08 00 00 00 00 00 00", 11
Report "00 02 01 00 00 00 00 00 00", 12
WScript.Echo "GetPhoneState=" & ctl.GetPhoneState(0)

bench.ClearCommandLog
WScript.Echo "OnHand=" & ctl.OnHand(0)
Report "00 02 00 00 00 00 00 00 00", 13
bench.ClearCommandLog
WScript.Echo "Dial=" & ctl.Dial(0, "123")
WScript.Echo "sent " & bench.CommandLog
bench.SetSerialReply ADAPTER, "A1B2"
serial = "old"
result = ctl.GetSerialNo(0, serial)
WScript.Echo "GetSerialNo=" & result & " [" & serial & "] " & TypeName(serial)

' A second connection hears every event after the first.
WScript.ConnectObject ctl, "Second_"
Report "00 02 01 00 00 00 00 00 00", 15
bench.Unplug ADAPTER
' Gone at the next discovery pass, which the timer runs every second tick.
WaitForEvents 16
WScript.Echo "GetPhoneState=" & ctl.GetPhoneState(0)

' Disconnected, the script hears nothing more: the adapter comes back (the line still off hook,
' as the removal left it) without an event.
WScript.DisconnectObject ctl
bench.PlugAdapter ADAPTER
WaitForState 1
WScript.Echo "GetPhoneState=" & ctl.GetPhoneState(0) & " after " & events & " events"
Set ctl = Nothing
WScript.Echo "ReaderThreads=" & bench.ReaderThreads
WScript.Quit 7

' The adapter sends a report; the script sleeps until the count of events has reached n.
Sub Report(bytes, n)
    If Not bench.InjectReport(ADAPTER, bytes) Then
        WScript.Echo "no adapter for " & bytes
        WScript.Quit 1
    End If
    WaitForEvents n
End Sub

' Bounded: a control that fires nothing ends the script instead of hanging it.
Sub WaitForEvents(n)
    Dim naps
    naps = 0
    Do While events < n And naps < 1000
        WScript.Sleep 20
        naps = naps + 1
    Loop
    If events < n Then
        WScript.Echo "only " & events & " of " & n & " events arrived"
        WScript.Quit 1
    End If
End Sub

Sub WaitForState(state)
    Dim naps
    naps = 0
    Do While ctl.GetPhoneState(0) <> state And naps < 1000
        WScript.Sleep 20
        naps = naps + 1
    Loop
End Sub

Function Describe(value)
    Describe = TypeName(value) & " " & value
End Function

Sub Note(text)
    events = events + 1
    WScript.Echo text
End Sub

Sub Phone_OnIncomingPhone(lAudioDeviceID, IncomingNum)
    Note "OnIncomingPhone(" & Describe(lAudioDeviceID) & ", " & Describe(IncomingNum) & ")"
End Sub
Sub Phone_OnPhoneKBDPress(lAudioDeviceID, Key, Position)
    Note "OnPhoneKBDPress(" & Describe(lAudioDeviceID) & ", " & Describe(Key) & ", " & Describe(Position) & ")"
End Sub
Sub Phone_OnDeviceDetect(bState, lAudioDeviceID)
    Note "OnDeviceDetect(" & Describe(bState) & ", " & Describe(lAudioDeviceID) & ")"
End Sub
Sub Phone_OnPhoneStateChange(lAudioDeviceID, bState)
    Note "OnPhoneStateChange(" & Describe(lAudioDeviceID) & ", " & Describe(bState) & ")"
End Sub
Sub Phone_OnPhoneRing(lAudioDeviceID, bState)
    Note "OnPhoneRing(" & Describe(lAudioDeviceID) & ", " & Describe(bState) & ")"
End Sub
Sub Phone_OnStopLiuyan(lAudioDeviceID)
    Note "OnStopLiuyan(" & Describe(lAudioDeviceID) & ")"
End Sub
Sub Phone_OnMuteKey(lAudioDeviceID, bStatus)
    Note "OnMuteKey(" & Describe(lAudioDeviceID) & ", " & Describe(bStatus) & ")"
End Sub
Sub Phone_OnHoldKey(lAudioDeviceID, param)
    Note "OnHoldKey(" & Describe(lAudioDeviceID) & ", " & Describe(param) & ")"
End Sub

Sub Second_OnPhoneStateChange(lAudioDeviceID, bState)
    Note "Second: OnPhoneStateChange(" & Describe(lAudioDeviceID) & ", " & Describe(bState) & ")"
End Sub
