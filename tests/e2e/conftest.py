"""Puts the rigs' shared module (rig.py, beside this file) on the import path, and keeps the
tests of one folder together when the suite runs in several workers."""

import sys
from pathlib import Path

import pytest

HERE = str(Path(__file__).resolve().parent)
if HERE not in sys.path:
    sys.path.insert(0, HERE)


def pytest_configure(config):
    config.addinivalue_line("markers", "xdist_group(name): tests that run in the same worker")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    # Run side by side (pytest-xdist, --dist loadgroup), the tests of one folder stay in one
    # worker: the wake-ups a folder's tests share then run once.
    for item in items:
        item.add_marker(pytest.mark.xdist_group(item.path.parent.name))
