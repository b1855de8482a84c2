// The script host's time-out: a script that never ends is ended, with exit code 124.
WScript.Echo("sleeping");
WScript.Sleep(600000);
WScript.Echo("woke up");
