#!/usr/bin/python3
"""A stand-in for the file-hosting service, for the client library's tests and the try scripts.

It serves HTTPS on 127.0.0.1 (the port is chosen by the system and printed as the first line of
standard output) with a certificate of the test authority, and runs until its standard input
closes. Requests are routed by path, whatever host name the client used, so one server answers
for the API, content and sign-in addresses:

  GET  /oauth2/authorize      stands in for the user's approval: checks the app key, the S256
                              challenge and the redirect address, and answers, as plain text, the
                              redirect address with a code and the state
  POST /oauth2/token          form: an authorisation code with its PKCE verifier, or a refresh
                              token; answers an access token (with --token-lifetime seconds), a
                              refresh token and the account
  POST /2/users/get_current_account, /2/files/list_folder     JSON calls with a bearer token
  POST /2/files/download, /2/files/upload, /2/files/get_thumbnail_v2   content calls: the
                              argument in the "Dropbox-API-Arg" header, the result in
                              "Dropbox-API-Result"

The folder tree lives in memory: files with bytes, a revision that changes at every write, a
client-modified date and an optional date taken (listed as photo media information). A thumbnail
is the file's own bytes, so tests store small JPEGs. An unknown or expired token is answered 401.

Tests steer it through /fake/ paths (no token needed):
  POST /fake/file?path=P[&taken=DATE][&modified=DATE]   body: the file's bytes
  POST /fake/folder?path=P
  POST /fake/entries?path=P     body: a JSON array of raw entries appended to P's listing
  POST /fake/fault?route=R&kind=K[&times=N]   the next N (default: every) calls of route R
                                (e.g. "list_folder", "download", "token") answer fault K
                                (see FAULTS); kind "none" ends it
  POST /fake/delay?ms=N         every reply held N ms
  POST /fake/expire             every access token issued so far expires
  POST /fake/release            lets stalled calls go
  POST /fake/account?name=N     the display name
  GET  /fake/log                every call as JSON ({"route", "arg", "form", "bearer"}), in order
  GET  /fake/peaks              how many calls of each route ran at once at most
  GET  /fake/get?path=P         a stored file's bytes
"""
import argparse
import base64
import hashlib
import http.server
import json
import secrets
import ssl
import struct
import sys
import threading
import time
import urllib.parse

APP_KEY = "fakeappkey"
ACCOUNT_ID = "dbid:AAfakeaccount"

# Token faults: the token the reply carries in place of a good one.
BAD_TOKENS = {
    "crlf-token": lambda good: good + "\r\nX-Injected: 1",
    "blank-token": lambda good: good + " x",
    "control-token": lambda good: good + "\x01",
    "non-ascii-token": lambda good: good + "\u00e9",
    "long-token": lambda good: "t" * 4097,
    "crlf-refresh-token": None,
}

# Per route, the faults it can be told to answer with.
FAULTS = {
    "list_folder": {"many", "not-json", "no-entries", "401", "500"},
    "get_thumbnail_v2": {"not-jpeg", "huge-header", "empty", "409", "401", "no-result-header"},
    "download": {"no-result-header", "past-cap", "short-body", "redirect-http", "401", "409"},
    "upload": {"409", "507", "500-html", "stall", "401"},
    "get_current_account": {"no-display-name", "display-name-number", "display-name-10k", "401", "not-json"},
    "token": {"no-token", "error", "500"} | set(BAD_TOKENS),
    "authorize": {"deny"},
}


def huge_jpeg_header():
    """A JPEG start whose frame header claims 60 000 x 60 000 pixels, and no more."""
    sof = struct.pack(">BHHBBBB", 8, 60000, 60000, 1, 1, 0x11, 0)
    return b"\xff\xd8\xff\xc0" + struct.pack(">H", len(sof) + 2) + sof + b"\xff\xd9"


class Tree:
    """The folder tree: path in lower case -> entry."""

    def __init__(self):
        self.entries = {}
        self.extra = {}  # folder path lower -> raw entries
        self.next_rev = 0x1000

    def new_rev(self):
        self.next_rev += 1
        return "%x" % self.next_rev

    def parent(self, path_lower):
        return path_lower.rsplit("/", 1)[0]

    def add_folder(self, path):
        if not path or path == "/":
            return
        parent = path.rsplit("/", 1)[0]
        if parent:
            self.add_folder(parent)
        key = path.lower()
        if key not in self.entries:
            self.entries[key] = {".tag": "folder", "name": path.rsplit("/", 1)[1], "path_display": path,
                                 "path_lower": key, "id": "id:" + secrets.token_hex(6)}

    def add_file(self, path, data, modified=None, taken=None):
        self.add_folder(path.rsplit("/", 1)[0])
        key = path.lower()
        entry = {".tag": "file", "name": path.rsplit("/", 1)[1], "path_display": path, "path_lower": key,
                 "id": "id:" + secrets.token_hex(6), "rev": self.new_rev(), "size": len(data),
                 "client_modified": modified or time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                 "server_modified": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        self.entries[key] = entry
        entry["_data"] = data
        entry["_taken"] = taken
        return entry

    def listing(self, folder, media_info):
        key = folder.lower()
        result = []
        for path, entry in self.entries.items():
            if self.parent(path) == key:
                shown = {k: v for k, v in entry.items() if not k.startswith("_")}
                if media_info and entry[".tag"] == "file":
                    metadata = {".tag": "photo"}
                    if entry.get("_taken"):
                        metadata["time_taken"] = entry["_taken"]
                    shown["media_info"] = {".tag": "metadata", "metadata": metadata}
                result.append(shown)
        result.sort(key=lambda e: e["path_lower"])
        return result + self.extra.get(key, [])


class Service:
    def __init__(self, app_key, token_lifetime):
        self.app_key = app_key
        self.token_lifetime = token_lifetime
        self.lock = threading.Lock()
        self.tree = Tree()
        self.codes = {}  # code -> (challenge, redirect uri)
        self.access_tokens = {}  # token -> expiry (monotonic), None: never
        self.refresh_tokens = set()
        self.faults = {}  # route -> [kind, remaining or None]
        self.delay = 0.0
        self.display_name = "Jane Q. Tester"
        self.log = []
        self.running = {}
        self.peaks = {}
        self.released = threading.Event()

    def fault(self, route):
        with self.lock:
            entry = self.faults.get(route)
            if not entry:
                return None
            kind, remaining = entry
            if remaining is not None:
                if remaining <= 0:
                    del self.faults[route]
                    return None
                entry[1] = remaining - 1
            return kind

    def issue_tokens(self):
        access = "at-" + secrets.token_urlsafe(12)
        refresh = "rt-" + secrets.token_urlsafe(12)
        with self.lock:
            self.access_tokens[access] = time.monotonic() + self.token_lifetime if self.token_lifetime else None
            self.refresh_tokens.add(refresh)
        return access, refresh

    def token_valid(self, token):
        with self.lock:
            if token not in self.access_tokens:
                return False
            expiry = self.access_tokens[token]
            return expiry is None or time.monotonic() < expiry


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=None):
        if isinstance(body, str):
            body = body.encode()
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def route_error(self, summary, *tags):
        error = {}
        level = error
        for tag in tags:
            level[".tag"] = tag
            level[tag] = {}
            level = level[tag]
        self.reply(409, {"error_summary": summary, "error": error})

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def query(self):
        return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query, keep_blank_values=True))

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        service = self.service
        if path == "/oauth2/authorize":
            return self.authorize()
        if path == "/fake/log":
            with service.lock:
                return self.reply(200, list(service.log))
        if path == "/fake/peaks":
            with service.lock:
                return self.reply(200, dict(service.peaks))
        if path == "/fake/get":
            entry = service.tree.entries.get(self.query().get("path", "").lower())
            if not entry or entry[".tag"] != "file":
                return self.reply(404, "no such file", "text/plain")
            return self.reply(200, entry["_data"], "application/octet-stream")
        self.reply(404, "not found", "text/plain")

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/fake/"):
            return self.control(path[len("/fake/"):])
        service = self.service
        route = path.rsplit("/", 1)[-1]
        if path == "/oauth2/token":
            route = "token"
        with service.lock:
            service.running[route] = service.running.get(route, 0) + 1
            service.peaks[route] = max(service.peaks.get(route, 0), service.running[route])
        try:
            if service.delay:
                time.sleep(service.delay)
            self.call(path, route)
        finally:
            with service.lock:
                service.running[route] -= 1

    def control(self, what):
        service = self.service
        q = self.query()
        body = self.body()
        with service.lock:
            if what == "file":
                service.tree.add_file(q["path"], body, q.get("modified"), q.get("taken"))
            elif what == "folder":
                service.tree.add_folder(q["path"])
            elif what == "entries":
                service.tree.extra.setdefault(q["path"].lower(), []).extend(json.loads(body))
            elif what == "fault":
                if q["kind"] == "none":
                    service.faults.pop(q["route"], None)
                elif q["kind"] not in FAULTS.get(q["route"], ()):
                    return self.reply(400, "unknown fault", "text/plain")
                else:
                    service.faults[q["route"]] = [q["kind"], int(q["times"]) if "times" in q else None]
            elif what == "delay":
                service.delay = int(q["ms"]) / 1000
            elif what == "expire":
                for token in service.access_tokens:
                    service.access_tokens[token] = 0
            elif what == "release":
                service.released.set()
            elif what == "account":
                service.display_name = q["name"]
            else:
                return self.reply(404, "not found", "text/plain")
        self.reply(200, "ok", "text/plain")

    def authorize(self):
        service = self.service
        q = self.query()
        if q.get("client_id") != service.app_key or q.get("response_type") != "code" \
                or q.get("code_challenge_method") != "S256" or len(q.get("code_challenge", "")) != 43 \
                or not q.get("redirect_uri", "").startswith("db-%s:" % service.app_key):
            return self.reply(400, "bad sign-in request", "text/plain")
        redirect = q["redirect_uri"]
        state = urllib.parse.quote(q.get("state", ""), safe="")
        if service.fault("authorize") == "deny":
            return self.reply(200, "%s?error=access_denied&state=%s" % (redirect, state), "text/plain")
        code = "code-" + secrets.token_urlsafe(12)
        with service.lock:
            service.codes[code] = (q["code_challenge"], redirect)
        self.reply(200, "%s?code=%s&state=%s" % (redirect, code, state), "text/plain")

    def token(self):
        service = self.service
        form = dict(urllib.parse.parse_qsl(self.body().decode("utf-8", "replace"), keep_blank_values=True))
        with service.lock:
            service.log.append({"route": "token", "form": {k: v for k, v in form.items() if k == "grant_type"}})
        fault = service.fault("token")
        if fault == "500":
            return self.reply(500, "<html>trouble</html>", "text/html")
        if fault == "error" or form.get("client_id") != service.app_key:
            return self.reply(400, {"error": "invalid_grant", "error_description": "refused"})
        if "client_secret" in form:
            return self.reply(400, {"error": "invalid_request", "error_description": "no secret expected"})
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with service.lock:
                known = service.codes.pop(form.get("code", ""), None)
            if not known or s256(form.get("code_verifier", "")) != known[0] or form.get("redirect_uri") != known[1]:
                return self.reply(400, {"error": "invalid_grant", "error_description": "code or verifier refused"})
            access, refresh = service.issue_tokens()
            if fault == "no-token":
                return self.reply(200, {"token_type": "bearer", "account_id": ACCOUNT_ID})
            if fault == "crlf-refresh-token":
                refresh += "\r\n"
            elif BAD_TOKENS.get(fault):
                access = BAD_TOKENS[fault](access)
            return self.reply(200, {"access_token": access, "token_type": "bearer", "expires_in": service.token_lifetime or 14400,
                                    "refresh_token": refresh, "account_id": ACCOUNT_ID, "uid": "12345"})
        if grant == "refresh_token":
            if form.get("refresh_token") not in service.refresh_tokens:
                return self.reply(400, {"error": "invalid_grant", "error_description": "unknown refresh token"})
            access, _ = service.issue_tokens()
            if fault == "no-token":
                return self.reply(200, {"token_type": "bearer"})
            if BAD_TOKENS.get(fault):
                access = BAD_TOKENS[fault](access)
            return self.reply(200, {"access_token": access, "token_type": "bearer", "expires_in": service.token_lifetime or 14400})
        return self.reply(400, {"error": "unsupported_grant_type"})

    def call(self, path, route):
        service = self.service
        if route == "token":
            return self.token()
        body = self.body()
        arg_text = self.headers.get("Dropbox-API-Arg")
        bearer = (self.headers.get("Authorization") or "").removeprefix("Bearer ")
        try:
            arg = json.loads(arg_text if arg_text is not None else (body or b"null"))
        except ValueError:
            return self.reply(400, "Error in call: bad JSON", "text/plain")
        with service.lock:
            service.log.append({"route": route, "arg": arg, "bearer": bearer,
                                "argHeader": arg_text, "bytes": len(body) if arg_text is not None else 0})
        fault = service.fault(route)
        if fault == "401" or not service.token_valid(bearer):
            return self.reply(401, {"error_summary": "expired_access_token/", "error": {".tag": "expired_access_token"}})
        handler = {"list_folder": self.list_folder, "get_current_account": self.account, "download": self.download,
                   "upload": self.upload, "get_thumbnail_v2": self.thumbnail}.get(route)
        if not handler:
            return self.reply(404, "unknown route", "text/plain")
        handler(arg, body, fault)

    def list_folder(self, arg, body, fault):
        if fault == "not-json":
            return self.reply(200, "<html>", "application/json")
        if fault == "no-entries":
            return self.reply(200, {"cursor": "c", "has_more": False})
        if fault == "500":
            return self.reply(500, "<html>trouble</html>", "text/html")
        folder = arg.get("path", "")
        if fault == "many":
            # Only the fields a file needs, so that the size tests the count rather than the bytes.
            entries = [{".tag": "file", "name": "IMG_%06d.jpg" % i, "path_lower": "%s/img_%06d.jpg" % (folder, i),
                        "rev": "%x" % (i + 1)} for i in range(100000)]
            return self.reply(200, {"entries": entries, "cursor": "c", "has_more": True})
        with service_lock(self.service):
            if folder and self.service.tree.entries.get(folder.lower(), {}).get(".tag") != "folder":
                return self.route_error("path/not_found/..", "path", "not_found")
            entries = self.service.tree.listing(folder, arg.get("include_media_info", False))
        self.reply(200, {"entries": entries, "cursor": "c", "has_more": False})

    def account(self, arg, body, fault):
        name = {"display_name": self.service.display_name, "given_name": "Jane", "surname": "Tester"}
        if fault == "not-json":
            return self.reply(200, "not json", "application/json")
        if fault == "no-display-name":
            del name["display_name"]
        elif fault == "display-name-number":
            name["display_name"] = 42
        elif fault == "display-name-10k":
            name["display_name"] = "J" * 10240
        self.reply(200, {"account_id": ACCOUNT_ID, "name": name, "email": "jane@example.test"})

    def file_entry(self, path):
        entry = self.service.tree.entries.get((path or "").lower())
        return entry if entry and entry[".tag"] == "file" else None

    def download(self, arg, body, fault):
        if fault == "redirect-http":
            return self.reply(302, "", "text/plain", {"Location": "http://127.0.0.1:%d/2/files/download" % self.server.server_address[1]})
        if fault == "409":
            return self.route_error("path/not_found/.", "path", "not_found")
        with service_lock(self.service):
            entry = self.file_entry(arg.get("path"))
        if not entry:
            return self.route_error("path/not_found/.", "path", "not_found")
        shown = json.dumps({k: v for k, v in entry.items() if not k.startswith("_")})
        data = entry["_data"]
        if fault == "no-result-header":
            return self.reply(200, data, "application/octet-stream")
        if fault == "past-cap":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Dropbox-API-Result", shown)
            self.send_header("Content-Length", str((256 << 20) + 1))
            self.end_headers()
            self.wfile.write(b"\0" * 65536)
            return
        if fault == "short-body":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Dropbox-API-Result", shown)
            self.send_header("Content-Length", str(len(data) + 1000))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True
            return
        self.reply(200, data, "application/octet-stream", {"Dropbox-API-Result": shown})

    def thumbnail(self, arg, body, fault):
        if fault == "409":
            return self.route_error("path/not_found/.", "path", "not_found")
        resource = arg.get("resource") if isinstance(arg, dict) else None
        if not isinstance(resource, dict) or resource.get(".tag") != "path" or arg.get("format") != "jpeg" \
                or arg.get("size") != "w640h480" or arg.get("mode") != "bestfit":
            return self.reply(400, "Error in call: bad argument", "text/plain")
        with service_lock(self.service):
            entry = self.file_entry(resource.get("path"))
        if not entry:
            return self.route_error("path/not_found/.", "path", "not_found")
        shown = json.dumps({"file_metadata": {k: v for k, v in entry.items() if not k.startswith("_")}, "link_metadata": None})
        data = {"not-jpeg": b"GIF89a not a jpeg", "huge-header": huge_jpeg_header(), "empty": b""}.get(fault, entry["_data"])
        if fault == "no-result-header":
            return self.reply(200, data, "application/octet-stream")
        self.reply(200, data, "application/octet-stream", {"Dropbox-API-Result": shown})

    def upload(self, arg, body, fault):
        if fault == "409":
            return self.route_error("path/conflict/file/..", "path", "conflict")
        if fault == "507":
            return self.reply(507, "Insufficient Storage", "text/plain")
        if fault == "500-html":
            return self.reply(500, "<html><body>Internal Server Error</body></html>", "text/html")
        if fault == "stall":
            self.service.released.wait(60)
            self.service.released.clear()
            return self.reply(500, "<html>stalled</html>", "text/html")
        path = arg.get("path", "")
        mode = arg.get("mode", "add")
        mode = mode.get(".tag") if isinstance(mode, dict) else mode
        if not path.startswith("/") or path.endswith("/"):
            return self.route_error("path/malformed_path/.", "path", "malformed_path")
        with service_lock(self.service):
            tree = self.service.tree
            if path.lower() in tree.entries and mode != "overwrite":
                if not arg.get("autorename"):
                    return self.route_error("path/conflict/file/..", "path", "conflict")
                stem, dot, ext = path.rpartition(".")
                n = 1
                while ("%s (%d).%s" % (stem, n, ext)).lower() in tree.entries:
                    n += 1
                path = "%s (%d).%s" % (stem, n, ext)
            entry = tree.add_file(path, body)
            shown = {k: v for k, v in entry.items() if not k.startswith("_")}
        self.reply(200, shown)


class service_lock:
    def __init__(self, service):
        self.lock = service.lock

    def __enter__(self):
        self.lock.acquire()

    def __exit__(self, *args):
        self.lock.release()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up on a held or capped reply is expected, not worth a traceback.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def get_request(self):
        connection, address = self.socket.accept()
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--app-key", default=APP_KEY)
    parser.add_argument("--token-lifetime", type=int, default=0, help="seconds; 0: tokens never expire")
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--seed-photos", metavar="JPEG", help="a small tree of photos, each this file")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.certificate, args.key)
    service = Service(args.app_key, args.token_lifetime)
    service.delay = args.delay_ms / 1000
    if args.seed_photos:
        with open(args.seed_photos, "rb") as f:
            photo = f.read()
        for i in range(1, 7):
            service.tree.add_file("/Photos/Beach/IMG_%04d.jpg" % i, photo, taken="2024-07-%02dT10:00:00Z" % i)
        for i in range(1, 4):
            service.tree.add_file("/Photos/IMG_%04d.jpg" % (100 + i), photo, taken="2024-05-%02dT09:30:00Z" % i)
        service.tree.add_folder("/Photos/Tavric")
        service.tree.add_folder("/Documents")
    Handler.service = service
    server = Server(context)
    print(server.server_address[1], flush=True)

    def wait_for_end_of_input():
        sys.stdin.read()
        service.released.set()
        server.shutdown()

    threading.Thread(target=wait_for_end_of_input, daemon=True).start()
    server.serve_forever(poll_interval=0.05)
    server.server_close()


if __name__ == "__main__":
    main()
