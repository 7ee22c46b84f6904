#!/usr/bin/env python3
"""Slow downloads beside a load check: COUNT connections to 127.0.0.1:PORT, each asking for one of the
PATHs in turn and reading its answer at RATE bytes per second until SECONDS have passed; then one line
that says how many were answered, how many were still reading at the end and at what rate they read."""
import argparse
import asyncio
import time


async def download(port, path, rate, until, stats):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=64 * 1024)
    except OSError:
        stats["failed"] += 1
        return
    try:
        writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        if head.split(b" ", 2)[1] != b"200":
            stats["failed"] += 1
            return
        stats["answered"] += 1
        started = time.monotonic()
        got = 0
        while True:
            now = time.monotonic()
            if now >= until:
                stats["reading"] += 1
                break
            allowed = rate * (now - started) - got
            if allowed < 4096:
                await asyncio.sleep(0.05)
                continue
            data = await reader.read(int(min(allowed, 64 * 1024)))
            if not data:
                stats["ended"] += 1
                break
            got += len(data)
        stats["bytes"] += got
        stats["seconds"] += time.monotonic() - started
    except (OSError, asyncio.IncompleteReadError, IndexError):
        stats["failed"] += 1
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--rate", type=int, default=64 * 1024)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    stats = dict(answered=0, reading=0, ended=0, failed=0, bytes=0, seconds=0.0)
    until = time.monotonic() + args.seconds
    await asyncio.gather(*(download(args.port, args.paths[i % len(args.paths)], args.rate, until, stats)
                           for i in range(args.count)))
    each = stats["bytes"] / stats["seconds"] / 1024 if stats["seconds"] else 0
    print(f"slow downloads: {args.count} asked, {stats['answered']} answered, {stats['reading']} still reading "
          f"after {args.seconds:.0f} s, {stats['ended']} ended early, {stats['failed']} failed; "
          f"{each:.1f} KiB/s each on average, {stats['bytes'] / 1048576:.0f} MiB in all", flush=True)


asyncio.run(main())
