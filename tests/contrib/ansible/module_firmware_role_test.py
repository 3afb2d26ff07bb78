#!/usr/bin/env python3
"""The shipped role and its example playbook, run by the real ansible-playbook.

Three hosts, each a private network namespace of this test's own with its virtual modules, its
update mirror and its own store (the updater runs as a user without a home entry, in a user
namespace, so the store lands in the host's scratch HOME):
  h1: two modules, brought to the latest build;
  h2: one module, brought to a named build;
  h3: one module whose loader refuses every block, and one good module.
A check run changes nothing and reports what would change; the first run updates every module
that can be and reports changed, with h3 failed and its good module updated all the same; the
second run reports nothing changed and touches no module.

Usage: module_firmware_role_test.py BIN_DIR CONTRIB_ANSIBLE_DIR. Exits 77 (skipped) when the
namespaces or ansible-playbook are not available.
"""

import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
STORE_USER = "54321"
OLD_BUILD, NEW_BUILD = 100, 200

# serial, address in the host's namespace, extra virtual-module options
HOSTS = {
    "h1": {"modules": [("40F5849A", "10.77.0.1", []), ("1234ABCD", "10.77.0.3", [])],
           "build": "latest"},
    "h2": {"modules": [("2222CCCC", "10.77.0.1", [])], "build": str(NEW_BUILD)},
    "h3": {"modules": [("3333DDDD", "10.77.0.1", ["--prepare-status", "13"]),
                       ("4444EEEE", "10.77.0.3", [])],
           "build": "latest"},
}

NAMESPACE_SETUP = """
ip link set lo up &&
ip link add v0 type veth peer name v1 &&
ip addr add 10.77.0.1/24 dev v0 && ip addr add 10.77.0.3/24 dev v0 &&
ip addr add 10.77.0.2/24 dev v1 &&
ip link set v0 up && ip link set v1 up &&
ip route add 224.0.0.0/4 dev v0 &&
echo ready && exec sleep 100000
"""


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


class Processes:
    """Every process this test started, ended by PID at the end."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True, **kwargs)
        self.started.append(process)
        return process

    def ready_line(self, process, name, seconds=20):
        """The first line the process prints, waited for with a bound."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            readable, _, _ = select.select([process.stdout], [], [], 0.5)
            if readable:
                line = process.stdout.readline()
                if line:
                    return line.strip()
                break
            if process.poll() is not None:
                break
        raise Failed("%s did not start" % name)

    def end(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
        for process in self.started:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def can_run():
    if os.geteuid() != 0:
        return "needs root for network namespaces"
    if shutil.which("ansible-playbook") is None:
        return "ansible-playbook is not installed"
    for probe in (["unshare", "-n", "true"],
                  ["unshare", "--map-user=" + STORE_USER, "--map-group=" + STORE_USER, "true"]):
        if subprocess.run(probe, stderr=subprocess.DEVNULL).returncode != 0:
            return "can't run %s" % " ".join(probe)
    return None


def write_builds(bin_dir, mirror, serial):
    directory = os.path.join(mirror, serial)
    os.makedirs(directory)
    for build, version in ((OLD_BUILD, "1.0.0"), (NEW_BUILD, "2.0.0")):
        subprocess.run([os.path.join(bin_dir, "bird-writer"),
                        os.path.join(directory, "%d.bird" % build), "--serial", serial,
                        "--build", str(build), "--version", version, "--loader-size", "300",
                        "--marker"], check=True, stdout=subprocess.DEVNULL)


def start_host(processes, bin_dir, scratch, name, host):
    holder = processes.start(["unshare", "-n", "sh", "-c", NAMESPACE_SETUP])
    check(processes.ready_line(holder, name + "'s namespace") == "ready",
          name + "'s namespace was not set up")
    enter = ["nsenter", "--net=/proc/%d/ns/net" % holder.pid]
    mirror = os.path.join(scratch, name, "mirror")
    for serial, _, _ in host["modules"]:
        write_builds(bin_dir, mirror, serial)
    server = processes.start(enter + [os.path.join(bin_dir, "update-mirror"), "--root", mirror,
                                      "--port", "0"])
    url = "http://%s/cgi/u" % processes.ready_line(server, name + "'s mirror")[len("ready "):]
    for serial, address, options in host["modules"]:
        module = processes.start(enter + [
            os.path.join(bin_dir, "virtual-module"), "--address", address, "--port", "0",
            "--serial", serial, "--model", "0x13", "--version", "1.0.0",
            "--build", str(OLD_BUILD), "--discovery", "10.77.0.1"] + options)
        processes.ready_line(module, "%s's module %s" % (name, serial))
    home = os.path.join(scratch, name, "home")
    os.makedirs(home)
    return {
        "updater": enter + ["unshare", "--map-user=" + STORE_USER, "--map-group=" + STORE_USER,
                            "env", "HOME=" + home, os.path.join(bin_dir, "updater")],
        "url": url,
    }


def running_builds(command):
    """Serial number to the build each module of the host runs, as the updater lists them."""
    result = subprocess.run(command + ["-D", "-t", "TCP", "--json"], capture_output=True,
                            text=True, timeout=120)
    check(result.returncode == 0, "discovery failed: " + result.stderr)
    return {device["serial"]: device["build"] for device in json.loads(result.stdout)["devices"]}


def write_inventory(path, started):
    hosts = {}
    for name, host in HOSTS.items():
        hosts[name] = {
            "ansible_connection": "local",
            "ansible_python_interpreter": shutil.which("python3", path="/usr/bin") or sys.executable,
            "module_firmware_updater": started[name]["updater"],
            "module_firmware_server_url": started[name]["url"],
            "module_firmware_transport": "TCP",
            "module_firmware_devices": [serial for serial, _, _ in host["modules"]],
            "module_firmware_build": host["build"],
        }
    # JSON is YAML, which the inventory reads.
    with open(path, "w") as inventory:
        json.dump({"module_hosts": {"hosts": hosts}}, inventory)


RECAP = re.compile(r"^(\w+)\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)",
                   re.MULTILINE)


def play(contrib, inventory, scratch, *extra):
    """The playbook's exit status, its recap per host as (changed, failed) and its output."""
    environment = dict(os.environ, HOME=scratch, ANSIBLE_ROLES_PATH=os.path.join(contrib, "roles"),
                       ANSIBLE_NOCOLOR="1", ANSIBLE_HOST_KEY_CHECKING="0",
                       ANSIBLE_LOCALHOST_WARNING="0", ANSIBLE_FORKS="3")
    result = subprocess.run(["ansible-playbook", "-i", inventory,
                             os.path.join(contrib, "example-playbook.yml")] + list(extra),
                            capture_output=True, text=True, env=environment, timeout=900)
    output = result.stdout + result.stderr
    recap = {m.group(1): (int(m.group(3)), int(m.group(5))) for m in RECAP.finditer(output)}
    check(set(recap) == set(HOSTS), "no recap for every host:\n" + output)
    return result.returncode, recap, output


def failed_results(output, host):
    """The per-module results of the host's failed task, from the playbook's report of it."""
    match = re.search(r"^fatal: \[%s\]: FAILED! => (\{.*\})$" % host, output, re.MULTILINE)
    check(match is not None, "no failure reported for %s:\n%s" % (host, output))
    return {r["serial"]: r for r in json.loads(match.group(1))["modules"]}


def run(bin_dir, contrib, scratch):
    processes = Processes()
    try:
        started = {name: start_host(processes, bin_dir, scratch, name, host)
                   for name, host in HOSTS.items()}
        inventory = os.path.join(scratch, "inventory.yml")
        write_inventory(inventory, started)

        status, recap, output = play(contrib, inventory, scratch, "--check")
        check(status == 0, "the check run failed:\n" + output)
        check(all(recap[name] == (1, 0) for name in HOSTS),
              "the check run should report every host changed:\n" + output)
        for name in HOSTS:
            check(set(running_builds(started[name]["updater"]).values()) == {OLD_BUILD},
                  "the check run changed a module of %s" % name)

        status, recap, output = play(contrib, inventory, scratch)
        check(status != 0, "a failed module must fail the playbook:\n" + output)
        check(recap["h1"] == (1, 0) and recap["h2"] == (1, 0),
              "h1 and h2 should be changed, not failed:\n" + output)
        check(recap["h3"][1] == 1, "h3 should be failed:\n" + output)
        results = failed_results(output, "h3")
        check(results["3333DDDD"]["failed"] and not results["4444EEEE"]["failed"]
              and results["4444EEEE"]["changed"],
              "h3's good module should be updated despite the other: %r" % results)
        check(running_builds(started["h1"]["updater"]) ==
              {"40F5849A": NEW_BUILD, "1234ABCD": NEW_BUILD}, "h1 not brought to the latest build")
        check(running_builds(started["h2"]["updater"]) == {"2222CCCC": NEW_BUILD},
              "h2 not brought to the named build")
        check(running_builds(started["h3"]["updater"])["4444EEEE"] == NEW_BUILD,
              "h3's good module not updated")

        status, recap, output = play(contrib, inventory, scratch)
        check(recap["h1"] == (0, 0) and recap["h2"] == (0, 0),
              "the second run should change nothing on h1 and h2:\n" + output)
        results = failed_results(output, "h3")
        check(results["3333DDDD"]["failed"], "h3's refusing module should fail again")
        check(not results["4444EEEE"]["changed"] and not results["4444EEEE"]["failed"],
              "h3's good module should be left alone: %r" % results)
        check(re.search(r"40F5849A: already runs build %d" % NEW_BUILD, output) is not None,
              "the second run should say the module already runs its build:\n" + output)
    finally:
        processes.end()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    why = can_run()
    if why is not None:
        print("skipped: " + why)
        return SKIP
    scratch = tempfile.mkdtemp(prefix="module-firmware-role-")
    try:
        run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), scratch)
    except Failed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
