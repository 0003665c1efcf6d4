#!/usr/bin/python3
"""SMTP servers for the mail transport's tests, on 127.0.0.1.

  SMTPTestServer.py aiosmtpd CERT KEY MAILDIR   aiosmtpd (python3 -m aiosmtpd) requiring STARTTLS,
                                                keeping what it receives in MAILDIR
  SMTPTestServer.py MODE CERT KEY               a scripted server that misbehaves as MODE says
  SMTPTestServer.py inspect MAILDIR             the one message in MAILDIR, read with Python's
                                                email parser, one "name=value" line per fact

The servers print their port on a line of its own and run until their standard input closes.
aiosmtpd ends with this script however the script ends: it is asked to stop when the input
closes, and the kernel sends it SIGTERM should the script die first (PR_SET_PDEATHSIG).
"""
import ctypes
import mailbox
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PR_SET_PDEATHSIG = 1


def end_with_parent(parent=os.getpid()):
    """In a child before it runs its program: SIGTERM when this script goes (or is gone already)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        os._exit(1)


def wait_for_stdin_eof():
    while sys.stdin.buffer.read(1):
        pass


def run_aiosmtpd(cert, key, maildir):
    port = free_port()
    child = subprocess.Popen([sys.executable, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:%d" % port,
                              "--tlscert", cert, "--tlskey", key,
                              "-c", "aiosmtpd.handlers.Mailbox", maildir],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=end_with_parent)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    print(port, flush=True)
    wait_for_stdin_eof()
    child.send_signal(signal.SIGINT)
    try:
        child.wait(5)
    except subprocess.TimeoutExpired:
        child.kill()


def serve_scripted(mode, cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def session(conn):
        stream = conn.makefile("rb")

        def say(line):
            conn.sendall(line.encode() + b"\r\n")

        try:
            if mode == "stall":
                time.sleep(3600)
                return
            if mode == "endless-line":
                say("220-" + "x" * 1000)
                chunk = b"y" * 65536
                while True:
                    conn.sendall(chunk)
            if mode == "greeting-5xx":
                say("554 no service")
                return
            say("220 test ready")
            tls = False
            while True:
                line = stream.readline()
                if not line:
                    return
                verb = line.decode(errors="replace").strip().split(" ")[0].upper()
                if verb in ("EHLO", "HELO"):
                    if mode == "ehlo-5xx":
                        say("550 go away")
                        continue
                    if mode == "no-starttls" or tls:
                        say("250 test")
                    else:
                        say("250-test")
                        say("250 STARTTLS")
                elif verb == "STARTTLS":
                    if mode == "starttls-refused":
                        say("454 TLS not available")
                        continue
                    say("220 go ahead")
                    conn = context.wrap_socket(conn, server_side=True)
                    stream = conn.makefile("rb")
                    tls = True
                elif verb == "MAIL":
                    say("550 sender refused" if mode == "mail-5xx" else "250 ok")
                elif verb == "RCPT":
                    say("550 no such user" if mode == "rcpt-5xx" else "250 ok")
                elif verb == "DATA":
                    if mode == "data-5xx":
                        say("554 no data")
                        continue
                    say("354 go on")
                    while stream.readline() not in (b".\r\n", b""):
                        pass
                    say("554 refused after data" if mode == "end-5xx" else "250 queued")
                elif verb == "QUIT":
                    say("221 bye")
                    return
                else:
                    say("502 unknown")
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=session, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    wait_for_stdin_eof()
    listener.close()


def inspect(maildir):
    box = mailbox.Maildir(maildir, create=False)
    messages = list(box)
    print("count=%d" % len(messages))
    if not messages:
        return
    import email
    import email.policy
    message = email.message_from_bytes(messages[0].as_bytes(), policy=email.policy.default)
    print("subject=%s" % message["subject"])
    print("to=%s" % message["to"])
    print("content-type=%s" % message.get_content_type())
    for part in message.iter_parts():
        if part.get_filename():
            print("attachment=%s" % part.get_filename())
            print("attachment-type=%s" % part.get_content_type())
            print("attachment-bytes=%d" % len(part.get_payload(decode=True)))
        else:
            print("body-type=%s" % part.get_content_type())
            print("body=%s" % part.get_content().strip())


if __name__ == "__main__":
    if sys.argv[1] == "inspect":
        inspect(sys.argv[2])
    elif sys.argv[1] == "aiosmtpd":
        run_aiosmtpd(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        serve_scripted(sys.argv[1], sys.argv[2], sys.argv[3])
