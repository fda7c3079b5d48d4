"""The PROJ grids of a `krestel serve` (its /api/v1/proj/grids.zip): the
address checked before anything is sent, the token sent, the download
followed in the Processing feedback (bytes of its Content-Length), ended at
once by a cancel and by a server that stays silent too long, and the grids
put in place only once the whole archive came."""
import http.client
import io
import os
import queue
import shutil
import socket
import tempfile
import threading
import time
import urllib.parse
import zipfile

from qgis.core import QgsProcessingException

from processing.core.ProcessingConfig import ProcessingConfig

from .krestel_process import OPTIONS_PLACE

TIMEOUT_SETTING = "KRESTEL_SERVER_TIMEOUT"
# A server's first download of its grids exports them before the first
# byte: some ten seconds, more on a busy machine.
DEFAULT_TIMEOUT_SECONDS = 60
CONNECT_SECONDS = 15
LARGEST_DOWNLOAD = 1 << 30  # bytes of a server's grids
SERVER_FILES = (".tif", ".gsb", ".json", ".sql", ".txt")
GRIDS_PATH = "/api/v1/proj/grids.zip"
CHUNK = 1 << 16
# How often the download looks at the cancel and the clock.
POLL_SECONDS = 0.1
CANCELED = "Canceled: the grids were not downloaded; the project is unchanged."


def timeout_seconds():
    """Seconds a server may stay silent (before its answer or in its
    middle): the provider's option, or the default when it is not a
    positive number."""
    try:
        seconds = float(ProcessingConfig.getSetting(TIMEOUT_SETTING))
    except (TypeError, ValueError):
        return DEFAULT_TIMEOUT_SECONDS
    return seconds if seconds > 0 else DEFAULT_TIMEOUT_SECONDS


def server_parts(url):
    """urlsplit of the server's address http://HOST:PORT; raises saying what
    is wrong with it."""
    text = url.strip()
    try:
        parts = urllib.parse.urlsplit(text)
    except ValueError as error:
        why = "its brackets do not pair (an IPv6 address is written as [::1])" if "[" in text or "]" in text \
            else str(error)
        raise _not_a_server(url, why) from None
    if parts.scheme not in ("http", "https"):
        raise _not_a_server(url, "it does not start with http:// or https://")
    if not parts.hostname:
        raise _not_a_server(url, "it names no host")
    if any(c.isspace() for c in text):
        raise _not_a_server(url, "it holds a blank")
    if parts.username is not None or parts.query or parts.fragment:
        raise _not_a_server(url, "only a host, a port and a path belong in it "
                                 "(the token goes in the Server's token file)")
    if _bad_port(parts):
        raise _not_a_server(url, f"its port \"{parts.netloc.rpartition(':')[2]}\" is not a number from 1 to 65535")
    return parts


def _bad_port(parts):
    """A port given that no server listens on (empty, 0, out of range or not a number)."""
    try:
        port = parts.port
    except ValueError:
        return True
    return port == 0 or parts.netloc.endswith(":")


def _not_a_server(url, why):
    return QgsProcessingException(
        f"Not the address of a krestel server: {url} ({why}). Give http://HOST:PORT, as http://127.0.0.1:8080.")


def token_header(token_file):
    """The Authorization header of the token in `token_file`; none without a file."""
    if not token_file:
        return {}
    try:
        with open(token_file, encoding="utf-8") as stream:
            token = stream.read().strip()
    except (OSError, UnicodeDecodeError) as error:
        raise QgsProcessingException(
            f"Cannot read the token file {token_file}: {getattr(error, 'strerror', None) or error}") from None
    if not token:
        raise QgsProcessingException(f"The token file {token_file} is empty.")
    return {"Authorization": "Bearer " + token}


def grids_from_server(url, token_file, folder, feedback):
    """Downloads the server's grids and unpacks them into `folder`, which
    they replace only when the whole archive came and unpacked."""
    parts = server_parts(url)
    headers = token_header(token_file)
    path = parts.path.rstrip("/") + GRIDS_PATH
    feedback.pushInfo(f"Downloading the grids from {urllib.parse.urlunsplit((*parts[:2], path, '', ''))}")
    data = Download(parts, path, headers, timeout_seconds(), url).run(feedback)
    feedback.pushInfo(f"Downloaded {len(data)} bytes.")
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    unpacked = tempfile.mkdtemp(prefix="krestel-server-", dir=os.path.dirname(folder))
    try:
        _unpack(data, unpacked, url)
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.rename(unpacked, folder)
    finally:
        shutil.rmtree(unpacked, ignore_errors=True)


class Download:
    """One GET of the grids. A thread of its own connects, sends and reads
    (each of which may block for long); the caller takes what it passes on
    as it comes, so that it sees a cancel and the server's silence at once."""

    def __init__(self, parts, path, headers, timeout, url):
        kind = http.client.HTTPSConnection if parts.scheme == "https" else http.client.HTTPConnection
        self.connection = kind(parts.hostname, parts.port, timeout=min(CONNECT_SECONDS, timeout))
        self.path, self.headers, self.timeout, self.url = path, headers, timeout, url
        self.items = queue.Queue()
        self.abandoned = threading.Event()

    def run(self, feedback):
        threading.Thread(target=self._fetch, daemon=True).start()
        try:
            response = self._next(feedback, f"The server at {self.url} did not answer within {self.timeout:g} s "
                                            f"(the timeout is set in {OPTIONS_PLACE}).")
            self._check(response)
            return self._body(response, feedback)
        finally:
            self._abort()

    def _fetch(self):
        """In the download's thread: the response, then its bytes in
        chunks, then None; an exception instead where one came."""
        try:
            self.connection.connect()
            if self.abandoned.is_set():  # canceled while connecting
                return
            # Longer than the caller waits, which says what the silence was;
            # the thread still ends by itself once abandoned.
            self.connection.sock.settimeout(2 * self.timeout)
            self.connection.request("GET", self.path, headers=self.headers)
            response = self.connection.getresponse()
            self.items.put(response)
            if response.status == 200:
                while chunk := response.read1(CHUNK):
                    self.items.put(chunk)
            self.items.put(None)
        except (OSError, http.client.HTTPException) as error:
            self.items.put(error)
        finally:
            self.connection.close()

    def _next(self, feedback, silence):
        """The thread's next item; raises on a cancel, on its exception,
        and with `silence` when nothing came for the timeout."""
        deadline = time.monotonic() + self.timeout
        while True:
            if feedback.isCanceled():
                raise QgsProcessingException(CANCELED)
            try:
                item = self.items.get(timeout=POLL_SECONDS)
            except queue.Empty:
                if time.monotonic() >= deadline:
                    raise QgsProcessingException(silence) from None
                continue
            if isinstance(item, Exception):
                raise self._failure(item)
            return item

    def _failure(self, error):
        if isinstance(error, http.client.IncompleteRead):
            return QgsProcessingException(f"The download from {self.url} broke off: the connection closed early.")
        if isinstance(error, http.client.HTTPException):
            return QgsProcessingException(
                f"The server at {self.url} did not answer as a krestel server ({type(error).__name__}).")
        why = error.strerror or str(error) or type(error).__name__
        return QgsProcessingException(f"Cannot reach the server at {self.url}: {why}.")

    def _check(self, response):
        sent_token = "Authorization" in self.headers
        if response.status == 401:
            why = ("the server refused the token (check the Server's token file)" if sent_token
                   else "the server needs a token: give it as Server's token file")
            raise QgsProcessingException(f"The server at {self.url} answered 401: {why}.")
        if response.status != 200:
            raise QgsProcessingException(
                f"The server at {self.url} answered {response.status} {response.reason}.")
        if self._length(response) > LARGEST_DOWNLOAD:
            raise self._too_large()

    @staticmethod
    def _length(response):
        """The Content-Length, 0 when the server gave none."""
        try:
            return max(int(response.getheader("Content-Length", "0")), 0)
        except ValueError:
            return 0

    def _body(self, response, feedback):
        length = self._length(response)
        data = bytearray()
        while True:
            received = f"{len(data)} of {length} bytes" if length else f"{len(data)} bytes"
            chunk = self._next(feedback, f"The server at {self.url} stopped sending for {self.timeout:g} s after "
                                         f"{received}.")
            if chunk is None:
                break
            data += chunk
            if len(data) > LARGEST_DOWNLOAD:
                raise self._too_large()
            if length:
                feedback.setProgress(min(100.0, 100.0 * len(data) / length))
        if length and len(data) != length:
            raise QgsProcessingException(
                f"The download from {self.url} broke off after {len(data)} of {length} bytes.")
        return bytes(data)

    def _too_large(self):
        return QgsProcessingException(f"The server at {self.url} sends more than {LARGEST_DOWNLOAD >> 20} MB.")

    def _abort(self):
        """Ends the thread's blocking read at once (a close alone does not
        wake it)."""
        self.abandoned.set()
        sock = self.connection.sock
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def _unpack(data, folder, url):
    """The server's grids: plain file names of the kinds an export holds, nothing else."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            for member in archive.infolist():
                name = member.filename
                if ("/" in name or "\\" in name or name.startswith(".") or not name.endswith(SERVER_FILES)
                        or member.file_size > LARGEST_DOWNLOAD):
                    raise QgsProcessingException(f"The server at {url} sent an unexpected file: {name[:80]}")
                with archive.open(member) as source, open(os.path.join(folder, name), "wb") as target:
                    shutil.copyfileobj(source, target)
    except zipfile.BadZipFile:
        raise QgsProcessingException(f"The server at {url} did not send a zip of grids.") from None
