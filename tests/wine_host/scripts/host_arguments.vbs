' The script host itself: its command line reaches the script as WScript.Arguments, and Quit
' ends the script at once with its exit code, from an event procedure's depth as well.
Option Explicit

Dim i
WScript.Echo "Count=" & WScript.Arguments.Count
For i = 0 To WScript.Arguments.Count - 1
    WScript.Echo "[" & WScript.Arguments(i) & "]"
Next
WScript.Echo "Item(1)=" & WScript.Arguments.Item(1)
QuitFromDepth
WScript.Echo "after Quit"

Sub QuitFromDepth()
    WScript.Quit 5
    WScript.Echo "after Quit in a procedure"
End Sub
