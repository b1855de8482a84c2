#!/usr/bin/env python3
"""Click-to-dial in asyncio: dials a number on a line, waits for the line's events, hangs up.

    python3 click_to_dial.py 0 5551234             # line 0 of the adapters plugged in
    python3 click_to_dial.py --simulate 0 5551234  # a simulated adapter

The Dial runs in the loop's executor (it pauses over a second per 14 digits); the events come
through ``async for`` meanwhile.
"""

import argparse
import asyncio

import velmarik


async def click_to_dial(control: velmarik.Control, line: int, number: str) -> None:
    async def watch() -> None:
        async for event in control.events():
            if getattr(event, "lAudioDeviceID", None) == line:
                print("event", event, flush=True)
                if event.name == "OnPhoneStateChange" and event.bState == 0:
                    return

    watcher = asyncio.create_task(watch())
    await asyncio.sleep(0)
    loop = asyncio.get_running_loop()
    result = await loop.run_in_executor(None, control.Dial, line, number)
    print(f"Dial({line}, {number!r}) = {result}", flush=True)
    await loop.run_in_executor(None, control.OnHand, line)
    await asyncio.wait_for(watcher, 10)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--simulate", action="store_true")
    parser.add_argument("line", type=int)
    parser.add_argument("number")
    args = parser.parse_args()
    with velmarik.Control(simulate=1 if args.simulate else None) as control:
        control.Init()
        asyncio.run(click_to_dial(control, args.line, args.number))


if __name__ == "__main__":
    main()
