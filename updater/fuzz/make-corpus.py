#!/usr/bin/env python3
"""Writes the seed corpora of the updater's fuzz targets: OUT/unpack (gzip tarballs, honest and
hostile), OUT/unpack-tar (the same tarballs before compression) and OUT/manifest (one form
byte, then a manifest or a body to be signed)."""
import gzip
import io
import os
import sys
import tarfile

out = sys.argv[1]
for sub in ("unpack", "unpack-tar", "manifest"):
    os.makedirs(os.path.join(out, sub), exist_ok=True)


def member(t, name, kind=tarfile.REGTYPE, data=b"", mode=0o644, link=""):
    i = tarfile.TarInfo(name)
    i.type, i.mode, i.linkname, i.size = kind, mode, link, len(data)
    t.addfile(i, io.BytesIO(data) if data else None)


def tarball(name, fill, fmt=tarfile.GNU_FORMAT):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        fill(t)
    with open(os.path.join(out, "unpack", name), "wb") as f:
        f.write(gzip.compress(buf.getvalue(), mtime=0))
    with open(os.path.join(out, "unpack-tar", name[: -len(".gz")]), "wb") as f:
        f.write(buf.getvalue())


def release(t):
    member(t, "Jorvane Zib", tarfile.DIRTYPE, mode=0o755)
    member(t, "Jorvane Zib/jv-bundle.txt", data=b"id=zib-linux\nversion=3.1.1\n")
    member(t, "Jorvane Zib/bin/jorvane-zib", data=b"#!/bin/sh\n", mode=0o4755)
    member(t, "Jorvane Zib/lib/libzib.so.1", data=b"lib")
    member(t, "Jorvane Zib/lib/libzib.so", tarfile.SYMTYPE, link="libzib.so.1")
    member(t, "Jorvane Zib/share/" + "n" * 150 + ".txt", data=b"long name")


tarball("release-gnu.tar.gz", release)
tarball("release-pax.tar.gz", release, tarfile.PAX_FORMAT)
tarball("release-ustar.tar.gz", lambda t: member(t, "a/b/c.txt", data=b"x" * 700), tarfile.USTAR_FORMAT)
tarball("escape.tar.gz", lambda t: member(t, "../outside/x", data=b"x"))
tarball("link-out.tar.gz", lambda t: member(t, "l", tarfile.SYMTYPE, link="../../outside"))
tarball("through-link.tar.gz", lambda t: (member(t, "up", tarfile.SYMTYPE, link="a"),
                                          member(t, "a", tarfile.DIRTYPE),
                                          member(t, "up/f", data=b"x")))
tarball("hard-link.tar.gz", lambda t: (member(t, "f", data=b"x"), member(t, "h", tarfile.LNKTYPE, link="f")))
tarball("fifo.tar.gz", lambda t: member(t, "p", tarfile.FIFOTYPE))
tarball("deep.tar.gz", lambda t: member(t, "d/" * 70 + "f", data=b"x"))

body = (b'{"v":1,"apps":{"zib-linux":{"latest":"linux-3.1.1","min_supported":"linux-3.0.0",'
        b'"key":"zib-linux/Jorvane Zib 3.1.1.tar.gz","sha256":"' + b"ab" * 32 + b'","size":1234}}}')
seeds = {
    "signed-ok": b"\x01" + body,
    "signed-no-app": b"\x01" + body.replace(b"zib-linux\":", b"other\":"),
    "signed-array": b"\x01[1,2]",
    "signed-float-v": b"\x01" + body.replace(b'"v":1', b'"v":1e300'),
    "raw-bad-signature": b"\x00JVUPD1 " + b"A" * 86 + b"==\n" + body,
    "raw-no-line": b"\x00JVUPD1 AB==",
}
for name, data in seeds.items():
    with open(os.path.join(out, "manifest", name), "wb") as f:
        f.write(data)
