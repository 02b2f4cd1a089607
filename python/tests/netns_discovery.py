"""Discovery and address changes of the pavex package against emulated network-configuration
cameras, in two network namespaces this test makes: nothing it sends leaves them.

Needs root and iproute2; skips otherwise. PAVEX_EMULATOR names the emulator program.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

EMULATOR = os.environ.get("PAVEX_EMULATOR", "")
MAC = "aa:00:00:00:77:01"


def _unavailable():
    if os.geteuid() != 0:
        return "needs root to make network namespaces"
    if not shutil.which("ip"):
        return "needs iproute2"
    if not os.access(EMULATOR, os.X_OK):
        return "PAVEX_EMULATOR does not name the emulator program"
    probe = f"pvxprobe{os.getpid()}"
    if subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode != 0:
        return "network namespaces cannot be made here"
    subprocess.run(["ip", "netns", "del", probe], check=True)
    return ""


def _ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


class Lab:
    """A host namespace and a camera namespace joined by a veth pair."""

    def __init__(self):
        self.host = f"pvxh{os.getpid()}"
        self.cameras = f"pvxc{os.getpid()}"
        self.emulator = None
        self.output = ""
        self.folder = tempfile.mkdtemp()
        for ns in (self.host, self.cameras):
            _ip("netns", "add", ns)
            _ip("-n", ns, "link", "set", "lo", "up")
        _ip("-n", self.host, "link", "add", "veth-h", "type", "veth", "peer", "name", "veth-c",
            "netns", self.cameras)
        _ip("-n", self.host, "addr", "add", "192.168.77.1/24", "dev", "veth-h")
        _ip("-n", self.cameras, "addr", "add", "192.168.77.10/24", "dev", "veth-c")
        _ip("-n", self.host, "link", "set", "veth-h", "up")
        _ip("-n", self.cameras, "link", "set", "veth-c", "up")

    def start_camera(self, description):
        self.emulator = subprocess.Popen(
            ["ip", "netns", "exec", self.cameras, EMULATOR, "netconfig", "--camera", description],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in self.emulator.stdout:
            self.output += line
            if line.startswith("netconfig: ready"):
                return
        raise RuntimeError("the emulated camera ended: " + self.output)

    def python_on_host(self, code):
        """Runs Python code with the package in the host namespace; returns its JSON output."""
        done = subprocess.run(
            ["ip", "netns", "exec", self.host, sys.executable, "-c", code],
            capture_output=True, text=True, cwd=self.folder, env=dict(os.environ))
        assert done.returncode == 0, done.stderr
        results = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
        assert len(results) == 1, done.stdout
        return json.loads(results[0][len("RESULT "):])

    def camera_output(self):
        self.emulator.kill()
        self.output += self.emulator.stdout.read()
        self.emulator.wait()
        return self.output

    def close(self):
        if self.emulator and self.emulator.poll() is None:
            self.emulator.kill()
            self.emulator.wait()
        for ns in (self.host, self.cameras):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


@pytest.fixture
def lab():
    reason = _unavailable()
    if reason:
        pytest.skip(reason)
    made = Lab()
    yield made
    made.close()


def test_discover_and_change_the_address_by_mac(lab):
    lab.start_camera(
        f"mac={MAC},ip=192.168.77.10,mask=255.255.255.0,gw=192.168.77.1,type=Pavex")
    found = lab.python_on_host(
        "import json, pavex\n"
        "cams = pavex.discover()\n"
        "one = pavex.get_network('" + MAC + "')\n"
        "try:\n"
        "    pavex.get_network('aa:00:00:00:00:99')\n"
        "    missing = None\n"
        "except pavex.Error as error:\n"
        "    missing = error.code\n"
        "moved = pavex.set_ip('" + MAC + "', '192.168.77.20')\n"
        "after = pavex.get_network('" + MAC + "').ip\n"
        "pavex.set_ip('" + MAC.upper() + "', '192.168.77.30', netmask='255.255.0.0',"
        " gateway='192.168.77.254')\n"
        "whole = pavex.get_network('" + MAC.replace(":", "-") + "')\n"
        "pavex.set_dhcp('" + MAC + "')\n"
        "print('RESULT ' + json.dumps({'cams': [[c.mac, c.ip, c.netmask, c.gateway, c.type,"
        " c.local_ip, c.interface, c.outside_subnet] for c in cams],"
        " 'one': [one.ip, one.netmask, one.gateway], 'missing': missing, 'moved': moved,"
        " 'after': after, 'whole': [whole.ip, whole.netmask, whole.gateway]}), flush=True)\n")
    assert found["cams"] == [[MAC, "192.168.77.10", "255.255.255.0", "192.168.77.1", "Pavex",
                              "192.168.77.1", "veth-h", False]]
    assert found["one"] == ["192.168.77.10", "255.255.255.0", "192.168.77.1"]
    assert found["missing"] == -1
    assert found["moved"] == "192.168.77.20"
    assert found["after"] == "192.168.77.20"
    assert found["whole"] == ["192.168.77.30", "255.255.0.0", "192.168.77.254"]
    # 13000011: the request that switches the camera to an automatic address.
    assert f"13000011;{MAC}" in lab.camera_output()


def test_discovery_writes_nothing_to_the_console(lab):
    lab.start_camera(f"mac={MAC},ip=192.168.77.10,type=Pavex")
    done = subprocess.run(
        ["ip", "netns", "exec", lab.host, sys.executable, "-c",
         "import pavex\nassert len(pavex.discover()) == 1"],
        capture_output=True, text=True, cwd=lab.folder, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert done.stderr == ""


def test_a_network_that_cannot_be_searched_is_an_error_not_an_empty_list(lab):
    bare = f"pvxb{os.getpid()}"
    _ip("netns", "add", bare)
    try:
        done = subprocess.run(
            ["ip", "netns", "exec", bare, sys.executable, "-c",
             "import pavex\n"
             "try:\n"
             "    pavex.discover()\n"
             "except pavex.Error as error:\n"
             "    print(error.code, error)\n"],
            capture_output=True, text=True, cwd=lab.folder, env=dict(os.environ))
    finally:
        subprocess.run(["ip", "netns", "del", bare], capture_output=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("-8 discovery: no network interface is up"), done.stdout
