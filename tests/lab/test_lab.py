#!/usr/bin/python3
"""tarnel-lab: labs built, used and removed, each test with a lab of its own (labsupport)."""

import json
import os
import signal
import subprocess
import sys
import time

from labsupport import LAB, Lab, LabCase, Leftovers, Main, Run

FACTORY = "192.168.1.200"


def Macs(units):
    return [f"04-12-4C-00-00-{k:02X}" for k in units]


def Row(status, k):
    return status["units"][k - 1]


def Summary(status):
    """Per unit: where it is, its MAC, plugged, running: what a person reads of status."""
    return [(row["address"], row["mac"], row["plugged"], row["running"])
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
        lab = self.NewLab()
        up = subprocess.Popen([LAB, "up", lab.name, "--units", "40"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        try:
            lab.WaitUntil(lambda: f"tarnel-lab-{lab.name}-sw" in Run(["ip", "netns"]).stdout,
                          what="the switch's namespace")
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


class Bench(LabCase):
    def Move(self, lab, to):
        moved = lab.Cli("set", FACTORY, f"ip={to}", "--confirm", timeout=60)
        self.assertEqual(moved.returncode, 0, moved.stdout + moved.stderr)

    def MacAtBench(self, lab):
        shown = lab.Cli("--json", "--timeout-ms", "1000", "show", FACTORY)
        return json.loads(shown.stdout)["document"]["mac"] if shown.returncode == 0 else None

    def test_units_are_plugged_one_after_another(self):
        lab = self.NewLab()
        lab.Up("--units", "3", "--bench", "--bench-gap-ms", "100")
        self.assertEqual([(r["plugged"], r["running"]) for r in lab.Status()["units"]],
                         [(True, True), (False, False), (False, False)])
        self.assertEqual(self.MacAtBench(lab), Macs([1])[0])
        for k, to in ((2, "192.168.1.11"), (3, "192.168.1.12")):
            self.Move(lab, to)
            lab.WaitUntil(lambda: Row(lab.Status(), k)["running"], what=f"unit {k} plugged")
            status = lab.Status()
            self.assertEqual([r["plugged"] for r in status["units"]], [True] * k + [False] * (3 - k))
            self.assertEqual(Row(status, k)["address"], FACTORY)
            self.assertEqual(Row(status, k - 1)["address"], to)
            lab.WaitUntil(lambda: self.MacAtBench(lab) == Macs([k])[0], what=f"unit {k} answers")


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
        for prefix, arguments, reason in cases:
            with self.subTest(prefix=prefix[-1], command=arguments[0]):
                done = Run(prefix + [LAB] + arguments)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(Leftovers(name), [])


if __name__ == "__main__":
    Main()
