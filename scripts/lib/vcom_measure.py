#!/usr/bin/env python3
# The measurements of scripts/bench-vcom.sh, on a port (a bridge's pseudo-terminal, or a TCP
# connection straight to the channel) and the simulated unit's serial side:
#   vcom_measure.py throughput PORT SERIAL MIB    -> "to_unit_mib_s from_unit_mib_s"
#   vcom_measure.py rtt PORT SERIAL COUNT         -> "median_ms p99_ms"
# PORT tcp:ADDRESS:PORT is a plain TCP connection (the floor the bridges add to).
import os
import select
import socket
import sys
import time
import tty


class End:
    def __init__(self, where):
        if where.startswith("tcp:"):
            _, host, port = where.split(":")
            self.sock = socket.create_connection((host, int(port)))
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.sock.setblocking(False)
            self.fd = self.sock.fileno()
        else:
            self.sock = None
            self.fd = os.open(where, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(self.fd)

    def write(self, data):
        try:
            return os.write(self.fd, data)
        except BlockingIOError:
            return 0

    def read(self, n=1 << 16):
        try:
            return os.read(self.fd, n)
        except BlockingIOError:
            return b""


def one_way(src, dst, size):
    chunk = bytes(range(256)) * 256
    sent = received = 0
    start = time.perf_counter()
    while received < size:
        want_write = [src.fd] if sent < size else []
        readable, writable, _ = select.select([dst.fd], want_write, [], 5)
        if not readable and not writable:
            raise SystemExit("stalled at %d of %d bytes" % (received, size))
        if writable:
            sent += src.write(chunk[: min(len(chunk), size - sent)])
        if readable:
            received += len(dst.read())
    return size / (1 << 20) / (time.perf_counter() - start)


def throughput(port, serial, mib):
    size = int(mib) << 20
    to_unit = one_way(port, serial, size)
    from_unit = one_way(serial, port, size)
    print("%.1f %.1f" % (to_unit, from_unit))


def rtt(port, serial, count):
    samples = []
    for _ in range(int(count)):
        start = time.perf_counter()
        port.write(b"x")
        while not serial.read(1):
            select.select([serial.fd], [], [], 1)
        serial.write(b"y")
        while not port.read(1):
            select.select([port.fd], [], [], 1)
        samples.append((time.perf_counter() - start) * 1000)
    samples.sort()
    print("%.3f %.3f" % (samples[len(samples) // 2], samples[int(len(samples) * 0.99) - 1]))


def main():
    what, port, serial, amount = sys.argv[1:5]
    port_end, serial_end = End(port), End(serial)
    time.sleep(0.3)  # the bridge connects on open
    {"throughput": throughput, "rtt": rtt}[what](port_end, serial_end, amount)


main()
