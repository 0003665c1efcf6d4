#!/usr/bin/env python3
"""A printer that speaks just enough IPP (over HTTP on 127.0.0.1) for the print tests.

It answers Get-Printer-Attributes, Create-Job, Send-Document, Get-Job-Attributes and Cancel-Job.
Each document it receives is written to the spool folder as job-<id>.bin, with job-<id>.json
holding the job's attributes as the client sent them. --outcome decides what becomes of a job once
its document has arrived: "complete", "abort", or "never" (it stays processing). The port goes to
standard output as the first line; the printer stops when standard input closes.
"""

import argparse
import http.server
import json
import os
import struct
import sys
import threading

TAG_OPERATION, TAG_JOB, TAG_END, TAG_PRINTER = 0x01, 0x02, 0x03, 0x04
INTEGER, BOOLEAN, ENUM, RANGE = 0x21, 0x22, 0x23, 0x33
TEXT, NAME, KEYWORD, URI, CHARSET, LANGUAGE, MIME = 0x41, 0x42, 0x44, 0x45, 0x47, 0x48, 0x49

JOB_PENDING, JOB_PROCESSING, JOB_CANCELED, JOB_ABORTED, JOB_COMPLETED = 3, 5, 7, 8, 9
MEDIA = ["iso_a4_210x297mm", "na_letter_8.5x11in", "na_index-4x6_4x6in"]


def encode_value(tag, value):
    if tag in (INTEGER, ENUM):
        return struct.pack(">i", value)
    if tag == BOOLEAN:
        return b"\x01" if value else b"\x00"
    if tag == RANGE:
        return struct.pack(">ii", *value)
    return value.encode()


def attribute(tag, name, values):
    if not isinstance(values, list):
        values = [values]
    out = b""
    for index, value in enumerate(values):
        encoded = encode_value(tag, value)
        label = name.encode() if index == 0 else b""
        out += struct.pack(">BH", tag, len(label)) + label + struct.pack(">H", len(encoded)) + encoded
    return out


def parse_request(body):
    if len(body) < 8:
        raise ValueError("short request")
    operation, request_id = struct.unpack(">HI", body[2:8])
    attributes, position, last = {}, 8, None
    while position < len(body):
        tag = body[position]
        position += 1
        if tag == TAG_END:
            break
        if tag < 0x10:
            continue
        if position + 2 > len(body):
            raise ValueError("truncated name length")
        (name_length,) = struct.unpack(">H", body[position:position + 2])
        position += 2
        name = body[position:position + name_length].decode()
        position += name_length
        (value_length,) = struct.unpack(">H", body[position:position + 2])
        position += 2
        raw = body[position:position + value_length]
        position += value_length
        value = struct.unpack(">i", raw)[0] if tag in (INTEGER, ENUM) and len(raw) == 4 else raw.decode("utf-8", "replace")
        if name:
            last = name
            attributes[name] = [value]
        elif last:
            attributes[last].append(value)
    return operation, request_id, attributes, body[position:]


class Printer:
    def __init__(self, spool, outcome):
        self.spool, self.outcome = spool, outcome
        self.lock = threading.Lock()
        self.jobs = {}
        self.next_id = 1
        self.port = 0

    def printer_group(self):
        uri = "ipp://127.0.0.1:%d/ipp/print" % self.port
        return (bytes([TAG_PRINTER])
                + attribute(URI, "printer-uri-supported", uri)
                + attribute(KEYWORD, "uri-security-supported", "none")
                + attribute(KEYWORD, "uri-authentication-supported", "none")
                + attribute(NAME, "printer-name", "Test Printer")
                + attribute(TEXT, "printer-make-and-model", "Tavric Test Printer")
                + attribute(ENUM, "printer-state", 3)
                + attribute(KEYWORD, "printer-state-reasons", "none")
                + attribute(BOOLEAN, "printer-is-accepting-jobs", True)
                + attribute(KEYWORD, "ipp-versions-supported", ["1.1", "2.0"])
                + attribute(ENUM, "operations-supported", [0x02, 0x04, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0B])
                + attribute(CHARSET, "charset-configured", "utf-8")
                + attribute(CHARSET, "charset-supported", "utf-8")
                + attribute(LANGUAGE, "natural-language-configured", "en")
                + attribute(LANGUAGE, "generated-natural-language-supported", "en")
                + attribute(MIME, "document-format-supported", ["image/jpeg", "application/octet-stream"])
                + attribute(MIME, "document-format-default", "application/octet-stream")
                + attribute(KEYWORD, "pdl-override-supported", "attempted")
                + attribute(KEYWORD, "compression-supported", "none")
                + attribute(RANGE, "copies-supported", (1, 99))
                + attribute(INTEGER, "copies-default", 1)
                + attribute(KEYWORD, "media-supported", MEDIA)
                + attribute(KEYWORD, "media-ready", MEDIA[0])
                + attribute(KEYWORD, "media-default", MEDIA[0])
                + attribute(KEYWORD, "print-scaling-supported", ["auto", "fit", "fill", "none"])
                + attribute(KEYWORD, "print-scaling-default", "auto")
                + attribute(ENUM, "print-quality-supported", [3, 4, 5])
                + attribute(ENUM, "print-quality-default", 4)
                + attribute(KEYWORD, "job-creation-attributes-supported", ["copies", "media", "print-scaling", "print-quality"])
                + attribute(BOOLEAN, "multiple-document-jobs-supported", False)
                + attribute(INTEGER, "printer-up-time", 1))

    def job_group(self, job_id):
        state = self.jobs[job_id]["state"]
        return (bytes([TAG_JOB])
                + attribute(INTEGER, "job-id", job_id)
                + attribute(URI, "job-uri", "ipp://127.0.0.1:%d/ipp/print/%d" % (self.port, job_id))
                + attribute(ENUM, "job-state", state)
                + attribute(KEYWORD, "job-state-reasons", "none"))

    def handle(self, body):
        operation, request_id, attributes, document = parse_request(body)
        status, groups = 0x0000, b""
        with self.lock:
            job_id = attributes.get("job-id", [0])[0]
            if operation == 0x0B:
                groups = self.printer_group()
            elif operation == 0x05:
                job_id = self.next_id
                self.next_id += 1
                self.jobs[job_id] = {"state": JOB_PENDING, "attributes": attributes}
                groups = self.job_group(job_id)
            elif operation in (0x06, 0x09, 0x08) and job_id not in self.jobs:
                status = 0x0406
            elif operation == 0x06:
                job = self.jobs[job_id]
                job["attributes"].update(attributes)
                with open(os.path.join(self.spool, "job-%d.bin" % job_id), "wb") as out:
                    out.write(document)
                with open(os.path.join(self.spool, "job-%d.json" % job_id), "w") as out:
                    json.dump(job["attributes"], out)
                job["state"] = {"complete": JOB_COMPLETED, "abort": JOB_ABORTED}.get(self.outcome, JOB_PROCESSING)
                groups = self.job_group(job_id)
            elif operation == 0x09:
                groups = self.job_group(job_id)
            elif operation == 0x08:
                self.jobs[job_id]["state"] = JOB_CANCELED
            else:
                status = 0x0501
        return (struct.pack(">BBHI", 2, 0, status, request_id)
                + bytes([TAG_OPERATION])
                + attribute(CHARSET, "attributes-charset", "utf-8")
                + attribute(LANGUAGE, "attributes-natural-language", "en")
                + groups + bytes([TAG_END]))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_POST(self):
        try:
            reply = self.server.printer.handle(self.read_body())
        except (ValueError, struct.error):
            self.send_response(400)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/ipp")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spool", required=True)
    parser.add_argument("--outcome", choices=["complete", "abort", "never"], default="complete")
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.printer = Printer(options.spool, options.outcome)
    server.printer.port = server.server_address[1]
    print(server.printer.port, flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
