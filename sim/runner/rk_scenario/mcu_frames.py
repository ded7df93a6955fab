"""MCU serial frames as the runner reads them back from the MCU simulator's transcript.

Written from the line protocol on its own (not shared with the program or the simulator), so
that the check of what reached the MCU does not trust either side's codec:

    55 AA <cmd> <body> <crc hi> <crc lo> FF EE      CRC-16/ARC over cmd and body

The register names are those of the camera's MCU register map.
"""

from dataclasses import dataclass, field

HEAD = b"\x55\xAA"
TRAIL = b"\xFF\xEE"
COMMIT_REG = 84

COMMANDS = {0x01: "read", 0x03: "write", 0x04: "write several", 0x05: "report", 0x06: "report",
            0xFF: "refusal"}


def crc16_arc(data):
    """CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


@dataclass
class Frame:
    raw: bytes
    cmd: int = -1
    body: bytes = b""
    crc_sent: int = -1
    crc_ok: bool = False
    well_formed: bool = False
    pairs: list = field(default_factory=list)  # (register, value) of writes and answers

    @property
    def command(self):
        return COMMANDS.get(self.cmd, "0x%02X" % self.cmd)

    def hex(self):
        return " ".join("%02X" % b for b in self.raw)


def parse_frame(raw):
    """Decodes one frame. A frame that does not have the shape above comes back with
    well_formed False; its CRC is never taken as good."""
    raw = bytes(raw)
    f = Frame(raw=raw)
    if len(raw) < 7 or not raw.startswith(HEAD) or not raw.endswith(TRAIL):
        return f
    f.cmd = raw[2]
    f.body = raw[3:-4]
    f.crc_sent = raw[-4] << 8 | raw[-3]
    f.crc_ok = crc16_arc(raw[2:-4]) == f.crc_sent
    body = f.body
    if f.cmd == 0x04:
        # count N, then N pairs: the length must agree with the count.
        if len(body) < 1 or len(body) != 1 + 2 * body[0]:
            return f
        f.pairs = [(body[1 + 2 * i], body[2 + 2 * i]) for i in range(body[0])]
    elif f.cmd == 0x01:
        if len(body) not in (1, 2):
            return f
        if len(body) == 2:
            f.pairs = [(body[0], body[1])]
    elif f.cmd in (0x03, 0x05, 0x06, 0xFF):
        if len(body) != 2:
            return f
        f.pairs = [(body[0], body[1])]
    f.well_formed = True
    return f


def parse_hex(text):
    return parse_frame(bytes(int(x, 16) for x in text.split()))


# ---- register map ----

_NAMES = {
    0: "firmware sub-version", 1: "firmware minor version", 2: "firmware major version",
    3: "firmware kind", 4: "mode (power-on type, key)", 5: "light sensor low", 6: "light sensor high",
    8: "clock year - 2000", 9: "clock month", 10: "clock day", 11: "clock hour", 12: "clock minute",
    13: "clock second", 15: "function switches", 16: "zero at power-off", 17: "watchdog control",
    19: "GPS antenna power", 20: "GPS power", 21: "module and PIR control",
    22: "digital PIR sensitivity", 23: "digital PIR configuration", 24: "zero at power-off",
    25: "status and requests", 27: "power-off flags", 28: "watchdog time", 29: "zero at power-off",
    30: "power-off constant", 32: "time-lapse hours", 33: "time-lapse minutes", 34: "time-lapse seconds",
    35: "PIR delay hours", 36: "PIR delay minutes", 37: "PIR delay seconds",
    38: "interval wake hours", 39: "interval wake minutes", 40: "interval wake seconds",
    41: "daily report hour", 42: "daily report minute", 43: "batch send hour", 44: "batch send minute",
    45: "batch slot 2 hour", 46: "batch slot 2 minute", 53: "module power-key press time",
    84: "commit", 85: "camera mode", 86: "flash LED", 87: "data connection flag",
    88: "battery voltage low", 89: "battery voltage high",
}
for _i, _what in enumerate(("work time 1", "work time 2")):
    _base = 54 + 5 * _i
    for _off, _part in enumerate(("days", "start hour", "start minute", "end hour", "end minute")):
        _NAMES[_base + _off] = "%s %s" % (_what, _part)
for _i, _reg in enumerate((64, 69, 74, 79)):
    _NAMES[_reg] = "work time %d days" % (_i + 3)

_BITS = {
    15: {0: "PIR", 1: "time-lapse", 2: "PIR delay", 3: "interval wake", 4: "SIM", 5: "batch send"},
    21: {5: "network wake", 6: "instant mode", 7: "module power"},
    25: {0: "SD usable", 1: "SD full", 3: "MCU upgrade pending", 4: "module reset", 5: "reboot all",
         7: "PIR reset"},
    27: {0: "module off", 6: "low battery", 7: "type 1/3/5"},
}

POWER_ON_TYPES = {0: "off", 1: "key", 2: "time-lapse", 3: "normal", 4: "ring", 5: "PIR", 6: "warning",
                  7: "server", 8: "daily report", 9: "USB", 10: "reset", 11: "parameter sync",
                  12: "batch send", 15: "upgrade"}


def register_name(reg):
    return _NAMES.get(reg, "register %d" % reg)


def register_meaning(reg, value):
    """A short reading of a value, for the timeline."""
    if reg in _BITS:
        on = [name for bit, name in sorted(_BITS[reg].items()) if value & (1 << bit)]
        text = ", ".join(on) if on else "none"
        if reg == 21:
            text = "PIR level %d; %s" % (value & 3, text)
        return text
    if reg == 4:
        return "type %d (%s), key %d" % (value & 0x0F, POWER_ON_TYPES.get(value & 0x0F, "?"), value >> 6)
    if reg == 8:
        return "year %d" % (2000 + value)
    if reg == 84:
        return "take the registers" if value == 1 else "?"
    return ""


def is_poweroff_set(f):
    """A write-several frame that carries the power-off flags (27) and the power-off constant
    (30) and ends with the commit (84 = 1). Other commits (watchdog, module control) are
    short frames without them."""
    regs = [r for r, _ in f.pairs]
    return f.cmd == 0x04 and bool(f.pairs) and f.pairs[-1] == (COMMIT_REG, 1) and 27 in regs and 30 in regs
