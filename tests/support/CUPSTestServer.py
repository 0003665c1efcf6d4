#!/usr/bin/python3
"""A CUPS scheduler (cupsd) of its own for the print tests.

  CUPSTestServer.py FOLDER

Writes the scheduler's configuration into FOLDER and runs cupsd in the foreground, listening on
127.0.0.1 at a free port and on the socket FOLDER/cups.sock. It has one queue, "Photo", the
default destination: a photo printer on the "file" device whose default paper is A4 (it also
takes US Letter and A5). It takes JPEG as it is, with no filter to run, so a job completes as soon
as its document has arrived; documents are kept after their jobs (FOLDER/spool/d<job>-001), so a
test can read what reached the queue.

The port goes to standard output on a line of its own once cupsd answers on both; the scheduler
runs until standard input closes, and is sent SIGTERM by the kernel should this script die first
(PR_SET_PDEATHSIG).
"""
import ctypes
import os
import pwd
import grp
import signal
import socket
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1

PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TESTPHOT.PPD"
*Manufacturer: "Test"
*Product: "(Test Photo Printer)"
*ModelName: "Test Photo Printer"
*ShortNickName: "Test Photo Printer"
*NickName: "Test Photo Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "image/jpeg 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize A5/A5: "<</PageSize[420 595]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion A5/A5: "<</PageSize[420 595]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea Letter/US Letter: "18 36 594 756"
*ImageableArea A4/A4: "18 36 577 806"
*ImageableArea A5/A5: "18 36 402 559"
*DefaultPaperDimension: A4
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
*PaperDimension A5/A5: "420 595"
"""


def end_with_parent(parent=os.getpid()):
    """In a child before it runs its program: SIGTERM when this script goes (or is gone already)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        os._exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def configure(folder, port):
    for name in ("ppd", "spool", "cache", "state", "log", "tmp"):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    write(os.path.join(folder, "cupsd.conf"), "\n".join([
        "LogLevel warn",
        "Listen 127.0.0.1:%d" % port,
        "Listen %s" % os.path.join(folder, "cups.sock"),
        "Browsing No",
        "WebInterface No",
        "DefaultAuthType None",
        "PreserveJobFiles Yes",
        "<Location />",
        "  Order allow,deny",
        "  Allow all",
        "</Location>",
        ""]))
    files = [
        "ServerRoot " + folder,
        "RequestRoot " + os.path.join(folder, "spool"),
        "CacheDir " + os.path.join(folder, "cache"),
        "StateDir " + os.path.join(folder, "state"),
        "TempDir " + os.path.join(folder, "tmp"),
        "AccessLog " + os.path.join(folder, "log", "access_log"),
        "ErrorLog " + os.path.join(folder, "log", "error_log"),
        "PageLog " + os.path.join(folder, "log", "page_log"),
        "Printcap " + os.path.join(folder, "printcap"),
        "FileDevice Yes",
    ]
    # cupsd run by root hands jobs to an unprivileged user of its own choice (lp); run by anyone
    # else, it stays that user.
    if os.geteuid() != 0:
        files.append("User " + pwd.getpwuid(os.geteuid()).pw_name)
        files.append("Group " + grp.getgrgid(os.getegid()).gr_name)
    write(os.path.join(folder, "cups-files.conf"), "\n".join(files) + "\n")
    write(os.path.join(folder, "ppd", "Photo.ppd"), PPD)
    write(os.path.join(folder, "printers.conf"), "\n".join([
        "<DefaultPrinter Photo>",
        "Info Test photo printer",
        "MakeModel Test Photo Printer",
        "DeviceURI file://" + os.path.join(folder, "output"),
        "State Idle",
        "Accepting Yes",
        "Shared No",
        "</DefaultPrinter>",
        ""]), 0o600)


def answers(port, socket_path):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(1)
            s.connect(socket_path)
        return True
    except OSError:
        return False


def start(folder):
    """cupsd answering on a free port, or None when it would not start."""
    # Another process may take the port between free_port() and cupsd's bind: try again then.
    for _ in range(5):
        port = free_port()
        configure(folder, port)
        log = open(os.path.join(folder, "log", "cupsd.out"), "ab")
        cupsd = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", os.path.join(folder, "cupsd.conf"),
                                  "-s", os.path.join(folder, "cups-files.conf")],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=end_with_parent)
        log.close()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and cupsd.poll() is None:
            if answers(port, os.path.join(folder, "cups.sock")):
                return cupsd, port
            time.sleep(0.05)
        stop(cupsd)
    return None, 0


def stop(cupsd):
    if cupsd.poll() is None:
        cupsd.terminate()
    try:
        cupsd.wait(10)
    except subprocess.TimeoutExpired:
        cupsd.kill()
        cupsd.wait()


def main():
    folder = os.path.abspath(sys.argv[1])
    cupsd, port = start(folder)
    if not cupsd:
        sys.exit(1)
    print(port, flush=True)
    while sys.stdin.buffer.read(1):
        pass
    stop(cupsd)


if __name__ == "__main__":
    main()
