"""The krestel program as the algorithms run it: where it is, its progress
lines into the Processing feedback, its messages into the log, and a cancel
into the end of the process."""
import os
import queue
import shlex
import shutil
import signal
import subprocess
import threading

from qgis.core import QgsProcessingException

from processing.core.ProcessingConfig import ProcessingConfig

PROGRAM_SETTING = "KRESTEL_PROGRAM"
GRID_FOLDER_SETTING = "KRESTEL_GRID_FOLDER"


def user_grid_folder():
    """The grid folder the Krestel window starts in ($XDG_DATA_HOME/krestel/grids)."""
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "krestel", "grids")
OPTIONS_PLACE = "Settings > Options > Processing > Providers > Krestel"

# How long a stopped krestel may take to remove what it had begun to write.
STOP_WAIT_SECONDS = 10


def krestel_program():
    """The program set in the provider's options, or krestel on PATH."""
    configured = ProcessingConfig.getSetting(PROGRAM_SETTING)
    if configured:
        if not (os.path.isfile(configured) and os.access(configured, os.X_OK)):
            raise QgsProcessingException(
                f"The krestel program set in {OPTIONS_PLACE} is not an executable file: {configured}")
        return configured
    found = shutil.which("krestel")
    if not found:
        raise QgsProcessingException(
            "This algorithm runs the krestel program, which was not found on PATH. Install the krestel Debian "
            f"package (Linux), or set the path of the krestel program in {OPTIONS_PLACE}. Without it, Use the "
            "grid method in this project works from grids exported elsewhere or from a krestel server.")
    return found


# krestel's exit status when a stop (SIGTERM) ended it before its output stood.
STOPPED = 130


def run_krestel(arguments, feedback, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    """Runs krestel with `arguments` to its end and gives its exit status and
    its message lines (its standard error without the percent lines of
    --progress=plain, which set the feedback's progress as they come). A
    cancel stops the process (SIGTERM: krestel removes what it had begun to
    write) and raises with krestel's last lines, unless krestel had finished
    its output before the stop reached it: then the run goes on as done, with
    a line saying so."""
    command = [krestel_program(), *arguments]
    feedback.pushCommandInfo(" ".join(shlex.quote(word) for word in command))
    process = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, text=True,
                               encoding="utf-8", errors="replace")
    lines = queue.Queue()
    threading.Thread(target=_queue_lines, args=(process.stderr, lines), daemon=True).start()
    messages = []
    while not _take_lines(lines, feedback, messages):
        if feedback.isCanceled():
            _stop(process)
            while not _take_lines(lines, feedback, messages):
                pass
            return _after_cancel(process.returncode, feedback, messages), messages
    return process.wait(), messages


def _after_cancel(status, feedback, messages):
    """What a stopped krestel did, by its exit status."""
    if status == 0:
        feedback.pushWarning("Canceled, but krestel had finished before the cancel arrived: the output was "
                             "written.")
        return status
    if status == STOPPED:
        fail("Canceled: krestel was stopped before it finished and wrote no output.", messages)
    fail(f"Canceled: krestel ended with status {status}; see its lines.", messages)


def _queue_lines(stream, lines):
    with stream:
        for line in stream:
            lines.put(line.rstrip("\n"))
    lines.put(None)


def _take_lines(lines, feedback, messages):
    """Passes on the lines that came within a tenth of a second; True when
    the process closed its standard error."""
    try:
        line = lines.get(timeout=0.1)
    except queue.Empty:
        return False
    while line is not None:
        if line.isdigit():
            feedback.setProgress(int(line))
        else:
            messages.append(line)
        try:
            line = lines.get_nowait()
        except queue.Empty:
            return False
    return True


def _stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(STOP_WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# krestel's exit status when a grid file of --grid-dir is missing or damaged:
# the installation, not the data.
GRIDS_UNUSABLE = 3


def fail(what, messages, status=None):
    """Raises the algorithm's failure: `what`, then krestel's own lines. A
    run that ended on the grids (exit status 3) says first that the grid
    folder, not the layer, needs mending."""
    lead = ["A grid file in the grid folder is missing or damaged (see krestel's lines): copy the grid files "
            "again, or choose another Grid folder. The data is not at fault."] if status == GRIDS_UNUSABLE else []
    raise QgsProcessingException("\n".join([*lead, what, *messages]))
