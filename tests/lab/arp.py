#!/usr/bin/python3
"""ARP on one interface, for the lab tests: run inside a lab namespace (tarnel-lab exec).

  arp.py probe IF TARGET [--count N] [--interval-ms MS] [--wait-ms MS]
      sends N ARP requests for TARGET from IF and prints, as JSON, how many were sent and
      which MACs answered how often;
  arp.py count IF SECONDS --sender MAC
      prints "ready", then counts for SECONDS the ARP requests that arrive from MAC and prints
      the count as JSON.
"""

import argparse
import fcntl
import json
import select
import socket
import struct
import sys
import time

ETH_P_ARP = 0x0806
SIOCGIFHWADDR = 0x8927
SIOCGIFADDR = 0x8915
PACKET_OUTGOING = 4
REQUEST, REPLY = 1, 2


def Open(interface):
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
    sock.bind((interface, ETH_P_ARP))
    return sock


def Own(sock, interface, request):
    return fcntl.ioctl(sock.fileno(), request, struct.pack("256s", interface.encode()))


def MacText(raw):
    return "-".join(f"{b:02X}" for b in raw)


def Frame(mac, ip, target):
    header = b"\xff" * 6 + mac + struct.pack("!H", ETH_P_ARP)
    return header + struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, REQUEST, mac, ip, b"\0" * 6,
                                target)


def Arp(frame):
    """(op, sender MAC, sender IP) of an ARP frame, or None."""
    if len(frame) < 42 or frame[12:14] != struct.pack("!H", ETH_P_ARP):
        return None
    op, sha, spa = struct.unpack("!6xH6s4s", frame[14:32])
    return op, sha, spa


def Incoming(sock, until):
    while True:
        left = until - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            return
        frame, address = sock.recvfrom(2048)
        if address[2] != PACKET_OUTGOING:
            parsed = Arp(frame)
            if parsed:
                yield parsed


def Probe(args):
    sock = Open(args.interface)
    mac = Own(sock, args.interface, SIOCGIFHWADDR)[18:24]
    ip = Own(socket.socket(), args.interface, SIOCGIFADDR)[20:24]
    target = socket.inet_aton(args.target)
    macs = {}
    for _ in range(args.count):
        sock.send(Frame(mac, ip, target))
        for op, sha, spa in Incoming(sock, time.monotonic() + args.interval_ms / 1000):
            if op == REPLY and spa == target:
                macs[MacText(sha)] = macs.get(MacText(sha), 0) + 1
    for op, sha, spa in Incoming(sock, time.monotonic() + args.wait_ms / 1000):
        if op == REPLY and spa == target:
            macs[MacText(sha)] = macs.get(MacText(sha), 0) + 1
    print(json.dumps({"sent": args.count, "replies": sum(macs.values()), "macs": macs}))


def Count(args):
    sock = Open(args.interface)
    print("ready", flush=True)
    seen = sum(1 for op, sha, _ in Incoming(sock, time.monotonic() + args.seconds)
               if op == REQUEST and MacText(sha) == args.sender.upper())
    print(json.dumps({"requests": seen}), flush=True)


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    probe = modes.add_parser("probe")
    probe.add_argument("interface")
    probe.add_argument("target")
    probe.add_argument("--count", type=int, default=3)
    probe.add_argument("--interval-ms", type=int, default=20)
    probe.add_argument("--wait-ms", type=int, default=300)
    count = modes.add_parser("count")
    count.add_argument("interface")
    count.add_argument("seconds", type=float)
    count.add_argument("--sender", required=True)
    args = parser.parse_args()
    (Probe if args.mode == "probe" else Count)(args)


if __name__ == "__main__":
    sys.exit(main())
