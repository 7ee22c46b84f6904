#!/usr/bin/env python3
"""Slow downloads beside a load check: COUNT connections to 127.0.0.1:PORT, each asking for one of the
PATHs in turn and reading its answer at RATE bytes per second until SECONDS have passed; beside them IDLE
connections that ask the same and then take nothing. Then one line that says how many were answered, how
many were still reading at the end, how many were reset or ended early and at what rate they read, and
one line that says how many of the idle ones the server dropped (each is read out at the end: one that
was dropped ends before its Content-Length)."""
import argparse
import asyncio
import time


async def ask(port, path):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=64 * 1024)
    writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    status = head.split(b" ", 2)[1]
    length = -1
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    return reader, writer, status, length


async def download(port, path, rate, until, stats):
    try:
        reader, writer, status, _ = await ask(port, path)
    except (OSError, asyncio.IncompleteReadError, IndexError):
        stats["failed"] += 1
        return
    try:
        if status != b"200":
            stats["failed"] += 1
            return
        stats["answered"] += 1
        started = time.monotonic()
        got = 0
        try:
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
        except ConnectionResetError:
            stats["reset"] += 1
            stats["reset_after"].append(time.monotonic() - started)
        stats["bytes"] += got
        stats["seconds"] += time.monotonic() - started
    finally:
        writer.close()


async def idle(port, path, until, stats):
    try:
        reader, writer, status, length = await ask(port, path)
    except (OSError, asyncio.IncompleteReadError, IndexError):
        stats["idle_failed"] += 1
        return
    try:
        await asyncio.sleep(max(0, until - time.monotonic()))
        got = 0
        try:
            while True:
                data = await asyncio.wait_for(reader.read(1 << 20), 10)
                if not data:
                    break
                got += len(data)
        except (OSError, asyncio.TimeoutError):
            pass
        stats["idle_dropped" if status == b"200" and got < length else "idle_kept"] += 1
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--idle", type=int, default=0)
    parser.add_argument("--rate", type=int, default=64 * 1024)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    stats = dict(answered=0, reading=0, ended=0, reset=0, reset_after=[], failed=0, bytes=0, seconds=0.0,
                 idle_dropped=0, idle_kept=0, idle_failed=0)
    until = time.monotonic() + args.seconds
    await asyncio.gather(*(download(args.port, args.paths[i % len(args.paths)], args.rate, until, stats)
                           for i in range(args.count)),
                         *(idle(args.port, args.paths[i % len(args.paths)], until, stats) for i in range(args.idle)))
    each = stats["bytes"] / stats["seconds"] / 1024 if stats["seconds"] else 0
    resets = stats["reset_after"]
    when = f" (after {min(resets):.0f} to {max(resets):.0f} s)" if resets else ""
    print(f"slow downloads: {args.count} asked, {stats['answered']} answered, {stats['reading']} still reading "
          f"after {args.seconds:.0f} s, {stats['reset']} reset{when}, {stats['ended']} ended early, "
          f"{stats['failed']} failed; {each:.1f} KiB/s each on average, {stats['bytes'] / 1048576:.0f} MiB in all",
          flush=True)
    if args.idle:
        print(f"idle downloads: {args.idle} asked, {stats['idle_dropped']} dropped by the server, "
              f"{stats['idle_kept']} kept, {stats['idle_failed']} failed", flush=True)


asyncio.run(main())
