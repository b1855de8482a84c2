import threading

import pytest

import velmarik


@pytest.fixture
def control():
    with velmarik.Control(simulate=2) as c:
        # The arrivals Init finds come as events after it returned: wait for both, so that a
        # test sees only the events of what it does.
        arrived = threading.Semaphore(0)
        c.on("OnDeviceDetect", lambda event: arrived.release())
        assert c.Init() == 0
        for _ in range(2):
            assert arrived.acquire(timeout=60)
        yield c
