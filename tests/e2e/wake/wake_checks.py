"""What the MCU's power-off set must hold for a given parameter block, written from the
register map and the power-off rules on their own, to check the frame the program sent.

Registers that depend on the run's own course (the clock, only written when it was corrected;
bit 0 of the power-off flags and with it bit 7 of the module control, which follow the network
search) are checked as far as the parameters decide them.
"""

DIGIT_PIR = (200, 38, 30, 24, 18, 16, 10, 9, 8, 7)


def _analog_pir(level):
    return 2 if level <= 3 else 1 if level <= 6 else 0


def expected_registers(p, *, sim=True, sd_status=1, poweroff_type=0, mcu_mode=1, soft_upgrade=False,
                       daily_report_again=False, keep_alive_errors=0):
    """(fixed, optional): fixed maps each register that must be in the set to its value;
    optional is the set of registers that may also be there."""
    fixed = {}
    optional = set(range(8, 14))  # the clock, when it had to be corrected

    def hms(prefix):
        return p[prefix + ".Hour"], p[prefix + ".Min"], p[prefix + ".Sec"]

    fixed.update(zip((35, 36, 37), hms("PirDelayTime") if p["PirDelaySwitch"] else (0, 0, 0)))
    for base, n in ((54, 1), (59, 2)):
        on = p["WorkTime%dSwitch" % n]
        start, stop = "WorkTime%dStart" % n, "WorkTime%dStop" % n
        values = (127, p[start + ".Hour"], p[start + ".Min"], p[stop + ".Hour"], p[stop + ".Min"]) if on else (0,) * 5
        fixed.update(zip(range(base, base + 5), values))
    fixed.update({64: 0, 69: 0, 74: 0, 79: 0})
    if p["TimelapseSwitch"]:
        h, m, s = hms("TimelapseTime")
        fixed.update({32: h, 33: m, 34: 5 if (h, m, s) == (0, 0, 0) else s})
    else:
        fixed.update({32: 0, 33: 0, 34: 0})

    hour, minute = p["DailyReportTime1.Hour"], p["DailyReportTime1.Min"]
    if daily_report_again:
        if p["DailyReportDebugMins"]:
            minute += 5
            if minute >= 60:
                minute -= 60
                hour = (hour + 1) % 24
        else:
            hour = (hour + 1) % 24
    fixed.update({41: hour, 42: minute})

    rc = p["RemoteControl"]
    batch = p["SendMode"] != 0 and rc == 0
    if batch:
        fixed.update({43: p["BatchTimeHour[0]"], 44: p["BatchTimeMinute[0]"]})
    else:
        fixed.update({43: 0, 44: 0, 45: 0, 46: 0})

    interval = False
    if sim and rc <= 1:
        interval = True
        if rc == 1:
            fixed.update(zip((38, 39, 40), {1: (0, 30, 0), 2: (1, 0, 0)}.get(keep_alive_errors, (2, 0, 0))))
        elif p["DailyReportDebugMins"]:
            fixed.update({38: 0, 39: p["DailyReportDebugMins"], 40: 0})
        else:
            fixed.update({38: 6, 39: 0, 40: 0})

    fixed[15] = (p["PirSwitch"] & 1) | (p["TimelapseSwitch"] & 1) << 1 | (p["PirDelaySwitch"] & 1) << 2 | \
        int(interval) << 3 | int(sim) << 4 | int(batch) << 5
    fixed.update({16: 0, 20: 0})

    level = min(p["PirSensitivity"], 9)
    fixed[22] = DIGIT_PIR[level]
    fixed[23] = 0 if level <= 5 else 1  # window nibble 0

    if not soft_upgrade:
        fixed[25] = (1 if sd_status not in (0, 3) else 0) | (2 if sd_status == 2 and p["SdLoop"] == 0 else 0)

    fixed.update({29: 0, 30: 104, 24: 0, 85: p["CamMode"], 86: p["FlashLed"]})
    if not sim or mcu_mode == 0:
        fixed[87] = 0
    fixed[84] = 1
    return fixed, optional


def poweroff_flag_bits(poweroff_type):
    """Bits 6 and 7 of register 27, which the power-off type alone decides."""
    return (0x40 if poweroff_type == 8 else 0) | (0x80 if poweroff_type in (1, 3, 5) else 0)


def module_control(p, r27, *, sim=True, mcu_mode=1, batch_written=False):
    """Register 21 given the power-off flags that were sent (bit 0 switches the module off)."""
    value = _analog_pir(min(p["PirSensitivity"], 9))
    if not sim:
        return value
    if mcu_mode:
        value |= 0x40 if p["RemoteControl"] == 1 else 0x20
    if p["GprsFlag"] and not batch_written and not (r27 & 1):
        value |= 0x80
    return value


def check_poweroff_set(registers, order, p, **ctx):
    """Differences between the set that was sent and the expected one, as readable lines."""
    poweroff_type = ctx.pop("poweroff_type", 0)
    fixed, optional = expected_registers(p, poweroff_type=poweroff_type, **ctx)
    problems = []
    for reg, want in sorted(fixed.items()):
        if reg not in registers:
            problems.append("register %d missing (want %d)" % (reg, want))
        elif registers[reg] != want:
            problems.append("register %d = %d, want %d" % (reg, registers[reg], want))
    allowed = set(fixed) | optional | {21, 27}
    extra = sorted(set(registers) - allowed)
    if extra:
        problems.append("registers not in a power-off set: %s" % extra)
    if 27 not in registers:
        problems.append("register 27 missing")
    else:
        want_bits = poweroff_flag_bits(poweroff_type)
        if registers[27] & 0xC0 != want_bits:
            problems.append("register 27 = 0x%02X, want bits 6..7 = 0x%02X" % (registers[27], want_bits))
        batch_written = p["SendMode"] != 0 and p["RemoteControl"] == 0
        want21 = module_control(p, registers[27], sim=ctx.get("sim", True), mcu_mode=ctx.get("mcu_mode", 1),
                                batch_written=batch_written)
        if registers.get(21) != want21:
            problems.append("register 21 = %s, want 0x%02X" % (registers.get(21), want21))
    if order.count(84) != 1 or order[-1] != 84:
        problems.append("the commit (84) must come once, last: %s" % order)
    for clock_reg, lo, hi in ((8, 24, 50), (9, 1, 12), (10, 1, 31), (11, 0, 23), (12, 0, 59), (13, 0, 59)):
        if clock_reg in registers and not lo <= registers[clock_reg] <= hi:
            problems.append("clock register %d = %d out of range" % (clock_reg, registers[clock_reg]))
    return problems


def why(result):
    """What a failed assertion shows: the timeline and the end of the program's console."""
    tail = "\n".join("%+8.3f %s" % (t, text) for t, text in result.console[-40:])
    return "\n%s\n--- end of the program console (%s) ---\n%s" % (result.render(brief=True), result.log_file, tail)
