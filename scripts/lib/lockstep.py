#!/usr/bin/env python3
"""Commands per second a simulator answers in lockstep: CONNECTIONS connections, one to each
address of the range FIRST..FIRST+CONNECTIONS-1, each with one query of the MAC in flight at a
time, for SECONDS, spread over PROCESSES client processes so that the client is not what bounds
the figure.
    lockstep.py FIRST CONNECTIONS SECONDS PROCESSES"""
import ipaddress
import multiprocessing
import selectors
import socket
import sys
import time

PORT = 65530
QUERY_MAC = bytes.fromhex("FAFB4101060000FCFD")
REPLY_BYTES = 14


def client(addresses, seconds, counts, slot):
    sel = selectors.DefaultSelector()
    for address in addresses:
        s = socket.create_connection((address, PORT))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, [0])
        s.send(QUERY_MAC)
    answered = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in sel.select(1):
            state = key.data
            data = key.fileobj.recv(4096)
            if not data:
                sys.exit("the simulator closed a connection")
            state[0] += len(data)
            while state[0] >= REPLY_BYTES:
                state[0] -= REPLY_BYTES
                answered += 1
                key.fileobj.send(QUERY_MAC)
    counts[slot] = answered


def main():
    first = ipaddress.IPv4Address(sys.argv[1])
    one = len(sys.argv) > 5 and sys.argv[5] == "one"
    connections, seconds, processes = int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    addresses = [str(first + (0 if one else k)) for k in range(connections)]
    counts = multiprocessing.Array("q", processes)
    workers = [multiprocessing.Process(target=client,
                                       args=(addresses[p::processes], seconds, counts, p))
               for p in range(processes)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print(f"{sum(counts) / seconds:.0f}")


if __name__ == "__main__":
    main()
