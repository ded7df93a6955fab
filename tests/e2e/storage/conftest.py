"""Puts this folder's helpers (module rig) and the cloud peers on the import path."""
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[2] / "sim" / "cloud"))
