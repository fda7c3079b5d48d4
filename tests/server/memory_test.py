"""The server's memory under large requests, read from /proc/PID/status:
within the limits, its resident memory stays within (workers + 1) x 100 MB
of what it holds idle (a 600 MB chunked points body within 200 MB), a JSON
body of millions of members is refused at once, and after large requests
the memory goes back to the system.

    python3 memory_test.py KRESTEL DATA_DIR
"""
import http.client
import json
import re
import threading
import time
import unittest

import server_case
from server_case import ServerCase

MB = 1024 * 1024
WORKERS = 2
PAIR = "from=etrs89&to=st70"


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(field + r":\s+(\d+) kB", status.read()).group(1))


def rss(pid):
    return status_kb(pid, "VmRSS") * 1024


def settled_rss(pid):
    """VmRSS once the server is done with what it answered (it gives memory
    back after the answer is out)."""
    time.sleep(0.5)
    return rss(pid)


def reset_peak(pid):
    """VmHWM from now on (Linux: 5 to clear_refs resets the peak)."""
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


def peak(pid):
    return status_kb(pid, "VmHWM") * 1024


def point_lines(count, width):
    """`count` lines of a point inside the grids, each `width` bytes: the
    point, its height and a field kept as it is."""
    lines = []
    for n in range(count):
        head = f"{26.1 + n * 1e-6:.6f} {44.43:.6f} 100.0 "
        lines.append(head + "r" * (width - len(head) - 1) + "\n")
    return "".join(lines).encode()


def post(port, path, body, content_type, chunked=False):
    """(status, headers, answer bytes counted, answer lines counted, the start
    of the answer): the answer is read and dropped as it comes."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    try:
        connection.request("POST", path, body, {"Content-Type": content_type}, encode_chunked=chunked)
        answer = connection.getresponse()
        size = lines = 0
        start = b""
        while piece := answer.read(1 << 20):
            start = start or piece[:2000]
            size += len(piece)
            lines += piece.count(b"\n")
        return answer.status, answer.headers, size, lines, start
    finally:
        connection.close()


def sanitized():
    """A sanitizer's allocator keeps freed memory in quarantine on purpose:
    no bound on the server's own memory holds under it."""
    with open(server_case.KRESTEL, "rb") as program:
        return re.search(rb"__(asan|tsan)_init", program.read()) is not None


class MemoryTest(ServerCase):
    server_args = ("--workers", str(WORKERS), "--max-upload-mb", "1024")

    @classmethod
    def setUpClass(cls):
        if sanitized():
            raise unittest.SkipTest("a sanitizer's allocator holds freed memory by design")
        super().setUpClass()
        cls.pid = cls.server.process.pid
        # Every kind of request once, so that the grids are read and the
        # threads made before the idle memory is taken.
        for _ in range(2):
            cls.send_mix()
        cls.idle = settled_rss(cls.pid)

    @classmethod
    def send_mix(cls, scale=1):
        port = cls.server.port
        text = point_lines(20000 * scale, 60)
        coordinates = json.dumps({"coordinates": [[26.1 + n * 1e-6, 44.43] for n in range(50000 * scale)]})
        geojson = json.dumps({"type": "MultiPoint", "coordinates": [[26.1 + n * 1e-6, 44.43] for n in range(30000 * scale)]})
        for path, body, kind in [(f"/api/v1/points?{PAIR}", text, "text/plain"),
                                 (f"/api/v1/points?{PAIR}&messages=1", text, "text/plain"),
                                 (f"/api/v1/points?{PAIR}", coordinates, "application/json"),
                                 (f"/api/v1/geojson?{PAIR}", geojson, "application/geo+json")]:
            status, _, _, _, start = post(port, path, body, kind)
            assert status == 200, (path, status, start[:300])

    def assertPeakWithin(self, bound, what):
        grown = peak(self.pid) - self.idle
        self.assertLess(grown, bound, f"{what}: {grown / MB:.0f} MB above the idle {self.idle / MB:.0f} MB")

    def assertBackDown(self, what, slack=40 * MB):
        grown = settled_rss(self.pid) - self.idle
        self.assertLess(grown, slack, f"{what}: {grown / MB:.0f} MB still held")

    def test_a_600_mb_chunked_points_body(self):
        block, blocks, width = 1000, 2000, 300  # 2 000 000 points, the default --max-points

        def pieces():
            lines = point_lines(block, width)
            for _ in range(blocks):
                yield lines
        reset_peak(self.pid)
        status, headers, size, lines, start = post(self.server.port, f"/api/v1/points?{PAIR}", pieces(), "text/plain",
                                                   chunked=True)
        self.assertEqual(status, 200, start[:300])
        self.assertEqual((headers["X-Krestel-Failed"], lines), ("0", block * blocks))
        self.assertGreater(size, block * blocks * (width - 20))
        self.assertPeakWithin(200 * MB, "a 600 MB chunked body")
        self.assertBackDown("after the 600 MB body")

    def test_json_of_5_million_members_refused(self):
        body = ("{" + ",".join(f'"{n:x}":0' for n in range(5000000)) + "}").encode()
        self.assertLess(len(body), 64 * MB)  # within --max-json-mb: refused for its members
        for path in [f"/api/v1/points?{PAIR}", f"/api/v1/geojson?{PAIR}"]:
            with self.subTest(path):
                reset_peak(self.pid)
                status, _, _, _, answer = post(self.server.port, path, body, "application/json")
                self.assertEqual(status, 413, answer[:300])
                self.assertEqual(json.loads(answer)["error"],
                                 "the JSON holds more than 1000000 values (--max-json-values)")
                self.assertPeakWithin(200 * MB, path)
                self.assertBackDown(path)

    def test_requests_at_once_within_the_bound(self):
        """As many large requests at once as there are workers and one
        more, twice: the peak within (workers + 1) x 100 MB, and the memory
        after the second round no higher than after the first."""
        reset_peak(self.pid)
        after = []
        for _ in range(2):
            errors = []

            def send():
                try:
                    self.send_mix(scale=8)
                except AssertionError as error:
                    errors.append(error)
            threads = [threading.Thread(target=send) for _ in range(WORKERS + 1)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(errors, [])
            after.append(settled_rss(self.pid))
        self.assertPeakWithin((WORKERS + 1) * 100 * MB, "large requests at once")
        self.assertLess(after[1] - after[0], 10 * MB, "the idle server grows")
        self.assertBackDown("after the large requests")


if __name__ == "__main__":
    server_case.main()
