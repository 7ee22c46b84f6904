#!/usr/bin/python3
"""Prints the icon a Windows shortcut (.lnk) shows, as "INDEX<TAB>LOCATION": the shell link's
IconIndex and its ICON_LOCATION string.
   tests/windows/lnkicon.py SHORTCUT.lnk"""
import struct
import sys

HAS_TARGET_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


def icon_of(data):
    header_size, = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C:
        raise ValueError("not a shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    index, = struct.unpack_from("<i", data, 0x38)
    offset = header_size
    if flags & HAS_TARGET_ID_LIST:
        size, = struct.unpack_from("<H", data, offset)
        offset += 2 + size
    if flags & HAS_LINK_INFO:
        size, = struct.unpack_from("<I", data, offset)
        offset += size
    location = None
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION):
        if not flags & flag:
            continue
        count, = struct.unpack_from("<H", data, offset)
        offset += 2
        width = 2 if flags & IS_UNICODE else 1
        text = data[offset:offset + count * width]
        offset += count * width
        if flag == HAS_ICON_LOCATION:
            location = text.decode("utf-16-le" if width == 2 else "mbcs" if sys.platform == "win32" else "latin-1")
    return index, location


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as link:
        index, location = icon_of(link.read())
    if location is None:
        sys.exit("lnkicon: the shortcut names no icon")
    print(f"{index}\t{location}")
