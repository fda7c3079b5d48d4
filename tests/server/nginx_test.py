"""nginx with the packaged example configuration in front of two `krestel
serve` instances: under a load of concurrent point requests, one instance is
killed (SIGKILL). Every answer must stay either the command line's exact
doubles, a clean 502/503, or an answer the client sees cut short (killed
between its header and its body) or missing (the connection closed), never
another number, and answers keep coming from the survivor.

    python3 nginx_test.py KRESTEL DATA_DIR
"""
import http.client
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_case  # noqa: E402
from server_case import Server, free_port, krestel  # noqa: E402

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "nginx", "krestel.conf")
POINTS = [(23.59, 46.77, 350.0), (26.1, 44.43, 120.0), (27.6, 47.16, 95.5), (21.23, 45.75, 90.0)]
THREADS = 8
REQUESTS = 2400           # in all, across the threads
KILL_AFTER = 600          # answers before one instance is killed


def nginx_config(example, prefix, port, upstreams):
    """The example with the test's ports, inside an nginx.conf whose paths are all under `prefix`."""
    with open(example) as f:
        site = f.read()
    servers = re.findall(r"server 127\.0\.0\.1:\d+", site)
    assert len(servers) == len(upstreams), f"the example's upstream has {len(servers)} servers"
    for old, new in zip(servers, upstreams):
        site = site.replace(old + " ", f"server 127.0.0.1:{new} ", 1)
    site = site.replace("listen 80;", f"listen 127.0.0.1:{port};")
    with open(os.path.join(prefix, "krestel.conf"), "w") as f:
        f.write(site)
    temp_paths = "".join(f"    {kind}_temp_path {prefix}/{kind};\n"
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    # Workers run as the compiled-in user when nginx starts as root; that user
    # could not reach the test's folder.
    user = f"user {pwd.getpwuid(0).pw_name};\n" if os.geteuid() == 0 else ""
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"{user}worker_processes 1;\nevents {{ worker_connections 512; }}\nhttp {{\n{temp_paths}"
                f"    log_format upstreams '$status $upstream_addr';\n"
                f"    access_log {prefix}/access.log upstreams;\n"
                f"    include {prefix}/krestel.conf;\n}}\n")
    return conf


def wait_for_nginx(port, process, log_path, seconds=30):
    deadline = time.monotonic() + seconds
    while process.poll() is None and time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    with open(log_path, errors="replace") as log:
        raise RuntimeError(f"nginx did not start ({process.poll()}): {log.read()}")


def stop_instance(instance):
    instance.stop()
    shutil.rmtree(instance.tmp, ignore_errors=True)


def stop_nginx(process):
    process.terminate()
    process.wait(timeout=30)


class Load:
    """THREADS clients sharing a count of REQUESTS, each on its own kept-alive
    connection; every answer is recorded as (after the kill?, outcome)."""

    def __init__(self, port, requests):
        self.port = port
        self.requests = requests      # callables: connection -> outcome
        self.lock = threading.Lock()
        self.sent = 0
        self.killed = threading.Event()
        self.answers = []

    def take_turn(self):
        with self.lock:
            if self.sent == REQUESTS:
                return None
            self.sent += 1
            return self.sent

    def client(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        while (turn := self.take_turn()) is not None:
            after_kill = self.killed.is_set()
            try:
                outcome = self.requests[turn % len(self.requests)](connection)
            except (http.client.IncompleteRead, http.client.RemoteDisconnected):
                # The instance was killed between the header it had sent and its body
                # (nginx had passed the header on: the answer is cut short of its
                # Content-Length), or nginx closed the connection without an answer.
                # Either way the client sees an error, and no number reaches it.
                outcome = "cut"
                connection.close()
            except (OSError, http.client.HTTPException) as error:
                outcome = f"no answer from nginx: {error!r}"
                connection.close()
            with self.lock:
                self.answers.append((after_kill, outcome))
        connection.close()

    def run(self, kill):
        threads = [threading.Thread(target=self.client) for _ in range(THREADS)]
        for thread in threads:
            thread.start()
        while len(self.answers) < KILL_AFTER and any(t.is_alive() for t in threads):
            time.sleep(0.01)
        kill()
        self.killed.set()
        for thread in threads:
            thread.join(timeout=300)
        return self.answers


class NginxFailover(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # Cleanups, not tearDownClass: they also run when the set-up fails half-way.
        cls.prefix = tempfile.mkdtemp(prefix="krestel-nginx-test-")
        cls.addClassCleanup(shutil.rmtree, cls.prefix, ignore_errors=True)
        text = "".join(f"{x} {y} {z}\n" for x, y, z in POINTS)
        run = krestel("points", "etrs89", "st70", "--exact", "--grid-dir", os.path.join(server_case.DATA, "grids"),
                      stdin=text)
        assert run.returncode == 0, run.stderr
        cls.points_text, cls.expected_text = text, run.stdout.encode()
        cls.expected = [tuple(float(v) for v in line.split()) for line in run.stdout.splitlines()]
        cls.instances = []
        for _ in range(2):
            cls.instances.append(Server())
            cls.addClassCleanup(stop_instance, cls.instances[-1])
        cls.port = free_port()
        conf = nginx_config(EXAMPLE, cls.prefix, cls.port, [s.port for s in cls.instances])
        log_path = os.path.join(cls.prefix, "nginx.log")
        with open(log_path, "wb") as log:
            cls.nginx = subprocess.Popen(
                ["nginx", "-p", cls.prefix, "-c", conf, "-g", f"daemon off; pid {cls.prefix}/nginx.pid; error_log stderr;"],
                stdout=log, stderr=subprocess.STDOUT)
        cls.addClassCleanup(stop_nginx, cls.nginx)
        wait_for_nginx(cls.port, cls.nginx, log_path)

    def get_point(self, index):
        x, y, z = POINTS[index]
        query = urllib.parse.urlencode({"from": "etrs89", "to": "st70", "x": x, "y": y, "z": z})

        def request(connection):
            connection.request("GET", "/api/v1/point?" + query)
            answer = connection.getresponse()
            body = answer.read()
            if answer.status != 200:
                return answer.status
            got = json.loads(body)
            return "exact" if tuple(got.get(k) for k in "xyz") == self.expected[index] else f"wrong: {body!r}"
        return request

    def post_points(self, connection):
        connection.request("POST", "/api/v1/points?from=etrs89&to=st70&exact=1", body=self.points_text.encode(),
                           headers={"Content-Type": "text/plain"})
        answer = connection.getresponse()
        body = answer.read()
        if answer.status != 200:
            return answer.status
        return "exact" if body == self.expected_text else f"wrong: {body!r}"

    def test_a_killed_instance_costs_at_most_clean_errors(self):
        requests = [self.get_point(i) for i in range(len(POINTS))] + [self.post_points]
        victim, survivor = self.instances
        answers = Load(self.port, requests).run(lambda: victim.process.send_signal(signal.SIGKILL))

        self.assertEqual(victim.process.wait(timeout=10), -signal.SIGKILL)
        self.assertEqual(len(answers), REQUESTS)
        unclean = [outcome for _, outcome in answers if outcome not in ("exact", 502, 503, "cut")]
        self.assertFalse(unclean, f"{len(unclean)} answers neither the exact doubles nor a clean 502/503 "
                                  f"nor cut short: {unclean[:5]}")
        after_kill = [outcome for killed, outcome in answers if killed]
        self.assertGreater(after_kill.count("exact"), len(after_kill) // 2,
                           f"after the kill: {len(after_kill)} requests, {after_kill.count('exact')} exact answers")
        self.assertEqual(self.answered_by(), {victim.port, survivor.port}, "nginx did not use both instances")

    def answered_by(self):
        """The ports of the instances whose answers nginx passed on with 200
        (the last of the instances it tried for a request)."""
        with open(os.path.join(self.prefix, "access.log")) as f:
            return {int(line.split()[-1].rsplit(":", 1)[1]) for line in f if line.startswith("200 ")}


if __name__ == "__main__":
    server_case.main()
