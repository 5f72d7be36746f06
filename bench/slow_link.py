#!/usr/bin/env python3
"""A TCP proxy on loopback that behaves like a slow network link.

Every byte is delayed by the one-way latency and shares the link's bandwidth with the other bytes
going the same way; a new connection pays one round trip for the TCP handshake before its first
byte leaves. Prints "listening PORT" once it accepts connections, and one line per closed
connection: "connection ID up BYTES down BYTES". Stops by itself after --lifetime seconds.
"""
import argparse
import asyncio
import sys

CHUNK = 8 * 1024  # small chunks keep the arrival of a response's first bytes honest


class Direction:
    """One way of the link: a serialising queue shared by every connection."""

    def __init__(self, one_way, bytes_per_second):
        self.one_way = one_way
        self.bytes_per_second = bytes_per_second
        self.free_at = 0.0  # when the link finishes sending what is queued already

    def arrival(self, now, size, not_before):
        start = max(now, self.free_at, not_before)
        self.free_at = start + size / self.bytes_per_second
        return self.free_at + self.one_way


async def pump(reader, writer, direction, not_before, counter, key):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            item = await queue.get()
            if item is None:
                break
            at, data = item
            delay = at - loop.time()
            if delay > 0:
                await asyncio.sleep(delay)
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                break
            counter[key] += len(data)
            queue.put_nowait((direction.arrival(loop.time(), len(data), not_before), data))
    except ConnectionError:
        pass
    queue.put_nowait(None)
    try:
        await sender
    except ConnectionError:
        pass


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--listen-port", type=int, default=0)
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--one-way-ms", type=float, default=25.0)
    parser.add_argument("--mbit", type=float, default=20.0)
    parser.add_argument("--lifetime", type=float, default=3600.0)
    args = parser.parse_args()

    one_way = args.one_way_ms / 1000
    rate = args.mbit * 1e6 / 8
    up, down = Direction(one_way, rate), Direction(one_way, rate)
    next_id = 0

    async def on_client(client_reader, client_writer):
        nonlocal next_id
        next_id += 1
        ident = next_id
        loop = asyncio.get_running_loop()
        # SYN out, SYN-ACK back: the client's first byte can leave only one round trip from now.
        handshake_done = loop.time() + 2 * one_way
        counter = {"up": 0, "down": 0}
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1",
                                                                         args.target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(
            pump(client_reader, server_writer, up, handshake_done, counter, "up"),
            pump(server_reader, client_writer, down, handshake_done, counter, "down"))
        for writer in (client_writer, server_writer):
            writer.close()
        print(f"connection {ident} up {counter['up']} down {counter['down']}", flush=True)

    server = await asyncio.start_server(on_client, "127.0.0.1", args.listen_port)
    print(f"listening {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await asyncio.sleep(args.lifetime)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
