#!/usr/bin/env python3
"""Prints a pop-up line for every incoming call: the caller's number as soon as it arrives.

    python3 popup.py               # the adapters plugged in
    python3 popup.py --simulate    # a simulated adapter that rings twice with a number
"""

import argparse
import threading

import velmarik


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--simulate", action="store_true")
    args = parser.parse_args()
    done = threading.Event()
    with velmarik.Control(simulate=1 if args.simulate else None) as control:
        control.on("OnPhoneRing",
                   lambda e: e.bState and print(f"line {e.lAudioDeviceID}: ringing", flush=True))
        control.on("OnIncomingPhone",
                   lambda e: print(f"line {e.lAudioDeviceID}: call from {e.IncomingNum or 'unknown'}",
                                   flush=True))
        if control.Init() != 0 and not args.simulate:
            print("no adapter found")
            return
        if args.simulate:
            control.on("OnIncomingPhone", lambda e: done.set())
            control.simulation.caller_id("/sim/hidraw0", "4940123456")
            control.simulation.ring("/sim/hidraw0", 2)
            done.wait(10)
            return
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
