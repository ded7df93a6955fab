"""OTA packages built from the description of their format, independently of the program:
the CFG description (Base64 versions at 48 and 112, rule bits at 176 and 184, the package's
MD5 at 256) and stored ZIP archives padded to an exact size with the archive comment."""

import base64
import hashlib
import io
import random

VERSION = "HTTPCAM-1.0.3"  # the software version the bench tool reports
import zipfile


def cfg(package, src, dst="HTTPCAM-1.0.4", wrong_md5=False, code=0, mask=0):
    b = bytearray(300)
    s, d = base64.b64encode(src.encode()), base64.b64encode(dst.encode())
    b[48:48 + len(s)] = s
    b[112:112 + len(d)] = d
    b[176], b[184] = code, mask
    digest = bytearray(hashlib.md5(package).digest())
    if wrong_md5:
        digest[0] ^= 0x80
    b[256:272] = digest
    return bytes(b)


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def zip_of(entries, size=None):
    """A stored ZIP of (name, bytes); with size, padded to exactly that many bytes."""
    def build(comment):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
            for name, data in entries:
                z.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), data)
            z.comment = comment
        return buf.getvalue()
    data = build(b"")
    if size is not None:
        pad = size - len(data)
        assert 0 <= pad <= 65535, "entries do not fit the size"
        data = build(b"p" * pad)
        assert len(data) == size
    return data


def app_zip(image, version, size=None, wrong_md5=False, code=0, mask=0):
    return zip_of([("UpgradeSD.bin", image),
                   ("Q900Upgrade.CFG", cfg(image, version, wrong_md5=wrong_md5, code=code, mask=mask))], size)
