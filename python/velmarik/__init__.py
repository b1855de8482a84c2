"""Velmarik: USB telephone adapters (vendor 0x1267, product 0x5AA5) from Python.

    import velmarik

    with velmarik.Control(simulate=1) as control:      # or Control() for the adapters plugged in
        control.on("OnIncomingPhone", lambda event: print("call from", event.IncomingNum))
        control.Init()
        control.Dial(0, "123")

The methods are the control's automation methods with their names and results (snake-case
aliases beside them: control.dial(0, "123")). Every call that can block releases the GIL and
answers Ctrl-C within a tenth of a second. Events come on one thread of the module's own, in the
control's order, to callbacks (control.on) and to ``async for event in control.events()``.
"""

from __future__ import annotations

import asyncio
import atexit
import datetime
import logging
import os
import threading
import weakref
from dataclasses import dataclass
from typing import AsyncIterator, Callable, Dict, List, Optional, Tuple, Union

from . import _velmarik

__version__: str = _velmarik.__version__
__all__ = ["Control", "Simulation", "Event", "EVENT_TYPES", "CallRecord", "calls", "__version__"]

_log = logging.getLogger("velmarik")


@dataclass(frozen=True)
class Event:
    """The base of every event: ``name`` is the event's automation name."""

    @property
    def name(self) -> str:
        return type(self).__name__


@dataclass(frozen=True)
class OnIncomingPhone(Event):
    """The caller's number arrived (empty when the line sent none)."""
    lAudioDeviceID: int
    IncomingNum: str


@dataclass(frozen=True)
class OnPhoneKBDPress(Event):
    """A key of the handset: Key is its character code, Position counts the keys of the call."""
    lAudioDeviceID: int
    Key: int
    Position: int


@dataclass(frozen=True)
class OnDeviceDetect(Event):
    """An adapter arrived on the line (bState 1) or left it (bState 0)."""
    bState: int
    lAudioDeviceID: int


@dataclass(frozen=True)
class OnPhoneStateChange(Event):
    """The line's hook state: 0 on hook, 1 off hook, 2 on hook while held."""
    lAudioDeviceID: int
    bState: int


@dataclass(frozen=True)
class OnPhoneRing(Event):
    """The ring signal began (bState 1) or paused (bState 0)."""
    lAudioDeviceID: int
    bState: int


@dataclass(frozen=True)
class OnStopLiuyan(Event):
    """The stop key of message recording was pressed."""
    lAudioDeviceID: int


@dataclass(frozen=True)
class OnMuteKey(Event):
    """The mute key, with the adapter's data byte."""
    lAudioDeviceID: int
    bStatus: int


@dataclass(frozen=True)
class OnHoldKey(Event):
    """The hold key, with the adapter's data byte."""
    lAudioDeviceID: int
    param: int


EVENT_TYPES: Dict[str, type] = {
    cls.__name__: cls
    for cls in (OnIncomingPhone, OnPhoneKBDPress, OnDeviceDetect, OnPhoneStateChange,
                OnPhoneRing, OnStopLiuyan, OnMuteKey, OnHoldKey)
}

_open_controls: "weakref.WeakSet[Control]" = weakref.WeakSet()


@atexit.register
def _close_all() -> None:
    # The dispatcher must be gone before the interpreter finalizes.
    for control in list(_open_controls):
        control.close()


class Simulation:
    """The simulated adapters of a Control(simulate=N): the far end, as the adapter reports it."""

    def __init__(self, core: "_velmarik.ControlCore") -> None:
        self._core = core

    def plug(self, path: str) -> None:
        self._core.sim_plug(path)

    def plug_next(self) -> str:
        return self._core.sim_plug_next()

    def unplug(self, path: str) -> None:
        self._core.sim_unplug(path)

    def plugged(self) -> List[str]:
        return self._core.sim_plugged()

    def ring(self, path: str, count: int = 1) -> bool:
        return self._core.sim_ring(path, count)

    def caller_id(self, path: str, number: str) -> bool:
        return self._core.sim_caller_id(path, number)

    def press_key(self, path: str, key_code: int) -> bool:
        return self._core.sim_press_key(path, key_code)

    def set_handset(self, path: str, off_hook: bool) -> bool:
        return self._core.sim_set_handset(path, off_hook)

    def press_mute_key(self, path: str, data: int) -> bool:
        return self._core.sim_press_mute_key(path, data)

    def press_stop_liuyan(self, path: str, data: int) -> bool:
        return self._core.sim_press_stop_liuyan(path, data)

    def send_report(self, path: str, report: bytes) -> bool:
        return self._core.sim_send_report(path, bytes(report))

    def set_serial_no(self, path: str, serial: str) -> None:
        self._core.sim_set_serial_no(path, serial)

    def written(self, path: str) -> List[bytes]:
        return self._core.sim_written(path)


Callback = Callable[[Event], object]


class Control:
    """The control: up to eight adapters, one line each (lAudioDeviceID 0 to 7).

    simulate=None drives the adapters plugged in; simulate=N (0 to 8) runs on N simulated
    adapters instead, which ``control.simulation`` drives. Close it (or use ``with``) to stop.
    """

    def __init__(self, simulate: Optional[int] = None, audio_device: str = "") -> None:
        if simulate is not None and not (isinstance(simulate, int) and 0 <= simulate <= 8):
            raise ValueError("simulate must be None or 0 to 8")
        self._core = _velmarik.ControlCore(-1 if simulate is None else simulate, audio_device)
        self._lock = threading.Lock()
        self._callbacks: Dict[str, List[Callback]] = {}
        self._listeners: List[Callable[[Optional[Event]], None]] = []
        self._simulation = Simulation(self._core) if simulate is not None else None
        _open_controls.add(self)
        self._core.start_events(self._dispatch)

    # -- lifecycle --------------------------------------------------------------------------
    def close(self) -> None:
        """Stops the events and the control; a call still running is ended first."""
        self._core.close()
        _open_controls.discard(self)
        # Every async for over events() ends, rather than waiting for ever on a closed control.
        with self._lock:
            listeners = list(self._listeners)
        for listener in listeners:
            listener(None)

    @property
    def closed(self) -> bool:
        return self._core.closed

    def __enter__(self) -> "Control":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    @property
    def simulation(self) -> Simulation:
        if self._simulation is None:
            raise RuntimeError("the control runs on real adapters: Control(simulate=N)")
        return self._simulation

    def take_boxes(self) -> List[str]:
        """The texts of the boxes the control showed since the last look, oldest first."""
        return self._core.take_boxes()

    # -- events -----------------------------------------------------------------------------
    def on(self, name: str, callback: Callback) -> Callback:
        """Calls callback(event) for every event of this name, on the module's event thread.

        An exception in a callback is logged (logger "velmarik") and the events go on.
        Returns the callback, so that it can be used as a decorator argument's result.
        """
        if name not in EVENT_TYPES:
            raise ValueError(f"no event {name!r}; there are {', '.join(EVENT_TYPES)}")
        with self._lock:
            self._callbacks.setdefault(name, []).append(callback)
        return callback

    def off(self, name: str, callback: Callback) -> None:
        with self._lock:
            if callback in self._callbacks.get(name, []):
                self._callbacks[name].remove(callback)

    async def events(self) -> AsyncIterator[Event]:
        """Every event from now on, in order, delivered into the running loop; ends at close()."""
        loop = asyncio.get_running_loop()
        queue: "asyncio.Queue[Optional[Event]]" = asyncio.Queue()

        def listener(event: Optional[Event]) -> None:
            try:
                loop.call_soon_threadsafe(queue.put_nowait, event)
            except RuntimeError:
                pass  # the loop is closed

        with self._lock:
            self._listeners.append(listener)
        try:
            if self.closed:
                return
            while True:
                event = await queue.get()
                if event is None:  # closed
                    return
                yield event
        finally:
            with self._lock:
                if listener in self._listeners:
                    self._listeners.remove(listener)

    def _dispatch(self, name: str, args: Tuple[Union[int, str], ...]) -> None:
        event = EVENT_TYPES[name](*args)
        with self._lock:
            callbacks = list(self._callbacks.get(name, ()))
            listeners = list(self._listeners)
        for callback in callbacks:
            try:
                callback(event)
            except Exception:
                _log.exception("a callback for %s raised", name)
        for listener in listeners:
            listener(event)

    # -- the automation methods -------------------------------------------------------------
    def Dial(self, lAudioDeviceID: int, OutNum: str) -> int:
        return self._core.invoke("Dial", (lAudioDeviceID, OutNum))

    def OnHand(self, lAudioDeviceID: int) -> int:
        return self._core.invoke("OnHand", (lAudioDeviceID,))

    def GetPhoneState(self, lAudioDeviceID: int) -> int:
        return self._core.invoke("GetPhoneState", (lAudioDeviceID,))

    def Init(self) -> int:
        return self._core.invoke("Init", ())

    def Flash(self, lAudioDeviceID: int, nFlashTime: int) -> int:
        return self._core.invoke("Flash", (lAudioDeviceID, nFlashTime))

    def StopRecord(self, lAudioDeviceID: int) -> int:
        return self._core.invoke("StopRecord", (lAudioDeviceID,))

    def OffHand(self, lAudioDeviceID: int) -> int:
        return self._core.invoke("OffHand", (lAudioDeviceID,))

    def RingSet(self, lAudioDeviceID: int, nRing: int) -> int:
        return self._core.invoke("RingSet", (lAudioDeviceID, nRing))

    def SetVOIPIO(self, lAudioDeviceID: int, nStatus: int) -> int:
        return self._core.invoke("SetVOIPIO", (lAudioDeviceID, nStatus))

    def SetTalkRecIO(self, lAudioDeviceID: int, nStatus: int) -> int:
        return self._core.invoke("SetTalkRecIO", (lAudioDeviceID, nStatus))

    def SetLiuyanRecIO(self, lAudioDeviceID: int, nStatus: int) -> int:
        return self._core.invoke("SetLiuyanRecIO", (lAudioDeviceID, nStatus))

    def SetSerialNo(self, lAudioDeviceID: int, number: str) -> int:
        return self._core.invoke("SetSerialNo", (lAudioDeviceID, number))

    def GetSerialNo(self, lAudioDeviceID: int) -> Tuple[int, str]:
        return self._core.invoke("GetSerialNo", (lAudioDeviceID,))

    def Mute(self, lAudioDeviceID: int, bOn: int) -> int:
        return self._core.invoke("Mute", (lAudioDeviceID, bOn))

    def Hold(self, lAudioDeviceID: int, bOn: int) -> int:
        return self._core.invoke("Hold", (lAudioDeviceID, bOn))

    def SetDialTone(self, lAudioDeviceID: int, bOn: int) -> int:
        return self._core.invoke("SetDialTone", (lAudioDeviceID, bOn))

    def SetAutoAnswer(self, lAudioDeviceID: int, bOn: int) -> int:
        return self._core.invoke("SetAutoAnswer", (lAudioDeviceID, bOn))

    def SetFlashTime(self, lAudioDeviceID: int, nFlashTime: int) -> int:
        return self._core.invoke("SetFlashTime", (lAudioDeviceID, nFlashTime))

    def SetOutcode(self, lAudioDeviceID: int, outcode: str) -> int:
        return self._core.invoke("SetOutcode", (lAudioDeviceID, outcode))

    def StartRecordFile(self, lAudioDeviceID: int, strFileName: str, nType: int) -> int:
        return self._core.invoke("StartRecordFile", (lAudioDeviceID, strFileName, nType))

    def ZhuanBo(self, lAudioDeviceID: int, nZhuanboTime: int) -> int:
        return self._core.invoke("ZhuanBo", (lAudioDeviceID, nZhuanboTime))


@dataclass(frozen=True)
class CallRecord:
    """One call as the call history keeps it, in the columns call-detail tools read.

    Times are timezone-aware datetimes in UTC (None when the moment has not come); durations
    whole seconds.
    """
    uniqueid: str
    node: str
    line: int
    serial: str
    direction: str
    src: str
    dst: str
    clid: str
    caller_name: str
    name_source: str
    start: Optional[datetime.datetime]
    answer: Optional[datetime.datetime]
    end: Optional[datetime.datetime]
    rings: int
    duration: int
    billsec: int
    heldsec: int
    disposition: str
    recordingfile: str
    recording_seconds: float
    recording_bytes: int
    recording_sha256: str


def _to_ms(moment: Union[None, datetime.datetime, datetime.date, str, int, float]) -> int:
    if moment is None:
        return 0
    if isinstance(moment, (int, float)) and not isinstance(moment, bool):
        return int(moment * 1000)  # Unix seconds
    if isinstance(moment, str):
        moment = datetime.datetime.fromisoformat(moment.replace("Z", "+00:00"))
    if isinstance(moment, datetime.date) and not isinstance(moment, datetime.datetime):
        moment = datetime.datetime(moment.year, moment.month, moment.day)
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return int(moment.timestamp() * 1000)


def _from_ms(ms: int) -> Optional[datetime.datetime]:
    if ms == 0:
        return None
    return datetime.datetime.fromtimestamp(ms / 1000, tz=datetime.timezone.utc)


def calls(store: Optional[str] = None, *, since=None, until=None, line: Optional[int] = None,
          number: str = "", missed: bool = False, direction: Optional[str] = None,
          limit: int = 0) -> List[CallRecord]:
    """The calls kept by monitor, serve and mqtt (as velmarik calls lists them), oldest first.

    store: the node's SQLite file (default: the user's state folder, /var/lib/velmarik for the
    service) or a postgresql:// URL, whose account comes from VELMARIK_CALLS_USERNAME and
    VELMARIK_CALLS_PASSWORD or libpq's own PGPASSWORD and ~/.pgpass. since and until: datetimes
    (naive ones are UTC), dates, ISO 8601 texts or Unix seconds; number is looked for within the
    caller's and the dialled numbers; limit keeps the newest so many. The file is opened read-only.
    """
    if direction not in (None, "inbound", "outbound"):
        raise ValueError("direction must be None, 'inbound' or 'outbound'")
    if line is not None and not (isinstance(line, int) and 0 <= line <= 7):
        raise ValueError("line must be None or 0 to 7")
    rows = _velmarik._query_calls(
        store or "", os.environ.get("VELMARIK_CALLS_USERNAME", ""),
        os.environ.get("VELMARIK_CALLS_PASSWORD", ""), _to_ms(since), _to_ms(until),
        -1 if line is None else line, number, missed, direction or "", limit)
    for row in rows:
        for key in ("start", "answer", "end"):
            row[key] = _from_ms(row[key])
    return [CallRecord(**row) for row in rows]


def _snake(name: str) -> str:
    out = ""
    for i, c in enumerate(name):
        if c.isupper() and i > 0 and (not name[i - 1].isupper() or
                                      (i + 1 < len(name) and name[i + 1].islower())):
            out += "_"
        out += c.lower()
    return out


# help() for every method from the control's own method table (the tool's help says the same),
# and the snake-case alias beside each automation name.
for _name, _params, _signature in _velmarik.methods():
    _method = getattr(Control, _name)
    _reference = getattr(_velmarik, "reference", None)
    _text = _reference(_name) if _reference is not None else ""
    _method.__doc__ = (_text or _signature).strip()
    setattr(Control, _snake(_name), _method)
for _name, _cls in EVENT_TYPES.items():
    _cls.__doc__ = (_velmarik.reference(_name) or _cls.__doc__ or "").strip()
del _name, _params, _signature, _method, _reference, _text, _cls
