import pytest

import velmarik


@pytest.fixture
def control():
    with velmarik.Control(simulate=2) as c:
        assert c.Init() == 0
        yield c
