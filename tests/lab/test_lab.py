#!/usr/bin/python3
"""tarnel-lab: labs built, used and removed, each test with a lab of its own (labsupport)."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from labsupport import ARP, LAB, PYTHON, RUN_DIR, LabCase, Leftovers, Main, Run

FACTORY = "192.168.1.200"


def Macs(units):
    return [f"04-12-4C-00-00-{k:02X}" for k in units]


def Row(status, k):
    return status["units"][k - 1]


def Summary(status):
    """Per unit: where it is, its MAC, plugged, running: what a person reads of status."""
    return [(row["address"], row["mac"], row["plugged"], row["listening"])
            for row in status["units"]]


class UpStatusDown(LabCase):
    def test_units_answer_at_their_own_addresses_with_their_macs(self):
        lab = self.NewLab()
        said = lab.Up("--units", "3")
        for mac in Macs([1, 2, 3]):
            self.assertIn(mac, said)  # the plan names them
        status = lab.Status()
        addresses = ["192.168.1.11", "192.168.1.12", "192.168.1.13"]
        self.assertEqual(Summary(status), [(a, m, True, True)
                                           for a, m in zip(addresses, Macs([1, 2, 3]))])
        self.assertEqual(status["control"]["addresses"], ["192.168.1.10/24"])
        for address, mac in zip(addresses, Macs([1, 2, 3])):
            shown = lab.Cli("--json", "show", address)
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertEqual(json.loads(shown.stdout)["document"]["mac"], mac)
        again = Run([LAB, "up", lab.name, "--units", "1"])
        self.assertEqual((again.returncode, "there already" in again.stderr), (1, True),
                         again.stderr)
        self.assertEqual(lab.Down().returncode, 0)
        self.assertEqual(Leftovers(lab.name), [])
        twice = lab.Down()
        self.assertEqual((twice.returncode, twice.stdout.strip()),
                         (0, f"lab {lab.name}: nothing there"))


class Crashes(LabCase):
    def test_down_after_a_killed_up_leaves_nothing(self):
        # Killed as the namespaces are made, and as the units start.
        for killed_when in (lambda lab: f"tarnel-lab-{lab.name}-sw" in Run(["ip", "netns"]).stdout,
                            lambda lab: os.path.exists(f"{RUN_DIR}/{lab.name}/u1.ready")):
            lab = self.NewLab()
            up = subprocess.Popen([LAB, "up", lab.name, "--units", "40"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                lab.WaitUntil(lambda: killed_when(lab), what="up under way")
            finally:
                up.kill()
                up.wait()
            self.assertNotEqual(Leftovers(lab.name), [])
            self.assertEqual(lab.Down().returncode, 0)
            self.assertEqual(Leftovers(lab.name), [])

    def test_down_after_a_killed_unit_leaves_nothing(self):
        lab = self.NewLab()
        lab.Up("--units", "2")
        os.kill(Row(lab.Status(), 1)["pid"], signal.SIGKILL)
        lab.WaitUntil(lambda: not Row(lab.Status(), 1)["running"], what="unit 1 ended")
        self.assertTrue(Row(lab.Status(), 2)["running"])
        self.assertEqual(lab.Down().returncode, 0)
        self.assertEqual(Leftovers(lab.name), [])


class Factory(LabCase):
    def test_every_unit_answers_at_the_factory_address(self):
        lab = self.NewLab()
        lab.Up("--units", "3", "--factory")
        status = lab.Status()
        self.assertEqual(Summary(status), [(FACTORY, m, True, True) for m in Macs([1, 2, 3])])
        # Three units answer the control host's ARP for one address: the conflict itself.
        probe = lab.Arp("probe", "eth0", FACTORY, "--count", "5")
        self.assertEqual(sorted(probe["macs"]), Macs([1, 2, 3]), probe)


def MoveFromBench(lab, to):
    moved = lab.Cli("set", FACTORY, f"ip={to}", "--confirm", timeout=60)
    lab.case.assertEqual(moved.returncode, 0, moved.stdout + moved.stderr)


def MacAtBench(lab):
    shown = lab.Cli("--json", "--timeout-ms", "1000", "show", FACTORY)
    return json.loads(shown.stdout)["document"]["mac"] if shown.returncode == 0 else None


class Bench(LabCase):
    def test_units_are_plugged_one_after_another(self):
        lab = self.NewLab()
        lab.Up("--units", "3", "--bench", "--bench-gap-ms", "100")
        self.assertEqual([(r["plugged"], r["running"]) for r in lab.Status()["units"]],
                         [(True, True), (False, False), (False, False)])
        self.assertEqual(MacAtBench(lab), Macs([1])[0])
        for k, to in ((2, "192.168.1.11"), (3, "192.168.1.12")):
            MoveFromBench(lab, to)
            lab.WaitUntil(lambda: Row(lab.Status(), k)["running"], what=f"unit {k} plugged")
            status = lab.Status()
            self.assertEqual([r["plugged"] for r in status["units"]],
                             [True] * k + [False] * (3 - k))
            self.assertEqual(Row(status, k)["address"], FACTORY)
            self.assertEqual(Row(status, k - 1)["address"], to)
            lab.WaitUntil(lambda: MacAtBench(lab) == Macs([k])[0], what=f"unit {k} answers")


def Connects(lab, address, seconds=1.0):
    """Milliseconds each of three TCP connections to address:65530 took from the control host
    (SYN to SYN-ACK: one round trip), None for one that failed."""
    program = f"""
import socket, time
for _ in range(3):
    started = time.monotonic()
    try:
        socket.create_connection(("{address}", 65530), timeout={seconds}).close()
        print((time.monotonic() - started) * 1000)
    except OSError:
        print("None")
"""
    done = lab.Exec(PYTHON, "-c", program)
    return [None if line == "None" else float(line) for line in done.stdout.split()]


class Links(LabCase):
    def test_unplugged_unit_is_off_the_segment_until_plugged_again(self):
        lab = self.NewLab()
        lab.Up("--units", "2")
        self.assertEqual(Run([LAB, "unplug", lab.name, "2"]).returncode, 0)
        self.assertEqual([r["plugged"] for r in lab.Status()["units"]], [True, False])
        self.assertEqual(Connects(lab, "192.168.1.12", seconds=0.5), [None] * 3)
        self.assertNotIn(None, Connects(lab, "192.168.1.11"))
        self.assertEqual(Run([LAB, "plug", lab.name, "2"]).returncode, 0)
        self.assertEqual([r["plugged"] for r in lab.Status()["units"]], [True, True])
        self.assertNotIn(None, Connects(lab, "192.168.1.12", seconds=5))

    def test_plug_starts_a_unit_that_ended_with_what_it_had_confirmed(self):
        lab = self.NewLab()
        lab.Up("--units", "1")
        kept = lab.Cli("set", "192.168.1.11", "ch1.localPort=4100", "--confirm")
        self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
        other = lab.Popen("sleep", "60", unit=1)  # in its namespace, yet not the unit
        try:
            ended = Row(lab.Status(), 1)["pid"]
            os.kill(ended, signal.SIGKILL)
            lab.WaitUntil(lambda: not Row(lab.Status(), 1)["running"], what="unit 1 ended")
            self.assertEqual(Run([LAB, "plug", lab.name, "1"]).returncode, 0)
            row = Row(lab.Status(), 1)
            self.assertEqual((row["listening"], row["pid"] != ended), (True, True), row)
            shown = lab.Cli("--json", "show", "192.168.1.11")
            self.assertEqual(json.loads(shown.stdout)["document"]["channels"][0]["localPort"],
                             4100, shown.stderr)
        finally:
            other.kill()
            other.wait()

    def test_devsim_options_reach_every_unit(self):
        lab = self.NewLab()
        lab.Up("--units", "2", "--devsim-option=--silent")
        for address in ("192.168.1.11", "192.168.1.12"):
            shown = lab.Cli("--timeout-ms", "300", "show", address)
            self.assertEqual(shown.returncode, 3, shown.stdout + shown.stderr)  # silent
            self.assertNotIn(None, Connects(lab, address))  # yet there

    def test_delay_acts_on_the_control_hosts_link_both_ways(self):
        self.Needs(("vde_switch", "vde2"), ("wirefilter", "vde2"))
        lab = self.NewLab()
        lab.Up("--units", "1", "--delay-ms", "40+10")
        # One way alone would be at most 50 ms: a round trip of 60 or more is delayed both ways.
        times = Connects(lab, "192.168.1.11", seconds=5)
        self.assertNotIn(None, times)
        self.assertGreaterEqual(min(times), 60, times)

    def test_loss_acts_on_each_direction_of_the_control_hosts_link(self):
        self.Needs(("nft", "nftables"))
        lab = self.NewLab()
        lab.Up("--units", "1", "--loss", "50")
        control = lab.Status()["control"]["mac"]
        listener = lab.Popen(PYTHON, ARP, "count", "eth0", "4", "--sender", control, unit=1)
        try:
            self.assertEqual(listener.stdout.readline().strip(), "ready")
            probe = lab.Arp("probe", "eth0", "192.168.1.11", "--count", "200",
                            "--interval-ms", "5")
            arrived = json.loads(listener.communicate(timeout=30)[0])["requests"]
        finally:
            listener.kill()
            listener.wait()
        # Half of the requests arrive, and half of their replies: each way on its own.
        self.assertTrue(40 <= arrived <= 160, (arrived, probe))
        self.assertTrue(0.2 * arrived <= probe["replies"] <= 0.8 * arrived, (arrived, probe))


class Router(LabCase):
    def test_unit_readdressed_into_a_routed_subnet_is_reached_through_its_gateway(self):
        lab = self.NewLab()
        lab.Up("--units", "2", "--routed", "10.20.0.0/24")
        self.assertEqual(lab.Status()["router"]["addresses"], ["192.168.1.1/24", "10.20.0.1/24"])
        moved = lab.Cli("set", "192.168.1.11", "ip=10.20.0.11", "gateway=10.20.0.1", "--confirm")
        self.assertEqual(moved.returncode, 0, moved.stdout + moved.stderr)
        self.assertEqual(Row(lab.Status(), 1)["addresses"], ["10.20.0.11/24"])
        shown = lab.Cli("--json", "show", "10.20.0.11")
        self.assertEqual(json.loads(shown.stdout)["document"]["mac"], Macs([1])[0], shown.stderr)
        route = lab.Exec("ip", "route", "get", "10.20.0.11").stdout
        self.assertIn("via 192.168.1.1 dev eth0", route)


def Json(command):
    done = Run(command, check=True)
    return json.loads(done.stdout or "[]")


def HostAddresses():
    return sorted(f"{a['local']}/{a['prefixlen']}" for link in Json(["ip", "-j", "-4", "addr"])
                  for a in link.get("addr_info", []))


def Peers(namespace):
    """Each link of namespace: its kind and the namespace its veth peer lives in."""
    names = {entry["nsid"]: entry.get("name") for entry in
             Json(["ip", "-n", namespace, "-j", "netns", "list-id"])}
    return [(link["ifname"], link.get("linkinfo", {}).get("info_kind", link["link_type"]),
             names.get(link["link_netnsid"], "elsewhere") if "link_netnsid" in link else None)
            for link in Json(["ip", "-n", namespace, "-j", "-d", "link", "show"])]


def HostPeers():
    """The namespaces the host's own links lead into."""
    names = {entry["nsid"]: entry.get("name") for entry in Json(["ip", "-j", "netns", "list-id"])}
    return [names.get(link["link_netnsid"]) for link in Json(["ip", "-j", "link", "show"])
            if "link_netnsid" in link]


class NothingLeaves(LabCase):
    def test_no_link_address_or_route_out_of_the_lab(self):
        self.Needs(("vde_switch", "vde2"), ("wirefilter", "vde2"))
        lab = self.NewLab()
        before = HostAddresses()
        lab.Up("--units", "2", "--routed", "10.20.0.0/24", "--delay-ms", "1", "--factory")
        status = lab.Status()
        ours = [status["switch"]["namespace"], status["control"]["namespace"],
                status["router"]["namespace"]] + [row["namespace"] for row in status["units"]]
        for namespace in ours:
            for name, kind, peer in Peers(namespace):
                with self.subTest(namespace=namespace, link=name):
                    self.assertIn(kind, ("loopback", "veth", "bridge", "tun"))
                    self.assertIn(peer, ours + [None])
        # The host's own namespace: no address added, no link into the lab.
        self.assertEqual(HostAddresses(), before)
        self.assertEqual([peer for peer in HostPeers() if peer in ours], [])
        # Route lookups only (nothing is sent): the control host and the router reach nothing
        # beyond the lab, the units only their gateway on the switch.
        outside = [a.split("/")[0] for a in before if not a.startswith("127.")] + ["1.1.1.1"]
        for namespace in (status["control"]["namespace"], status["router"]["namespace"]):
            for address in outside:
                looked = Run(["ip", "-n", namespace, "route", "get", address])
                self.assertIn("Network is unreachable", looked.stderr, (namespace, looked.stdout))
        for row in status["units"]:
            for address in outside:
                looked = Run(["ip", "-n", row["namespace"], "route", "get", address]).stdout
                self.assertIn("via 192.168.1.1 dev eth0", looked)


class Refusals(LabCase):
    def test_what_cannot_be_built_is_refused_with_its_reason(self):
        name = f"t{os.getpid()}-refused"
        cases = [
            (["--units", "251", "--subnet", "10.0.0.0/16"], 2, "net.ipv4.neigh.default.gc_thresh3"),
            (["--units", "250"], 1, "do not fit in 192.168.1.0/24"),
            (["--units", "1", "--subnet", "192.168.1.0/31"], 1, "from /8 to /30"),
            (["--units", "1", "--delay-ms", "5+9"], 1, "the jitter is at most the delay"),
            (["--units", "1", "--loss", "101"], 1, "from 0 to 100"),
            (["--units", "1", "--control-address", "fe80::1"], 1, "not an IPv4 address"),
            (["--units", "1", "--devsim", "/nonexistent"], 2, "unit 1 ended at start"),
        ]
        for options, code, reason in cases:
            with self.subTest(options=options):
                done = Run([LAB, "up", name] + options)
                self.assertEqual((done.returncode, reason in done.stderr), (code, True),
                                 done.stderr)
                self.assertEqual(Leftovers(name), [])
        # A name is a file's and namespaces' name: nothing else.
        for verb in (["up", "../etc", "--units", "1"], ["status", "a/b"], ["down", "."],
                     ["plug", "A", "1"]):
            with self.subTest(verb=verb):
                done = Run([LAB, *verb])
                self.assertEqual((done.returncode, "lab name" in done.stderr), (1, True),
                                 done.stderr)


class Announcements(LabCase):
    def NeighbourAtBench(self, lab):
        said = lab.Exec("ip", "neigh", "show", FACTORY, "dev", "eth0").stdout
        return said.split("lladdr ")[1].split()[0].upper().replace(":", "-") if "lladdr" in said \
            else None

    def test_next_bench_unit_corrects_the_hosts_entry_unless_it_does_not_announce(self):
        for options, entry_after in (([], 2), (["--no-announce"], 1)):  # whose MAC it names
            with self.subTest(options=options):
                lab = self.NewLab()
                lab.Up("--units", "2", "--bench", "--bench-gap-ms", "100", *options)
                self.assertEqual(MacAtBench(lab), Macs([1])[0])
                self.assertEqual(self.NeighbourAtBench(lab), Macs([1])[0])
                MoveFromBench(lab, "192.168.1.11")
                lab.WaitUntil(lambda: Row(lab.Status(), 2)["listening"], what="unit 2 plugged")
                if entry_after == 2:
                    lab.WaitUntil(lambda: self.NeighbourAtBench(lab) == Macs([2])[0], seconds=3,
                                  what="the control host's entry")
                else:
                    # Until it speaks, a unit that does not announce leaves the stale entry be.
                    time.sleep(0.5)
                    self.assertEqual(self.NeighbourAtBench(lab), Macs([1])[0])
                lab.Close()


class Rights(LabCase):
    def test_without_root_it_says_what_is_missing_and_exits_2(self):
        name = f"t{os.getpid()}-rights"
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  "--inh-caps=-all"]
        cases = [
            (nobody, ["up", name, "--units", "1"], "lacks CAP_SYS_ADMIN"),
            (nobody, ["status", name], "lacks CAP_SYS_ADMIN"),
            (nobody, ["down", name], "lacks CAP_SYS_ADMIN"),
            # Root of a user namespace of its own: capabilities there, no right on the host's.
            (nobody + ["unshare", "--user", "--map-root-user"], ["up", name, "--units", "1"],
             "needs root"),
        ]
        # nobody runs a copy of its own: the build may lie under a folder only root may enter
        # (a clone in mktemp -d's), and the refusal asked about is tarnel-lab's, not that one.
        apart = tempfile.mkdtemp(prefix="tarnel-lab-rights-")
        self.addCleanup(shutil.rmtree, apart, True)
        os.chmod(apart, 0o755)
        lab = shutil.copy(LAB, os.path.join(apart, "tarnel-lab"))
        os.chmod(lab, 0o755)
        for prefix, arguments, reason in cases:
            with self.subTest(prefix=prefix[-1], command=arguments[0]):
                done = Run(prefix + [lab] + arguments)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(Leftovers(name), [])


if __name__ == "__main__":
    Main()
