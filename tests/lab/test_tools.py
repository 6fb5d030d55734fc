#!/usr/bin/python3
"""The house's tools on a real segment: each run on the control host of a lab of its own,
against units that are interfaces of their namespaces (labsupport)."""

import json
import os
import re
import select
import shlex
import shutil
import signal
import tempfile
import time
import tty

from labsupport import CLI, LAB, PYTHON, RUN_DIR, LabCase, Main, Run

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "..", "build")
VCOM = os.environ.get("TARNEL_VCOM", os.path.join(BUILD, "tools", "vcom", "tarnel-vcom"))
APP = os.environ.get("TARNEL_APP", os.path.join(BUILD, "app", "tarnel"))
COLLECTIONS = os.environ.get("TARNEL_COLLECTIONS", os.path.join(BUILD, "ansible"))
EXAMPLE = os.path.join(HERE, "..", "..", "ansible", "examples", "site")
FACTORY = "192.168.1.200"
CONTROL = "192.168.1.10"
VDE = (("vde_switch", "vde2"), ("wirefilter", "vde2"))


def Mac(k):
    return f"04-12-4C-00-00-{k:02X}"


def JsonLines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def Said(done):
    return f"exit {done.returncode}\n{done.stdout}{done.stderr}"


class ToolCase(LabCase):
    labPrefix = "p"  # these labs apart from the tool's own tests'

    def Work(self):
        work = tempfile.mkdtemp(prefix="tarnel-lab-proof-")
        self.addCleanup(shutil.rmtree, work, True)
        return work

    def Ok(self, done):
        self.assertEqual(done.returncode, 0, Said(done))
        return done

    def Addresses(self, lab):
        return [row["address"] for row in lab.Status()["units"]]

    def Remaining(self, lab, journal):
        """journal --remaining's units: its lines that are not comments."""
        listed = self.Ok(lab.Cli("journal", journal, "--remaining")).stdout
        return [line for line in listed.splitlines() if line and not line.startswith("#")]

    def Plan(self, work, rows, name="plan.csv"):
        path = os.path.join(work, name)
        with open(path, "w") as file:
            file.write("mac,ip,mask,gateway,name\n")
            file.writelines(f"{mac},{ip},255.255.255.0,192.168.1.1,unit{k}\n"
                            for k, (mac, ip) in enumerate(rows, 1))
        return path

    def StopUnit(self, lab, k):
        os.kill(lab.Status()["units"][k - 1]["pid"], signal.SIGKILL)
        lab.WaitUntil(lambda: not lab.Status()["units"][k - 1]["running"], what=f"unit {k} ended")

    def Plug(self, lab, k):
        self.Ok(Run([LAB, "plug", lab.name, str(k)]))


class Site(ToolCase):
    def test_show_scan_readdress_and_find_by_mac(self):
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", "3")
        old = [f"192.168.1.{n}" for n in (11, 12, 13)]
        new = [f"192.168.1.{n}" for n in (21, 22, 23)]
        shown = JsonLines(self.Ok(lab.Cli("--json", "show", *old)).stdout)
        self.assertEqual(sorted((r["address"], r["document"]["mac"], r["document"]["ip"])
                                for r in shown),
                         [(a, Mac(k), a) for k, a in enumerate(old, 1)])
        # The whole subnet: the control host's own address and the empty ones answer nothing.
        scanned = JsonLines(self.Ok(lab.Cli("--json", "scan", "192.168.1.0/24")).stdout)
        self.assertEqual([(r["address"], r["document"]["mac"]) for r in scanned],
                         [(a, Mac(k)) for k, a in enumerate(old, 1)])

        self.Ok(lab.Cli("export", *old, "-d", f"{work}/old"))
        plan = self.Plan(work, [(Mac(k), a) for k, a in enumerate(new, 1)])
        self.Ok(lab.Cli("plan", plan, "-d", f"{work}/new", "192.168.1.11-13"))
        moved = JsonLines(self.Ok(lab.Cli("--json", "apply", "--each", f"{work}/new",
                                          "--with-network", "--confirm")).stdout)
        self.assertEqual(sorted((r["address"], r["movedTo"], r["verified"], r["confirmed"])
                                for r in moved),
                         [(a, b, True, True) for a, b in zip(old, new)])
        self.assertEqual(self.Addresses(lab), new)  # the interfaces themselves moved

        # The documents of before the readdress find their units by MAC at the new addresses.
        found = JsonLines(self.Ok(lab.Cli("--json", "apply", "--each", f"{work}/old",
                                          "--find", "192.168.1.0/24")).stdout)
        self.assertEqual(sorted((r["address"], r["after"]["mac"], r["status"], r["changed"])
                                for r in found),
                         [(a, Mac(k), "ok", False) for k, a in enumerate(new, 1)])

    def test_a_move_is_refused_onto_an_address_anything_holds_and_goes_ahead_onto_a_free_one(self):
        # As root the move's probe asks ARP first: a host holding the address answers there
        # even where no unit listens (unit 3 killed: its interface keeps 192.168.1.13).
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", "3")
        self.StopUnit(lab, 3)
        cases = (("192.168.1.12", f"the unit {Mac(2)} answers there now"),
                 ("192.168.1.13", "a host holds it: 04-12-4C-00-00-03 answers ARP for it, and "
                                  "no unit answers there"),
                 (CONTROL, "this host holds it (on "),
                 ("192.168.1.40", None))
        for k, (new, taken) in enumerate(cases):
            with self.subTest(new=new):
                plan = self.Plan(work, [(Mac(1), new)], name=f"plan{k}.csv")
                self.Ok(lab.Cli("plan", plan, "-d", f"{work}/docs{k}", "192.168.1.11"))
                done = lab.Cli("apply", "--each", f"{work}/docs{k}", "--with-network",
                               "--confirm")
                if taken:
                    self.assertEqual(done.returncode, 2, Said(done))
                    self.assertIn(f"{new} (the new address of 192.168.1.11): {taken}",
                                  done.stderr)
                    self.assertEqual(self.Addresses(lab)[0], "192.168.1.11")
                else:
                    self.Ok(done)
                    self.assertEqual(self.Addresses(lab)[0], new)

    def test_a_unit_killed_mid_apply_is_what_journal_remaining_lists(self):
        self.Needs(*VDE)
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", "3", "--delay-ms", "20")  # a round trip of 40 ms a command
        document, journal = f"{work}/full.json", f"{work}/site.journal"
        with open(document, "w") as file:
            json.dump({"format": "tarnel-device-config", "version": 1, "channels": [
                {"channel": c, "localPort": 4000 + c, "remotePort": 5000 + c, "baud": 115200,
                 "dataBits": 8, "parity": "even", "stopBits": 1} for c in range(1, 9)]}, file)
        self.KillWhenJournaled(lab, 2, journal, lambda r: r.get("address") == "192.168.1.12"
                               and r.get("outcome") == "applied",
                               "apply", document, "192.168.1.11-13", "--confirm",
                               "--journal", journal)
        left = self.Remaining(lab, journal)
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], rf"^192\.168\.1\.12  # (unknown|partial), {Mac(2)}; finish: ")
        finish = shlex.split(left[0].split("finish: ", 1)[1])
        self.assertEqual(finish[0], "tarnel-cli")
        self.Plug(lab, 2)  # started again: back with what it had confirmed
        self.Ok(lab.Cli(*finish[1:]))
        self.assertEqual(self.Remaining(lab, journal), [])
        summary = json.loads(self.Ok(lab.Cli("--json", "journal", journal)).stdout)
        self.assertEqual(sorted((u["address"], u["state"]) for u in summary["units"]),
                         [(f"192.168.1.{n}", "done") for n in (11, 12, 13)])


    def test_a_unit_killed_after_its_move_is_finished_as_journal_remaining_says(self):
        # Killed before its confirm at the new address, it restarts at its stored one.
        self.Needs(*VDE)
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", "1", "--delay-ms", "30")
        self.Ok(lab.Cli("confirm", "192.168.1.11"))  # what it restarts with: its stored address
        plan, journal = self.Plan(work, [(Mac(1), "192.168.1.21")]), f"{work}/site.journal"
        self.Ok(lab.Cli("plan", plan, "-d", f"{work}/new", "192.168.1.11"))
        self.KillWhenJournaled(lab, 1, journal, lambda r: r.get("outcome") == "applied"
                               and r.get("command", "").startswith("set network"),
                               "apply", "--each", f"{work}/new", "--with-network", "--confirm",
                               "--journal", journal)
        left = self.Remaining(lab, journal)
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], rf"^192\.168\.1\.21  # moved, not confirmed, {Mac(1)}; "
                                  r"finish: tarnel-cli confirm 192\.168\.1\.21; if it restarted "
                                  r"since, it answers at 192\.168\.1\.11 again: tarnel-cli ")
        self.Plug(lab, 1)
        self.assertEqual(self.Addresses(lab), ["192.168.1.11"])
        again = shlex.split(left[0].split(" again: ", 1)[1])
        self.Ok(lab.Cli(*again[1:]))
        self.assertEqual(self.Remaining(lab, journal), [])
        self.assertEqual(self.Addresses(lab), ["192.168.1.21"])

    def KillWhenJournaled(self, lab, k, journal, event, *command):
        """Runs the CLI's command and kills unit k once the journal holds a record that event
        takes: mid-run, with the link's delay between the commands."""
        victim = lab.Status()["units"][k - 1]["pid"]
        run = lab.Popen(CLI, *command)
        deadline = time.monotonic() + 30
        def Journaled():
            if not os.path.exists(journal):
                return False
            with open(journal) as file:
                return any(map(event, JsonLines(file.read())))
        while not Journaled():
            self.assertLess(time.monotonic(), deadline, "the event not journaled")
            self.assertIsNone(run.poll(), "the run ended first")
            time.sleep(0.005)
        os.kill(victim, signal.SIGKILL)
        out, err = run.communicate(timeout=60)
        self.assertNotEqual(run.returncode, 0, out + err)


class Commission(ToolCase):
    """A bench of factory units plugged one after another at 192.168.1.200."""

    # As a user without root: the CLI may neither ask the segment nor change the neighbour table.
    WITHOUT_RIGHTS = ("setpriv", "--inh-caps=-net_raw,-net_admin",
                      "--bounding-set=-net_raw,-net_admin", "--")

    def Commission(self, units, *options, rights=()):
        """Every unit done, verified at its new address, confirmed; what it said meanwhile."""
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", str(units), "--bench", "--bench-gap-ms", "100", *options)
        planned = [f"192.168.1.{20 + k}" for k in range(1, units + 1)]
        plan = self.Plan(work, [(Mac(k), a) for k, a in enumerate(planned, 1)])
        self.Ok(lab.Cli("plan", plan, "-d", f"{work}/bench"))
        journal = f"{work}/bench.journal"
        done = self.Ok(lab.Exec(*rights, CLI, "commission", f"{work}/bench", "--journal", journal,
                                timeout=180))
        print(f"commission said, {' '.join(options + rights[:1]) or 'announcing'}:\n{done.stderr}")
        self.assertEqual(done.stdout.splitlines(),
                         [f"{Mac(k)}: at {a}, verified, confirmed — connect the next unit"
                          for k, a in enumerate(planned, 1)])
        self.assertEqual(self.Addresses(lab), planned)
        self.assertEqual(self.Remaining(lab, journal), [])
        said = done.stderr.splitlines()
        self.assertEqual(said[0], f"waiting for units at {FACTORY}: {units} document(s) to do "
                                  "(Ctrl-C ends)")
        return [line for line in said[1:] if "now answers at" not in line][:-1]  # the summary

    def test_units_that_announce_themselves_are_reached_at_once(self):
        # Each unit's gratuitous ARP takes the control host's entry for the bench address.
        self.assertEqual(self.Commission(3), [])

    def test_units_that_do_not_announce_are_reached_once_this_host_forgets_the_last(self):
        # As root the CLI drops the host's entry for the bench address once a unit left.
        self.assertEqual(self.Commission(2, "--no-announce"), [])

    def test_without_the_right_to_forget_it_waits_out_the_stale_entry_and_says_so(self):
        # The host sends to the unit before's MAC until its entry is probed again.
        said = self.Commission(2, "--no-announce", rights=self.WITHOUT_RIGHTS)
        self.assertEqual(len([line for line in said if "time out" in line]), 1, said)
        self.assertEqual(len([line for line in said if "cannot make this host forget" in line]),
                         1, said)


    def test_a_unit_planned_onto_this_hosts_own_address_is_left_alone(self):
        # Asked over ARP, the control host's own address is held, though a connect there is
        # refused at once.
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", "1", "--bench")
        plan = self.Plan(work, [(Mac(1), CONTROL)])
        self.Ok(lab.Cli("plan", plan, "-d", f"{work}/bench"))
        done = lab.Cli("commission", f"{work}/bench", "--count", "1", timeout=120)
        self.assertEqual(done.returncode, 2, Said(done))
        self.assertIn(f"{CONTROL} (the new address of {FACTORY}): this host holds it (on ",
                      done.stdout)
        self.assertEqual(self.Addresses(lab), [FACTORY])

class Routed(ToolCase):
    def test_a_unit_readdressed_into_a_routed_subnet_is_followed_through_the_router(self):
        lab = self.NewLab()
        lab.Up("--units", "1", "--routed", "10.20.0.0/24")
        router = lab.Status()["router"]["namespace"]

        def Forwarded():
            snmp = Run(["ip", "netns", "exec", router, "cat", "/proc/net/snmp"]).stdout
            names, values = [line.split() for line in snmp.splitlines() if line.startswith("Ip:")]
            return int(values[names.index("ForwDatagrams")])
        before = Forwarded()
        moved = JsonLines(self.Ok(lab.Cli("--json", "set", "192.168.1.11", "ip=10.20.0.11",
                                          "mask=255.255.255.0", "gateway=10.20.0.1",
                                          "--confirm")).stdout)
        self.assertEqual([(r["movedTo"], r["after"]["gateway"], r["verified"], r["confirmed"])
                          for r in moved], [("10.20.0.11", "10.20.0.1", True, True)])
        self.assertEqual(self.Addresses(lab), ["10.20.0.11"])
        shown = JsonLines(self.Ok(lab.Cli("--json", "show", "10.20.0.11")).stdout)
        self.assertEqual(shown[0]["document"]["mac"], Mac(1))
        # Through the router: it forwarded, and the control host never looked for the unit
        # on its own segment.
        self.assertGreater(Forwarded() - before, 10)
        neighbours = self.Ok(lab.Exec("ip", "-4", "neigh", "show")).stdout
        self.assertNotIn("10.20.0.11", neighbours)


class Channels(ToolCase):
    def test_server_channels_and_a_client_channel_to_the_control_host(self):
        lab = self.NewLab()
        lab.Up("--units", "1")
        # Channel 3 a client of the control host: no command sets a channel's mode, so it
        # goes into the unit's stored configuration, which it comes back with when started.
        stored = json.loads(self.Ok(lab.Cli("export", "192.168.1.11")).stdout)
        stored["channels"][2].update(mode=1, remoteIp=CONTROL, remotePort=4003)
        self.StopUnit(lab, 1)
        path = os.path.join(RUN_DIR, lab.name, "u1.json")
        with open(path, "w") as file:
            json.dump(stored, file)
        self.Plug(lab, 1)
        tested = JsonLines(self.Ok(lab.Cli("--json", "test", "192.168.1.11", "--channels", "1-3",
                                           timeout=60)).stdout)
        self.assertEqual([(c["channel"], c["outcome"], c["received"])
                          for c in tested[0]["channels"]],
                         [(1, "echoed", 64), (2, "echoed", 64), (3, "echoed", 64)])
        self.assertEqual(tested[0]["mac"], Mac(1))

    def test_vcom_carries_bytes_both_ways_between_a_port_here_and_the_units_serial_side(self):
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", "1", "--serial", f"pty:{work}/serial")
        port = f"{work}/line2"
        vcom = lab.Popen(VCOM, f"192.168.1.11:2={port}")
        self.addCleanup(self.End, vcom)
        lab.WaitUntil(lambda: os.path.exists(port) or vcom.poll() is not None,
                      what="tarnel-vcom's port")
        self.assertIsNone(vcom.poll(), vcom.stderr.read() if vcom.poll() is not None else "")
        here, there = (self.Open(path) for path in (port, f"{work}/serial/u1/192.168.1.11-ch2"))
        os.write(here, b"from the control host\n")
        self.assertEqual(self.Read(there, 22), b"from the control host\n")
        os.write(there, b"from the unit's line\n")
        self.assertEqual(self.Read(here, 21), b"from the unit's line\n")

    def End(self, process):
        if process.poll() is None:
            process.terminate()
        process.communicate(timeout=10)

    def Open(self, path):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        tty.setraw(fd)
        return fd

    def Read(self, fd, count, seconds=10):
        got, deadline = b"", time.monotonic() + seconds
        while len(got) < count and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.1)[0]:
                got += os.read(fd, 4096)
        return got


class Window(ToolCase):
    def test_the_window_connects_to_a_unit_and_reads_its_configuration(self):
        self.Needs(("Xvfb", "xvfb"), ("xdotool", "xdotool"), ("import", "imagemagick"))
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", "1")
        unit = "192.168.1.11"
        done = lab.Exec(PYTHON, os.path.join(HERE, "window.py"), APP, unit, work, timeout=120)
        self.assertEqual(done.returncode, 0, Said(done) + f"(screenshots in {work})")
        trace = json.loads(done.stdout.splitlines()[-1])["trace"]
        events = [line.split(" | ")[1] for line in trace if f" -- {unit} | " in line]
        self.assertEqual(events[:2], ["connecting", "connected"])
        # What the window received is what the unit holds: the same reply the CLI reads.
        read = self.Ok(lab.Cli("--verbose", "show", unit))
        configuration = re.compile(rf" RX {re.escape(unit)} (FA FB 32 [0-9A-F ]+) \| ")
        want = [m[1] for m in map(configuration.search, read.stdout.splitlines() +
                                  read.stderr.splitlines()) if m]
        got = [m[1] for m in map(configuration.search, trace) if m]
        self.assertEqual(len(want), 1, read.stderr)
        self.assertEqual(got, want)


class Ansible(ToolCase):
    """The example site's playbook, unchanged, on the lab's units: its documents with the
    lab's MACs and addresses (127.0.81.N planned becomes 192.168.1.N+10)."""

    def Site(self, work):
        def Lab(address):
            if not address.startswith("127.0.81."):
                return address
            return f"192.168.1.{int(address.split('.')[3]) + 10}"
        os.makedirs(f"{work}/line3")
        for k, name in enumerate(sorted(os.listdir(f"{EXAMPLE}/line3")), 1):
            with open(f"{EXAMPLE}/line3/{name}") as file:
                document = json.load(file)
            document.update(ip=Lab(document["ip"]), gateway="192.168.1.1", mac=Mac(k))
            for channel in document["channels"]:
                channel["remoteIp"] = Lab(channel["remoteIp"])
            with open(f"{work}/line3/{document['ip']}.json", "w") as file:
                json.dump(document, file, indent=2)
        for name, old, new in (("ansible.cfg", "../../../build/ansible",
                                os.path.realpath(COLLECTIONS)),
                               ("line3.tarnel_site.yml", "127.0.80.10-12", "192.168.1.11-13")):
            with open(f"{EXAMPLE}/{name}") as file:
                text = file.read()
            self.assertIn(old, text)
            with open(f"{work}/{name}", "w") as file:
                file.write(text.replace(old, new))

    def Playbook(self, lab, work, *options):
        env = ["env", f"ANSIBLE_CONFIG={work}/ansible.cfg", f"ANSIBLE_LOCAL_TEMP={work}/tmp",
               f"HOME={work}", "ANSIBLE_NOCOLOR=1", "ANSIBLE_FORCE_COLOR=0",
               f"PATH={os.path.dirname(os.path.realpath(CLI))}:{os.environ['PATH']}"]
        done = self.Ok(lab.Exec(*env, "ansible-playbook", f"{EXAMPLE}/site.yml", *options,
                                timeout=180))
        return done.stdout, re.findall(r"^(press-\d)\s+: ok=\d+\s+changed=(\d+)\s+"
                                       r"unreachable=0\s+failed=0", done.stdout, re.MULTILINE)

    def test_the_example_site_readdresses_and_configures_the_lab_units(self):
        self.Needs(("ansible-playbook", "ansible-core"))
        lab, work = self.NewLab(), self.Work()
        lab.Up("--units", "3")
        self.Site(work)
        said, recap = self.Playbook(lab, work, "--diff")
        self.assertEqual(recap, [(f"press-{k}", "1") for k in (1, 2, 3)], said)
        self.assertIn('+    "ip": "192.168.1.21",', said)
        self.assertEqual(self.Addresses(lab), ["192.168.1.21", "192.168.1.22", "192.168.1.23"])
        said, recap = self.Playbook(lab, work)
        self.assertEqual(recap, [(f"press-{k}", "0") for k in (1, 2, 3)], said)


if __name__ == "__main__":
    Main()
