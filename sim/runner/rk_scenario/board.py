"""A fresh simulated board for one wake-up: the folders the program expects, the provisioning
file, the parameter block, the CA bundle, the board-tool stand-ins and the cable GPIO."""

import os
import subprocess

from . import paths

# Board path -> stand-in. Tools of sim/bin first; the runner's own fill the gaps.
TOOLS = {
    "/bin/insmod": "insmod",
    "/bin/ifconfig": "ifconfig",
    "/bin/udhcpc": "udhcpc",
    "/bin/busybox": "busybox",
    "/bin/umount": "umount",
    "/customer/quectel-CM": "quectel-CM",
    "/customer/QLog": "QLog",
    "/customer/bin/ffmpeg": "ffmpeg",
    "/appfs/bin/ffmpeg": "ffmpeg",
    "/customer/gadget/udc-msdc.sh": "udc-msdc.sh",
    # Upgrade tools.
    "/usr/etc/fw_setenv": "fw_setenv",
    "/appfs/bin/upgrade_partition": "upgrade_partition",
    "/customer/QFirehose": "QFirehose",
    "/customer/QDloader": "QDloader",
    "/customer/QDownload": "QDownload",
    "/bin/unzip": "unzip",
    "/bin/rmmod": "rmmod",
}

FOLDERS = ("tmp", "misc", "dev", "sys/class/gpio", "customer/ssl", "run/sim-bin", "usr/local", "proc/device-tree",
           "config/modules", "customer2/modules", "app")

CARD = "/sdcard/mmcblk0p1"
HTTP_CARD = "/mnt/mmc"
HTTP_STATS = "/mnt/mmc/DCIM/THUMB/rkStatisticsParm.bin"
USB_DETECT_GPIO = 61
TEST_KEY_GPIO = 7


class Board:
    def __init__(self, root, card=CARD):
        self.root = os.path.abspath(root)
        self.card = card  # the edition's card mount point

    def path(self, board_path):
        """Real path of a board path."""
        return os.path.join(self.root, board_path.lstrip("/"))

    def write(self, board_path, data, mode=0o644):
        real = self.path(board_path)
        os.makedirs(os.path.dirname(real), exist_ok=True)
        tmp = real + ".runner-tmp"
        with open(tmp, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        os.chmod(tmp, mode)
        os.replace(tmp, real)
        return real

    def create(self, with_card=True):
        for folder in FOLDERS:
            os.makedirs(self.path(folder), exist_ok=True)
        # The card's mount point exists on every board; with a card it holds the DCIM tree.
        os.makedirs(self.path(self.card), exist_ok=True)
        if with_card:
            os.makedirs(self.path(self.card + "/DCIM/THUMB"), exist_ok=True)
        self.link_tools()

    def link_tools(self):
        for board_path, name in TOOLS.items():
            source = os.path.join(paths.SIM_BIN, name)
            if not os.path.exists(source):
                source = os.path.join(paths.BOARD_TOOLS, name)
            target = self.path(board_path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.lexists(target):
                os.unlink(target)
            os.symlink(source, target)

    def provision(self, values):
        """The provisioning file "/misc/provision.conf" (key = value lines)."""
        text = "".join("%s = %s\n" % (k, v) for k, v in values.items())
        self.write("/misc/provision.conf", text, mode=0o600)

    def install_ca(self, ca_file):
        with open(ca_file, "rb") as f:
            self.write("/customer/ssl/ca-certificates.crt", f.read())

    def set_gpio(self, gpio, value):
        """An input pin as the kernel would show it once exported (the program does not
        overwrite a pin folder that exists)."""
        folder = "/sys/class/gpio/gpio%d" % gpio
        if not os.path.exists(self.path(folder + "/direction")):
            self.write(folder + "/direction", "in\n")
        real = self.path(folder + "/value")
        if not os.path.exists(real):
            self.write(folder + "/value", "%d\n" % value)
            return
        # In place, as sysfs changes a pin's value: a reader that keeps the file open (the
        # key scanner of trailcam-http) sees the new level; "0\n" and "1\n" are the same length.
        fd = os.open(real, os.O_WRONLY)
        try:
            data = ("%d\n" % value).encode()
            os.pwrite(fd, data, 0)
            os.ftruncate(fd, len(data))
        finally:
            os.close(fd)

    def write_params(self, rk_param, values, env, edition="mqtt"):
        """The factory parameter block as the program would write it, then the scenario's
        values through the same range checks."""
        block = self.path("/misc/rkSysParm.bin")
        _run([rk_param, "defaults", block, "--edition", edition], env)
        if values:
            _run([rk_param, "set", block] + ["%s=%s" % (k, v) for k, v in values.items()] + ["--edition", edition], env)

    def write_http_statistics(self, rk_param, values, env):
        """trailcam-http's statistics block on the card (a camera set up before: module
        version, APN, IMEI), through the same range checks."""
        block = self.path(HTTP_STATS)
        os.makedirs(os.path.dirname(block), exist_ok=True)
        _run([rk_param, "defaults", block, "--edition", "http", "--block", "stats"], env)
        if values:
            _run([rk_param, "set", block] + ["%s=%s" % (k, v) for k, v in values.items()] +
                 ["--edition", "http", "--block", "stats"], env)

    def read_params(self, rk_param, env, edition="mqtt"):
        """The parameter block as it is on the board now, as a dict (None when unreadable)."""
        return self._show(rk_param, env, self.path("/misc/rkSysParm.bin"), "param", edition)

    def read_statistics(self, rk_param, env, edition="mqtt"):
        """The statistics block on the card (named after the chip id), as a dict or None."""
        if edition == "http":
            return self._show(rk_param, env, self.path(HTTP_STATS), "stats", edition)
        card = self.path(CARD)
        names = sorted(n for n in os.listdir(card) if n.startswith("ka7_") and n.endswith("_static.bin")) \
            if os.path.isdir(card) else []
        return self._show(rk_param, env, os.path.join(card, names[0]), "stats") if names else None

    def _show(self, rk_param, env, block, kind, edition="mqtt"):
        import json
        if not os.path.exists(block):
            return None
        r = subprocess.run([rk_param, "show", block, "--edition", edition, "--block", kind, "--json"], env=env,
                           capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            return None
        try:
            return json.loads(r.stdout)
        except ValueError:
            return None

    def remove_card(self):
        """The card leaves its slot: its files vanish from the mount point, which stays behind
        empty; they are kept under "<mount point>.removed" for the checks afterwards."""
        base = self.path(self.card)
        os.rename(base, base + ".removed")
        os.makedirs(base)

    def card_files(self):
        """Every file on the card: board path -> size."""
        base = self.path(self.card)
        out = {}
        for dirpath, _, files in os.walk(base):
            for name in files:
                real = os.path.join(dirpath, name)
                try:
                    out["/" + os.path.relpath(real, self.root)] = os.path.getsize(real)
                except OSError:
                    pass
        return out


def _run(argv, env):
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=20)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (" ".join(argv), r.returncode, r.stdout, r.stderr))
    return r
