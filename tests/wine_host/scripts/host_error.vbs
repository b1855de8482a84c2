' The script host's report of a script error: the line and the engine's description, exit code 1.
Option Explicit

WScript.Echo "before"
WScript.NoSuchMember
WScript.Echo "after"
