"""Upgrade packages built here from the description of their format, independently of the
program: the CFG description (fixed offsets, Base64 versions, rule bits, MD5 of the package),
ZIP archives with and without the expected files, and a hostile archive."""

import base64
import hashlib
import io
import zipfile
from records import crc16_arc

LOCAL_VERSION = "RXP4KBsW6T3"  # the program's firmware version


def cfg(package, src=LOCAL_VERSION, dst="RXP4KBsW6T4", code=0, mask=0, wrong_md5=False):
    b = bytearray(300)
    s = base64.b64encode(src.encode())
    d = base64.b64encode(dst.encode())
    assert len(s) <= 32 and len(d) <= 32
    b[48:48 + len(s)] = s
    b[112:112 + len(d)] = d
    b[176] = code
    b[184] = mask
    digest = bytearray(hashlib.md5(package).digest())
    if wrong_md5:
        digest[15] ^= 0x01
    b[256:272] = digest
    return bytes(b)


def image(size, seed=1):
    """Deterministic image bytes (with FF EE pairs in them, which a frame splitter must survive)."""
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += bytes([x >> 16 & 0xFF, 0xFF, 0xEE, x >> 8 & 0xFF])
    return bytes(out[:size])


def zip_bytes(entries):
    """entries: [(name, bytes)] in order; names are written as given (also hostile ones)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), data)
    return buf.getvalue()


def fw_ota_zip(dsp_image, wrong_md5=False, extra=()):
    return zip_bytes([("DSP_UPGRADE.bin", dsp_image), ("DSP_UPGRADE.CFG", cfg(dsp_image, wrong_md5=wrong_md5))] + list(extra))


def hostile_zip(dsp_image):
    return zip_bytes([("DSP_UPGRADE.bin", dsp_image), ("DSP_UPGRADE.CFG", cfg(dsp_image)),
                      ("../backup.txt", b'{"CustomerParam":{}}'), ("../../misc/download_PrivateKey.key", b"evil")])


def expected_packets(img):
    """(number, length, frame CRC as 4 hex digits) of every 0xEE packet the image needs."""
    out = []
    for n, at in enumerate(range(0, len(img), 256)):
        data = img[at:at + 256]
        body = bytes([0xEE, n >> 8, n & 0xFF, len(data) >> 8, len(data) & 0xFF]) + data
        out.append((n, len(data), "%04X" % crc16_arc(body)))
    return out
