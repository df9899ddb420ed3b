#!/usr/bin/env python3
"""Rewrites the Stream Deck plugin archive that `streamdeck pack` made, reproducibly.

Usage: archive.py PACKED.streamDeckPlugin OUT.streamDeckPlugin

pack chooses what goes in (it validates the folder, leaves out logs and source maps, and
writes the version into the manifest) but stamps each entry with the clock. The same entries
are written again in name order, each dated SOURCE_DATE_EPOCH (seconds; required), mode 644,
deflated at level 9, so that two builds of the same commit give the same bytes.
"""
import datetime
import os
import sys
import zipfile


def fail(message):
    print(f"archive: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) != 3:
        fail("usage: archive.py PACKED.streamDeckPlugin OUT.streamDeckPlugin")
    packed, out = sys.argv[1:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH (seconds since 1970) is not set")
    # Zip dates start in 1980 and carry no zone.
    when = datetime.datetime.fromtimestamp(max(int(epoch), 315532800), datetime.timezone.utc)
    stamp = (when.year, when.month, when.day, when.hour, when.minute, when.second)
    with zipfile.ZipFile(packed) as source:
        entries = sorted((i for i in source.infolist() if not i.is_dir()), key=lambda i: i.filename)
        if not any(i.filename.endswith(".sdPlugin/manifest.json") for i in entries):
            fail(f"{packed} holds no manifest")
        tmp = out + ".tmp"
        with zipfile.ZipFile(tmp, "w") as target:
            for i in entries:
                info = zipfile.ZipInfo(i.filename, date_time=stamp)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 3
                info.external_attr = 0o100644 << 16
                target.writestr(info, source.read(i), compresslevel=9)
        os.replace(tmp, out)
    print(f"archive: {out} ({len(entries)} files)")


if __name__ == "__main__":
    main()
