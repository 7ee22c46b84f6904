#!/usr/bin/python3
"""Reads the shipped Windows program back and checks what Windows and Explorer take from it: a 32-bit
i386 program that loads no DLL of its own, Terminal Server aware; the icon group at index 0 with every
size Explorer asks for, matching the icon file it was made from; the version information; the manifest;
every resource in Simplified Chinese (0x0804), the language the version information declares.
   tests/windows/peresources.py PROGRAM.exe ICON.ico VERSION_STAMP"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
# The DLLs of Windows itself; anything else would have to lie beside the program.
SYSTEM_DLLS = {
    "advapi32", "bcrypt", "comctl32", "comdlg32", "crypt32", "dnsapi", "dwmapi", "gdi32", "imm32",
    "iphlpapi", "kernel32", "mpr", "msvcrt", "netapi32", "ntdll", "ole32", "oleaut32", "rpcrt4",
    "secur32", "setupapi", "shell32", "shlwapi", "user32", "userenv", "uxtheme", "version", "winmm",
    "winspool.drv", "ws2_32", "wtsapi32", "mswsock",
}
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
CHINESE_SIMPLIFIED = 0x0804
TERMINAL_SERVER_AWARE = 0x8000

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def resources(pe, kind):
    """(id, data) of every resource of one type, in the order Windows numbers them (ids ascending)."""
    found = []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id != kind:
            continue
        for item in entry.directory.entries:
            for language in item.directory.entries:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                found.append((item.id if item.id is not None else str(item.name), data))
    # Named resources come before numbered ones, each in order, as the resource compiler sorts them.
    return sorted(found, key=lambda pair: (isinstance(pair[0], int), pair[0]))


def resource_languages(pe):
    """(type, id, language) of every resource."""
    found = []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        for item in entry.directory.entries:
            for language in item.directory.entries:
                found.append((entry.id, item.id, language.id))
    return found


def icon_entries(data, header_size):
    """(width, height, bits, key) of each image of an icon directory: key is the image's offset in an
    .ico file (header_size 16) or its RT_ICON id in a program (header_size 14)."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    entries = []
    for index in range(count):
        if header_size == 16:
            width, height, _, _, _, bits, size, key = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        else:
            width, height, _, _, _, bits, size, key = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * index)
        entries.append((width or 256, height or 256, bits, size, key))
    return kind, entries


def check_icon(pe, ico_path):
    groups = resources(pe, RT_GROUP_ICON)
    if not check(groups, "the program has no icon group"):
        return
    images = dict(resources(pe, RT_ICON))
    _, group = groups[0]
    kind, entries = icon_entries(group, 14)
    check(kind == 1, "the first icon group is not an icon")
    check(sorted(e[0] for e in entries) == ICON_SIZES,
          f"icon index 0 has sizes {sorted(e[0] for e in entries)}, not {ICON_SIZES}")
    for width, height, bits, size, key in entries:
        check(width == height, f"the {width}x{height} icon is not square")
        check(bits == 32, f"the {width} px icon has {bits} bits per pixel, not 32")
        image = images.get(key)
        if not check(image is not None and len(image) == size, f"the {width} px icon's image {key} is missing"):
            continue
        if width == 256:
            check(image.startswith(b"\x89PNG"), "the 256 px icon is not stored as PNG")
    # Byte for byte the images of the icon file that res/regenerate.sh draws.
    with open(ico_path, "rb") as ico:
        ico_data = ico.read()
    _, ico_entries = icon_entries(ico_data, 16)
    by_size = {e[0]: ico_data[e[4]:e[4] + e[3]] for e in ico_entries}
    for width, _, _, _, key in entries:
        check(images.get(key) == by_size.get(width), f"the {width} px icon differs from {ico_path}")


def check_version(pe, stamp):
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    if not check(fixed is not None, "the program has no version information"):
        return
    numbers = (int(stamp[0:4]), int(stamp[4:8]), int(stamp[8:12]), int(stamp[12:14]))
    dotted = ".".join(str(n) for n in numbers)
    file_version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                    fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    product_version = (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
                       fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF)
    check(file_version == numbers, f"FILEVERSION is {file_version}, not {numbers} from the stamp {stamp}")
    check(product_version == numbers, f"PRODUCTVERSION is {product_version}, not {numbers}")
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
    expected = {
        "CompanyName": "Orvane",
        "ProductName": "Orvane Tessara 安装助手",
        "FileDescription": "Orvane Tessara 安装助手",
        "OriginalFilename": "Tessara安装助手.exe",
        "FileVersion": dotted,
        "ProductVersion": dotted,
        "LegalCopyright": f"© {numbers[0]} Orvane",
    }
    for key, value in expected.items():
        check(strings.get(key) == value, f"version string {key} is {strings.get(key)!r}, not {value!r}")
    translations = [var.entry for info in getattr(pe, "FileInfo", []) for block in info
                    for var in getattr(block, "Var", [])]
    check(translations == [{b"Translation": "0x0804 0x04b0"}], f"the translations are {translations}, not 0804 Unicode")
    return dotted


def check_languages(pe):
    others = [entry for entry in resource_languages(pe) if entry[2] != CHINESE_SIMPLIFIED]
    check(not others, f"resources (type, id, language) not in 0x0804: {others}")


def check_manifest(pe, dotted):
    manifests = resources(pe, RT_MANIFEST)
    if not check([m[0] for m in manifests] == [1], f"manifests {[m[0] for m in manifests]}, not one of id 1"):
        return
    root = ElementTree.fromstring(manifests[0][1])

    def texts(tag):
        return [element for element in root.iter() if element.tag.split("}")[-1] == tag]

    identities = [e for e in root if e.tag.split("}")[-1] == "assemblyIdentity"]
    check([e.get("version") for e in identities] == [dotted],
          f"the manifest's identity is {[e.get('version') for e in identities]}, not the file version {dotted}")
    controls = [e.attrib for e in texts("assemblyIdentity") if e.get("name") == "Microsoft.Windows.Common-Controls"]
    check(controls == [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}],
          f"no dependency on Common Controls 6: {controls}")
    levels = [e.get("level") for e in texts("requestedExecutionLevel")]
    check(levels == ["asInvoker"], f"requestedExecutionLevel is {levels}, not asInvoker")
    check([e.get("uiAccess") for e in texts("requestedExecutionLevel")] == ["false"], "uiAccess is not false")
    systems = {e.get("Id") for e in texts("supportedOS")}
    check(systems == set(SUPPORTED_OS), f"supportedOS lists {sorted(systems)}, not Windows 7 to 11")
    check([e.text for e in texts("longPathAware")] == ["true"], "the manifest is not longPathAware")
    # What Qt 5.15 sets itself (per-monitor, version 1), so the toolkit and the manifest agree.
    check([e.text for e in texts("dpiAware")] == ["true/pm"], "dpiAware is not true/pm")
    check([e.text for e in texts("dpiAwareness")] == ["PerMonitor"], "dpiAwareness is not PerMonitor")


def main(program, ico_path, stamp):
    pe = pefile.PE(program)
    check(pe.FILE_HEADER.Machine == 0x14C, f"machine {pe.FILE_HEADER.Machine:#x}, not i386")
    check(pe.OPTIONAL_HEADER.Magic == 0x10B, "not a PE32 file")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, "not a windowed (GUI) program")
    check(pe.OPTIONAL_HEADER.DllCharacteristics & TERMINAL_SERVER_AWARE, "not Terminal Server aware")
    dlls = sorted({entry.dll.decode("ascii").lower().removesuffix(".dll") for entry in pe.DIRECTORY_ENTRY_IMPORT})
    foreign = [dll for dll in dlls if dll not in SYSTEM_DLLS]
    check(not foreign, f"the program loads DLLs that Windows lacks: {foreign}")
    check_icon(pe, ico_path)
    dotted = check_version(pe, stamp)
    check_languages(pe)
    check_manifest(pe, dotted)
    for failure in failures:
        print(f"peresources: {failure}", file=sys.stderr)
    if not failures:
        print(f"peresources: {program}: PE32 i386, Terminal Server aware, loads only {', '.join(dlls)}; "
              "icon, version and manifest as built, all in 0x0804")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
