' Shows what the adapters report. On 64-bit Windows run it with the 32-bit script host:
'     %SystemRoot%\SysWOW64\cscript.exe phone.vbs
' The second argument of WScript.CreateObject is the prefix of the procedures that receive the
' control's events.
Option Explicit

Dim phone, serial
Set phone = WScript.CreateObject("VELMARIK.VelmarikCtrl.1", "Phone_")
If phone.Init() <> 0 Then WScript.Echo "no adapter yet; plug one in"
Do
    WScript.Sleep 1000  ' events arrive while the script sleeps
Loop

Sub Phone_OnDeviceDetect(bState, lAudioDeviceID)
    If bState = 1 Then
        If phone.GetSerialNo(lAudioDeviceID, serial) = 1 Then
            WScript.Echo "line " & lAudioDeviceID & ": adapter " & serial
        End If
    Else
        WScript.Echo "line " & lAudioDeviceID & ": adapter removed"
    End If
End Sub

Sub Phone_OnIncomingPhone(lAudioDeviceID, IncomingNum)
    WScript.Echo "line " & lAudioDeviceID & ": call from " & IncomingNum
End Sub

Sub Phone_OnPhoneStateChange(lAudioDeviceID, bState)
    If bState = 1 Then
        WScript.Echo "line " & lAudioDeviceID & ": off hook"
    Else
        WScript.Echo "line " & lAudioDeviceID & ": on hook"
    End If
End Sub

Sub Phone_OnPhoneKBDPress(lAudioDeviceID, Key, Position)
    WScript.Echo "line " & lAudioDeviceID & ": key " & Chr(Key)
End Sub
