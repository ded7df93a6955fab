#!/usr/bin/python3
"""Where the built tools are, and how a test gives them a provisioning file."""
import os
import pathlib
import subprocess

REPO = pathlib.Path(__file__).resolve().parents[3]


def tool(name):
    build = pathlib.Path(os.environ.get("RK_BUILD_DIR", REPO / "build"))
    path = build / "bin" / name
    assert path.exists(), "%s is not built (%s)" % (name, path)
    return str(path)


def run(name, *args, env=None):
    return subprocess.run([tool(name), *map(str, args)], capture_output=True, timeout=60, env=env)


def write_settings(root, **values):
    text = "# test provisioning\n" + "".join("%s = %s\n" % kv for kv in values.items())
    (root / "misc" / "provision.conf").write_text(text)
