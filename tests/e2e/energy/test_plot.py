"""The picture of a wake-up is drawn from a timeline, also from one without a power cut or
energy figures (a run that failed is the one most worth looking at)."""

import pytest

from rk_scenario import energy, plot
from test_energy import PIR_LIKE, PROFILE, timeline

pytest.importorskip("matplotlib")


def full():
    tl = timeline(PIR_LIKE)
    tl.update(at=[{"t_s": 1.2}, {"t_s": 2.5}], uploads=[{"start_s": 5.0, "end_s": 6.0, "status": 200},
                                                        {"start_s": 6.0, "end_s": None, "status": None}])
    tl["energy"] = energy.section(tl, PROFILE)
    return tl


CASES = {"complete": full, "no power cut, no energy": lambda: dict(timeline(PIR_LIKE[:3], awake=None, ran=3.0))}


@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("suffix, magic", [(".png", b"\x89PNG\r\n\x1a\n"), (".svg", b"<?xml")])
def test_picture_is_written(tmp_path, name, suffix, magic):
    path = tmp_path / ("wake" + suffix)
    plot.draw(CASES[name](), str(path))
    assert path.read_bytes().startswith(magic)
