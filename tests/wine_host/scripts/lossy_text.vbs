' Texts that the system code page (1252 here) cannot hold exactly: Chinese characters, and
' full-width letters and digits that best fit turns into their ASCII forms. A file name or a
' serial number is refused (its method returns its failure result and does nothing), since a
' stand-in would name another file or store other bytes; a number to dial and an outside-line
' code convert as the framework converts them, best fit and default character included, so that
' full-width digits dial. The same calls with texts the code page holds go through.
' Arguments: the control's ProgID, the bench's ProgID.
Option Explicit

Const ADAPTER = "\\?\hid#vid_1267&pid_5aa5#simulated#0"
Dim bench, ctl, chinese, fullWidthA, fullWidthDigits, fso, recordDir, events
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
fullWidthDigits = "１２３"
Set fso = CreateObject("Scripting.FileSystemObject")
recordDir = fso.BuildPath(fso.GetAbsolutePathName("."), "Record")

bench.ClearCommandLog
WScript.Echo "SetSerialNo(chinese)=" & ctl.SetSerialNo(0, chinese)
WScript.Echo "SetSerialNo(full-width a)=" & ctl.SetSerialNo(0, fullWidthA)
WScript.Echo "StartRecordFile(chinese)=" & ctl.StartRecordFile(0, chinese & ".wav", 0)
WScript.Echo "StartRecordFile(full-width a)=" & ctl.StartRecordFile(0, fullWidthA & ".wav", 0)
WScript.Echo "sent [" & bench.CommandLog & "]"
If fso.FolderExists(recordDir) Then
    WScript.Echo "files in Record: " & fso.GetFolder(recordDir).Files.Count
Else
    WScript.Echo "files in Record: 0"
End If

bench.ClearCommandLog
WScript.Echo "Dial(full-width 123)=" & ctl.Dial(0, fullWidthDigits)
WScript.Echo "sent [" & bench.CommandLog & "]"
bench.ClearCommandLog
WScript.Echo "SetOutcode(full-width 12)=" & ctl.SetOutcode(0, "１２")
WScript.Echo "sent [" & bench.CommandLog & "]"
' No best fit for a Chinese character: the code page's default character, which has no digit
' code, stands in for it.
bench.ClearCommandLog
WScript.Echo "SetOutcode(chinese)=" & ctl.SetOutcode(0, chinese)
WScript.Echo "sent [" & bench.CommandLog & "]"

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
