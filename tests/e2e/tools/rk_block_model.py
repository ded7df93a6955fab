#!/usr/bin/python3
"""An independent description of the persisted blocks and log formats, written from the
documented tables (offsets, widths, defaults, checksums), used to check the bench tools
byte by byte. It shares no code with the C++ layouts on purpose."""
import base64
import struct
import zlib

# (name, offset, width, kind) of the trailcam-mqtt parameter block; kind: u8 s8 u16 u32 text magic
MQTT_PARAM = [("magic", 0, 4, "magic"), ("fw_size", 4, 4, "u32"), ("crc32", 8, 4, "u32")]
for i, n in enumerate(["CamMode", "ImgSize", "Multishot", "MultishotInterval", "VideoSize", "VideoLenth", "VideoOptions",
                       "VideoFps", "FlashLed", "SdLoop", "BatteryType", "DebugMode", "NightMode", "Zoom", "LightFreq",
                       "SendPicSize", "VideoH265", "LedStrength", "AutoOperatorFlag"]):
    MQTT_PARAM.append((n, 12 + i, 1, "u8"))
MQTT_PARAM += [("TimeZone", 31, 1, "s8"), ("TimeZoneSign", 32, 1, "u8"), ("TimeZoneH", 33, 1, "s8"), ("TimeZoneM", 34, 1, "u8")]
for i, n in enumerate(["PirSensitivity", "DigitPirSensitivity", "DigitPirConfig", "DigitPirWindow", "CamName", "PirSwitch",
                       "PirDelaySwitch", "TimelapseSwitch", "WorkTime1Switch", "WorkTime2Switch", "PwdSwitch", "StampSwitch",
                       "AutoOffSwitch", "DailyReportDebugMins"]):
    MQTT_PARAM.append((n, 35 + i, 1, "u8"))
for rec, off in [("WorkTime1Start", 54), ("WorkTime1Stop", 62), ("WorkTime2Start", 70), ("WorkTime2Stop", 78),
                 ("TimelapseTime", 86), ("PirDelayTime", 94)]:
    MQTT_PARAM += [(rec + ".Hour", off, 1, "u8"), (rec + ".Min", off + 1, 1, "u8"), (rec + ".Sec", off + 2, 1, "u8")]
MQTT_PARAM += [("DailyReportTime1.Hour", 102, 1, "u8"), ("DailyReportTime1.Min", 103, 1, "u8"),
               ("DailyReportTime2.Hour", 110, 1, "u8"), ("DailyReportTime2.Min", 111, 1, "u8")]
MQTT_PARAM += [("BatchTimeHour[%d]" % i, 114 + i, 1, "u8") for i in range(4)]
MQTT_PARAM += [("BatchTimeMinute[%d]" % i, 118 + i, 1, "u8") for i in range(4)]
for i, n in enumerate(["GpsSwitch", "GpsSendType", "DateAuto", "DateStyle", "RemoteControl", "GprsFlag",
                       "PicUponDailyReport", "UploadSwitch", "SendMaxNum", "SendMode", "SendMultishot", "VerizonPriority",
                       "LogLevel"]):
    MQTT_PARAM.append((n, 122 + i, 1, "u8"))
MQTT_PARAM += [("LogModSwitch[%d]" % i, 135 + i, 1, "u8") for i in range(10)]
MQTT_PARAM += [("FtpIP", 145, 40, "text"), ("FtpPort", 185, 5, "text"), ("FtpUsername", 190, 40, "text"),
               ("FtpPassword", 230, 40, "text"), ("CameraNameStr", 270, 13, "text"), ("CameraPwdStr", 283, 7, "text"),
               ("WifiApPWD", 290, 32, "text"), ("OperatorCode", 322, 8, "text"), ("ApnGPRS", 330, 40, "text"),
               ("ApnUsername", 370, 40, "text"), ("ApnPassword", 410, 20, "text"), ("ICCID", 430, 22, "text"),
               ("IMEI", 452, 16, "text"), ("ModuleVersion", 468, 50, "text"), ("ModuleSubversion", 518, 50, "text"),
               ("Latitude", 568, 16, "text"), ("Longitude", 584, 16, "text"), ("QLogSwitch", 600, 1, "u8"),
               ("SimOtaCount", 601, 1, "u8"), ("SimRplmnCleanCount", 602, 1, "u8"), ("checksum", 604, 4, "u32")]
MQTT_PARAM_SECRETS = {"FtpPassword", "CameraPwdStr", "WifiApPWD", "ApnPassword"}

MQTT_STATS = [("loaded", 0, 1, "u8"), ("DrNum", 1, 1, "u8"), ("Year", 4, 2, "u16"), ("month", 6, 2, "u16"),
              ("day", 8, 2, "u16"), ("TriggerTimes", 10, 2, "u16"), ("SendPicDayCnt", 16, 2, "u16"),
              ("SendThumbTotalTime", 32, 4, "u32"), ("OldFileStr", 56, 12, "text"), ("GpsSendFlag", 68, 2, "u16"),
              ("cardErrAlarmFlag", 95, 1, "u8"), ("CardErrCnt", 96, 1, "u8"), ("KeepAliveErrorNum", 97, 1, "u8")]

HTTP_PARAM = [("CamMode", 1, 1, "u8"), ("ImgSize", 2, 1, "u8"), ("Multishot", 6, 1, "u8"), ("SdLoop", 16, 1, "u8"),
              ("GprsMode", 21, 1, "u8"), ("DebugMode", 32, 1, "u8"), ("TimeZone", 35, 1, "s8"),
              ("DefaultYear", 44, 2, "u16"), ("FirstUpdateFlag", 51, 1, "u8"), ("TimelapseTime.Hour", 72, 2, "u16"),
              ("TimelapseTime.Sec", 76, 2, "u16"), ("WorkTime1Start.Hour", 84, 2, "u16"), ("WorkTime2Stop.Min", 122, 2, "u16"),
              ("PirDelayTime.Sec", 136, 2, "u16"), ("DailyReportInterval.Hour", 144, 2, "u16"),
              ("Latitude", 174, 16, "text"), ("Longitude", 190, 16, "text"), ("QlogSwitch", 206, 1, "u8"),
              ("checksum", 220, 4, "u32")]

HTTP_STATS = [("GpsTimeoutCnt", 2, 2, "u16"), ("SendPicDayCnt", 16, 2, "u16"), ("StoredMediaCnt", 48, 2, "u16"),
              ("GpsFailCnt", 64, 1, "u8"), ("ApnGPRS", 74, 40, "text"), ("ApnPassword", 154, 20, "text"),
              ("WebIP", 478, 20, "text"), ("WebPort", 498, 2, "u16"), ("IMEI", 582, 32, "text"), ("Token", 851, 64, "text"),
              ("Uuid", 947, 36, "text"), ("PowerOnType", 983, 1, "u8"), ("FcTemper", 984, 1, "s8"),
              ("BatRemainCap", 985, 1, "u8"), ("ServiceDate.Year", 1176, 2, "u16"), ("TimeZoneOffset", 1200, 4, "s32"),
              ("OtaTotal", 1212, 4, "u32"), ("checksum", 1216, 4, "u32")]
HTTP_STATS_SECRETS = {"ApnPassword", "Token"}

SIZES = {("mqtt", "param"): 608, ("mqtt", "stats"): 100, ("http", "param"): 224, ("http", "stats"): 1220}
CHECKSUM_AT = {("mqtt", "param"): 604, ("http", "param"): 220, ("http", "stats"): 1216}


def byte_sum(b):
    return sum(b) & 0xFFFFFFFF


def put_text(b, off, width, text):
    raw = text.encode()[: width - 1]
    b[off:off + width] = raw + b"\0" * (width - len(raw))


def field_value(b, off, width, kind):
    if kind in ("text", "magic"):
        raw = bytes(b[off:off + width])
        return raw.split(b"\0", 1)[0].decode("latin-1")
    fmt = {"u8": "<B", "s8": "<b", "u16": "<H", "u32": "<I", "s32": "<i"}[kind]
    return struct.unpack_from(fmt, b, off)[0]


def line_text(value):
    """How a value appears in a Name=value line: control bytes, non-ASCII bytes and the
    backslash as \\xNN, so one field stays one line."""
    if not isinstance(value, str):
        return str(value)
    return "".join(c if 0x20 <= ord(c) < 0x7F and c != "\\" else "\\x%02x" % ord(c) for c in value)


def put_value(b, off, width, kind, value):
    if kind == "text":
        put_text(b, off, width, value)
    else:
        fmt = {"u8": "<B", "s8": "<b", "u16": "<H", "u32": "<I", "s32": "<i"}[kind]
        struct.pack_into(fmt, b, off, int(value))


def seal(b, edition, block):
    at = CHECKSUM_AT.get((edition, block))
    if at is not None:
        struct.pack_into("<I", b, at, byte_sum(b[:at]))


def mqtt_param_defaults(settings):
    b = bytearray(608)
    b[0:4] = b"FCDA"
    struct.pack_into("<I", b, 4, 608)
    singles = {13: 5, 14: 1, 15: 1, 16: 2, 17: 5, 18: 2, 19: 1, 21: 1, 24: 2, 25: 1, 28: 1, 30: 1, 35: 5, 36: 9, 37: 1,
               40: 1, 41: 1, 46: 1, 47: 1, 96: 10, 124: 1, 125: 1, 127: 1, 128: 1, 129: 3, 132: 1, 134: 1}
    for off, v in singles.items():
        b[off] = v
    b[135:145] = bytes([1, 1, 1, 1, 1, 0, 0, 1, 0, 1])
    put_text(b, 145, 40, settings.get("ftp_server", ""))
    put_text(b, 185, 5, "21")
    put_text(b, 190, 40, settings.get("ftp_user", ""))
    put_text(b, 230, 40, settings.get("ftp_password", ""))
    pwd = settings.get("camera_password", "")
    if len(pwd) == 6 and pwd.isdigit():
        put_text(b, 283, 7, pwd)
    # Factory reset: CRC-32 of bytes 12..607 while the checksum is still zero; then the
    # forced save seals the checksum.
    struct.pack_into("<I", b, 8, zlib.crc32(bytes(b[12:608])))
    seal(b, "mqtt", "param")
    return bytes(b)


def mqtt_stats_defaults():
    b = bytearray(100)
    b[0] = 1  # loaded
    b[1] = 2  # daily report slot
    return bytes(b)


def http_param_defaults():
    b = bytearray(224)
    b[2] = 4          # ImgSize
    b[16] = 1         # SdLoop
    b[21] = 1         # GprsMode
    b[30] = 1         # StampSwitch
    b[31] = 1         # DateStyle
    struct.pack_into("<H", b, 44, 2024)
    b[51] = 1         # first start
    struct.pack_into("<H", b, 76, 30)   # time-lapse 30 s
    struct.pack_into("<H", b, 144, 24)  # daily report every 24 h
    seal(b, "http", "param")
    return bytes(b)


def http_stats_defaults(settings):
    b = bytearray(1220)
    host = settings.get("http_service_host", "")
    if host and len(host) < 20:
        put_text(b, 478, 20, host)
    struct.pack_into("<H", b, 498, 28015)
    seal(b, "http", "stats")
    return bytes(b)


def mark_saved_mqtt_param(b):
    """What the program's save stamps on a trailcam-mqtt parameter block."""
    b[0:4] = b"FCDA"
    struct.pack_into("<I", b, 4, 608)
    struct.pack_into("<I", b, 8, 128)
    seal(b, "mqtt", "param")


def encode_log(pieces):
    """trailcam-mqtt log files: each piece Base64 on its own line."""
    return b"".join(base64.b64encode(p) + b"\n" for p in pieces)
