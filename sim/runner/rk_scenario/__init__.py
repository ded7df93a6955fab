"""Scenario runner: one wake-up of trailcam-mqtt on a simulated board, with its timeline."""

from .runner import Options, RunError, namespace_entry, run  # noqa: F401
from .scenario import available, load, with_overrides  # noqa: F401
