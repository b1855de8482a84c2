"""The velmarik module against simulated adapters: results, events, threads, signals, stubs."""

import ast
import asyncio
import inspect
import logging
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import velmarik
from velmarik import _velmarik

LINE0 = "/sim/hidraw0"


def wait_for(predicate, timeout=30.0):
    # A bound for a broken run only; the tests never measure speed.
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


@pytest.mark.parametrize("method,args,result", [
    ("Dial", (0, "1"), 1),
    ("Dial", (9, "1"), 0),
    ("OnHand", (0,), 1),
    ("OnHand", (7,), 0),
    ("GetPhoneState", (0,), 0),
    ("GetPhoneState", (5,), 2),
    ("OffHand", (1,), 1),
    ("Flash", (0, 100), 0),          # on hook: refused with the control's box
    ("StopRecord", (0,), 1),
    ("RingSet", (0, 1), 1),
    ("SetVOIPIO", (0, 1), 1),
    ("SetTalkRecIO", (0, 0), 1),
    ("SetLiuyanRecIO", (0, 0), 1),
    ("SetSerialNo", (0, "ABC123"), 1),
    ("SetSerialNo", (0, "12345678"), 0),
    ("Mute", (0, 1), 1),
    ("Hold", (0, 0), 1),
    ("SetDialTone", (0, 1), 1),
    ("SetAutoAnswer", (0, 0), 1),
    ("SetFlashTime", (0, 30), 1),
    ("SetOutcode", (0, "9"), 1),
    ("SetOutcode", (0, "9999"), 0),
    ("ZhuanBo", (0, 50), 0),         # on hook, like Flash
    ("GetSerialNo", (0,), (1, "SIM0000")),
    ("GetSerialNo", (6,), (0, "")),
])
def test_every_method_answers_as_the_control_does(control, method, args, result):
    assert getattr(control, method)(*args) == result


def test_serial_number_round_trips_and_flash_shows_its_box(control):
    assert control.SetSerialNo(1, "XY-42") == 1
    assert control.GetSerialNo(1) == (1, "XY-42")
    assert control.Flash(0, 100) == 0
    assert control.take_boxes() == ["Flash只有在摘机状态下可用!"]


def test_every_native_method_is_a_method_with_its_parameters():
    for name, params, _signature in _velmarik.methods():
        method = getattr(velmarik.Control, name)
        names = list(inspect.signature(method).parameters)[1:]
        assert names == [p for p, _kind in params], name
        assert getattr(velmarik.Control, velmarik._snake(name)) is method
        # help() says what velmarik help NAME says.
        assert method.__doc__ == _velmarik.reference(name).strip()
        assert "Result:" in method.__doc__, name
    for name, cls in velmarik.EVENT_TYPES.items():
        assert cls.__doc__ == _velmarik.reference(name).strip(), name


def test_wrong_types_and_ranges_raise(control):
    with pytest.raises(TypeError):
        control.Dial("0", "123")
    with pytest.raises(TypeError):
        control.Dial(0, 123)
    with pytest.raises(TypeError):
        control.Mute(0, True)
    with pytest.raises(ValueError):
        control.Mute(0, 40000)
    with pytest.raises(ValueError):
        control.on("OnRing", print)
    with pytest.raises(ValueError):
        velmarik.Control(simulate=9)


def test_events_arrive_in_order_with_their_parameters(control):
    seen = []

    for name in velmarik.EVENT_TYPES:
        control.on(name, seen.append)
    sim = control.simulation
    sim.caller_id(LINE0, "4930123")
    sim.press_key(LINE0, 5)
    sim.set_handset(LINE0, True)
    sim.press_mute_key(LINE0, 1)
    sim.set_handset(LINE0, False)
    assert wait_for(lambda: len(seen) >= 5)
    path = sim.plug_next()
    assert wait_for(lambda: len(seen) >= 6)
    assert [(e.name, tuple(vars(e).values())) for e in seen[:6]] == [
        ("OnIncomingPhone", (0, "4930123")),
        ("OnPhoneKBDPress", (0, ord("5"), 0)),
        ("OnPhoneStateChange", (0, 1)),
        ("OnMuteKey", (0, 1)),
        ("OnPhoneStateChange", (0, 0)),
        ("OnDeviceDetect", (1, 2)),
    ]
    assert path == "/sim/hidraw2"


def test_a_raising_callback_is_logged_and_the_events_go_on(control, caplog):
    seen = []

    def broken(event):
        raise RuntimeError("a bug in the integrator's code")

    control.on("OnIncomingPhone", broken)
    control.on("OnIncomingPhone", seen.append)
    with caplog.at_level(logging.ERROR, logger="velmarik"):
        control.simulation.caller_id(LINE0, "1")
        control.simulation.caller_id(LINE0, "2")
        assert wait_for(lambda: len(seen) == 2)
    assert [e.IncomingNum for e in seen] == ["1", "2"]
    assert "a callback for OnIncomingPhone raised" in caplog.text
    assert "a bug in the integrator's code" in caplog.text


def test_a_callback_may_call_back_into_the_control(control):
    states = []
    control.on("OnPhoneRing", lambda event: control.OffHand(event.lAudioDeviceID))
    control.on("OnPhoneStateChange", lambda event: states.append(event.bState))
    control.simulation.ring(LINE0, 1)
    assert wait_for(lambda: 1 in states)
    assert control.GetPhoneState(0) == 1


@pytest.mark.asyncio
async def test_async_for_delivers_into_the_loop(control):
    loop_thread = threading.get_ident()
    got = []

    async def collect():
        async for event in control.events():
            assert threading.get_ident() == loop_thread
            # The adapters' OnDeviceDetect of the Init may still be on its way.
            if event.name == "OnIncomingPhone":
                got.append(event)
            if len(got) == 3:
                return

    task = asyncio.create_task(collect())
    await asyncio.sleep(0)
    for number in ("11", "22", "33"):
        control.simulation.caller_id(LINE0, number)
    await asyncio.wait_for(task, 30)
    assert [e.IncomingNum for e in got] == ["11", "22", "33"]
    # The listener is gone once the iteration ended.
    assert control._listeners == []


@pytest.mark.asyncio
async def test_async_for_ends_when_the_control_closes():
    control = velmarik.Control(simulate=1)
    control.Init()
    got = []

    async def collect():
        async for event in control.events():
            if event.name == "OnIncomingPhone":
                got.append(event)

    task = asyncio.create_task(collect())
    await asyncio.sleep(0)
    control.simulation.caller_id(LINE0, "44")
    while not got:
        await asyncio.sleep(0.01)
    control.close()
    await asyncio.wait_for(task, 30)  # a bound for a broken run only
    assert [e.IncomingNum for e in got] == ["44"]
    # One begun after the close ends at once.
    assert [event async for event in control.events()] == []


def test_four_threads_calling_at_once(control):
    errors = []

    def worker(line):
        try:
            for _ in range(25):
                assert control.OffHand(line) == 1
                assert control.GetPhoneState(2 + line) == 2
                assert control.GetSerialNo(line)[0] == 1
                assert control.OnHand(line) == 1
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(i % 2,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []


def run_script(body, signal_after=None):
    """A separate interpreter running body; with signal_after, SIGINT once it says 'ready'."""
    env = dict(os.environ)
    process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(body)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if signal_after is not None:
        assert process.stdout.readline().strip() == "ready"
        time.sleep(signal_after)
        process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    return process.returncode, out, err


def test_ctrl_c_during_a_long_dial_raises_keyboard_interrupt():
    # 70 digits take five reports, over five seconds of the control's pauses.
    code, out, err = run_script("""
        import time, velmarik
        control = velmarik.Control(simulate=1)
        control.Init()
        print("ready", flush=True)
        start = time.monotonic()
        try:
            control.Dial(0, "1" * 70)
            print("dial ended")
        except KeyboardInterrupt:
            print("interrupted after", round(time.monotonic() - start, 2))
        control.close()
        print("closed after", round(time.monotonic() - start, 2))
        """, signal_after=0.3)
    assert code == 0, err
    lines = out.split("\n")
    assert lines[0].startswith("interrupted after"), out
    assert float(lines[0].split()[-1]) < 4.0, out
    assert float(lines[1].split()[-1]) < 4.5, out


def test_interpreter_exits_cleanly_with_events_still_flowing():
    code, out, err = run_script("""
        import threading, velmarik
        control = velmarik.Control(simulate=1)
        control.Init()
        count = [0]
        control.on("OnIncomingPhone", lambda e: count.__setitem__(0, count[0] + 1))
        def flood():
            try:
                while True:
                    control.simulation.caller_id("/sim/hidraw0", "123")
            except RuntimeError:
                pass
        threading.Thread(target=flood, daemon=True).start()
        import time
        while count[0] < 3:
            time.sleep(0.01)
        print("leaving", flush=True)
        """)
    assert code == 0, err
    assert out.strip() == "leaving"
    assert "Fatal" not in err and "Traceback" not in err, err


def test_a_callback_that_closes_its_control_and_lets_it_go():
    # The last reference goes on the event thread, inside the callback: the control is destroyed
    # there while that thread still has its way out of the callback to make.
    code, out, err = run_script("""
        import gc, threading, velmarik
        for _ in range(20):
            done = threading.Event()
            holder = {}
            def on_call(event):
                control = holder.pop("control")
                control.close()
                del control
                done.set()
            control = velmarik.Control(simulate=1)
            control.Init()
            control.on("OnIncomingPhone", on_call)
            holder["control"] = control
            control.simulation.caller_id("/sim/hidraw0", "123")
            del control
            assert done.wait(30)
            gc.collect()
        survivor = velmarik.Control(simulate=1)
        print("ok", survivor.Init(), flush=True)
        survivor.close()
        """)
    assert code == 0, err
    assert out.split() == ["ok", "0"], out


def test_simulation_calls_racing_close():
    # One thread drives the simulated line while another closes the control: each call finds the
    # control whole or closed, never half destroyed.
    code, out, err = run_script("""
        import threading, velmarik
        for _ in range(30):
            control = velmarik.Control(simulate=1)
            control.Init()
            started = threading.Event()
            def drive():
                try:
                    while True:
                        control.simulation.caller_id("/sim/hidraw0", "123")
                        control.simulation.press_key("/sim/hidraw0", 0x31)
                        started.set()
                except RuntimeError:
                    started.set()
            thread = threading.Thread(target=drive)
            thread.start()
            started.wait(30)
            control.close()
            thread.join()
        print("ok", flush=True)
        """)
    assert code == 0, err
    assert out.strip() == "ok"


def test_the_stubs_say_what_the_module_has():
    stub_path = os.path.join(os.path.dirname(velmarik.__file__), "__init__.pyi")
    tree = ast.parse(open(stub_path).read())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    for class_name in ("Control", "Simulation"):
        real = getattr(velmarik, class_name)
        for node in classes[class_name].body:
            if isinstance(node, ast.FunctionDef) and not any(
                    isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list):
                signature = inspect.signature(getattr(real, node.name))
                stub_params = [a.arg for a in node.args.args]
                if node.args.vararg:
                    stub_params.append("*" + node.args.vararg.arg)
                real_params = [("*" + p.name) if p.kind == p.VAR_POSITIONAL else p.name
                               for p in signature.parameters.values()]
                assert stub_params == real_params, (class_name, node.name)
                stub_return = ast.unparse(node.returns) if node.returns else None
                real_return = signature.return_annotation
                if real_return is not inspect.Signature.empty:
                    assert stub_return.replace('"', "") == str(real_return).replace("'", ""), (
                        class_name, node.name)
            elif isinstance(node, ast.Assign):
                alias = node.targets[0].id
                assert getattr(real, alias) is getattr(real, node.value.id), alias
    for name in velmarik.EVENT_TYPES:
        fields = [a.target.id for a in classes[name].body if isinstance(a, ast.AnnAssign)]
        assert fields == list(inspect.signature(velmarik.EVENT_TYPES[name]).parameters), name


@pytest.mark.parametrize("script,args,expected", [
    ("popup.py", ["--simulate"], "line 0: call from 4940123456"),
    ("click_to_dial.py", ["--simulate", "0", "5551234"], "Dial(0, '5551234') = 1"),
])
def test_the_examples_run_on_simulated_adapters(script, args, expected):
    path = os.path.join(os.environ["VELMARIK_SOURCE_DIR"], "examples", "python", script)
    done = subprocess.run([sys.executable, path] + args, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert expected in done.stdout, done.stdout


def read_until(process, predicate, seen, timeout=60.0):
    """Reads the process's output into seen until a line satisfies predicate; the time-out is a
    bound for a broken run."""
    import select
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.5)
        if ready:
            line = process.stdout.readline()
            if not line:
                return False
            seen.append(line)
            if predicate(line):
                return True
    return False


def test_calls_reads_what_monitor_kept(tmp_path):
    import sqlite3
    log = tmp_path / "calls.sqlite"
    monitor = subprocess.Popen(
        # The ring gap long enough that the answer comes within it on a loaded machine too.
        [os.environ["VELMARIK_TOOL"], "--json", "--simulate=1", "--calls", str(log),
         "--ring-gap=5", "monitor"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        cwd=tmp_path)
    seen = []
    try:
        assert read_until(monitor, lambda line: '"Init"' in line, seen), seen
        monitor.stdin.write("sim callerid 0 0301234\nsim ring 0 1\n")
        monitor.stdin.flush()
        assert read_until(monitor, lambda line: '"CallStarted"' in line, seen), seen
        monitor.stdin.write("sim offhook 0\nsim onhook 0\n")
        monitor.stdin.flush()
        assert read_until(monitor, lambda line: '"CallEnded"' in line, seen), seen
        monitor.stdin.write("sim ring 0 1\n")
        monitor.stdin.flush()
        assert read_until(monitor, lambda line: '"CallEnded"' in line and "missed" in line,
                          seen), seen
    finally:
        monitor.send_signal(signal.SIGTERM)
        monitor.communicate(timeout=30)
    records = velmarik.calls(str(log))
    assert [r.disposition for r in records] == ["answered", "missed"]
    assert records[0].src == "0301234" and records[0].direction == "inbound"
    assert records[0].start <= records[0].answer <= records[0].end
    assert records[0].start.tzinfo is not None
    assert velmarik.calls(str(log), missed=True) == [records[1]]
    assert velmarik.calls(str(log), number="0301234", limit=1) == [records[0]]
    assert velmarik.calls(str(log), since=records[1].start) == [records[1]]
    assert velmarik.calls(str(log), line=3) == []
    # The same rows as Python's own sqlite3 reads them.
    with sqlite3.connect(f"file:{log}?mode=ro", uri=True) as db:
        ids = [row[0] for row in db.execute("SELECT uniqueid FROM calls ORDER BY start")]
    assert ids == [r.uniqueid for r in records]
    with pytest.raises(RuntimeError):
        velmarik.calls(str(tmp_path / "none.sqlite"))
    with pytest.raises(ValueError):
        velmarik.calls(str(log), direction="sideways")
