' Texts that the system code page (1252 here) cannot hold exactly: Chinese characters, and a
' full-width letter that best fit would turn into "a". Every method that would send such a text
' to the adapter or create a file by it returns its failure result and does nothing; the same
' calls with texts the code page holds go through.
' Arguments: the control's ProgID, the bench's ProgID.
Option Explicit

Const ADAPTER = "\\?\hid#vid_1267&pid_5aa5#simulated#0"
Dim bench, ctl, chinese, fullWidthA, fso, recordDir, events
events = 0

Set bench = CreateObject(WScript.Arguments(1))
WScript.Echo "AnsiCodePage=" & bench.AnsiCodePage
bench.PlugAdapter ADAPTER
Set ctl = WScript.CreateObject(WScript.Arguments(0), "Phone_")
WScript.Echo "Init=" & ctl.Init()
Do While events < 1
    WScript.Sleep 20
Loop

chinese = "一二三"
fullWidthA = "ａ"
bench.ClearCommandLog
WScript.Echo "SetSerialNo(chinese)=" & ctl.SetSerialNo(0, chinese)
WScript.Echo "SetSerialNo(full-width a)=" & ctl.SetSerialNo(0, fullWidthA)
WScript.Echo "Dial(chinese)=" & ctl.Dial(0, "1" & chinese)
WScript.Echo "SetOutcode(chinese)=" & ctl.SetOutcode(0, chinese)
WScript.Echo "StartRecordFile(chinese)=" & ctl.StartRecordFile(0, chinese & ".wav", 0)
WScript.Echo "sent [" & bench.CommandLog & "]"
Set fso = CreateObject("Scripting.FileSystemObject")
recordDir = fso.BuildPath(fso.GetAbsolutePathName("."), "Record")
If fso.FolderExists(recordDir) Then
    WScript.Echo "files in Record: " & fso.GetFolder(recordDir).Files.Count
Else
    WScript.Echo "files in Record: 0"
End If

' What the code page holds goes through: e-acute is a character of 1252.
bench.ClearCommandLog
WScript.Echo "SetSerialNo(e-acute)=" & ctl.SetSerialNo(0, "ABé")
WScript.Echo "sent [" & bench.CommandLog & "]"
Set ctl = Nothing
bench.Unplug ADAPTER

Sub Phone_OnDeviceDetect(bState, lAudioDeviceID)
    events = events + 1
    WScript.Echo "OnDeviceDetect(" & bState & ", " & lAudioDeviceID & ")"
End Sub
