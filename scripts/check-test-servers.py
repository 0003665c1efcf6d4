#!/usr/bin/env python3
"""Fails, naming them, when servers started by the tests of one run outlive it.

  check-test-servers.py MARK

The servers are the SMTP servers (aiosmtpd and SMTPTestServer.py), the CUPS schedulers (cupsd and
CUPSTestServer.py) and the other test services. A run's processes are found by the mark
setup-and-test.sh puts into the tests' environment (TAVRIC_TEST_RUN), which every process they
start inherits, so that servers of another run on the same machine are left alone.
"""
import os
import re
import sys
import time

SERVERS = re.compile(rb"aiosmtpd|SMTPTestServer\.py|cupsd|CUPSTestServer\.py|FakeIPPPrinter\.py"
                     rb"|Mock[A-Za-z]*Service\.py|FakeFileHostingService\.py")
# A test that died has its servers ended by the kernel's signal, which a scheduler may take a few
# seconds to obey: they are given that long.
GRACE_SECONDS = 15


def servers_left(mark):
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").strip()
        except OSError:
            continue  # ended meanwhile, or another user's
        if SERVERS.search(command):
            left.append("%s: %s" % (pid, command.decode(errors="replace")))
    return left


def main():
    mark = b"TAVRIC_TEST_RUN=" + sys.argv[1].encode()
    deadline = time.monotonic() + GRACE_SECONDS
    while True:
        left = servers_left(mark)
        if not left:
            return 0
        if time.monotonic() > deadline:
            break
        time.sleep(1)
    print("error: servers started by the tests are still running after them:", file=sys.stderr)
    for line in left:
        print("  " + line, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
