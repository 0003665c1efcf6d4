#!/usr/bin/python3
"""A stand-in for the photo-sharing service, for the client library's end-to-end tests.

It serves HTTPS on 127.0.0.1 (the port is chosen by the system and printed as the first line of
standard output) with a certificate of the test authority, and runs until its standard input
closes. Every request is routed by its path, whatever host name the client used:

  /services/oauth/request_token   GET, OAuth-signed with the consumer secret alone
  /services/oauth/authorize       GET; stands in for the user's approval: answers, as plain text,
                                  the callback address with the token and a verifier
  /services/oauth/access_token    GET, signed with the request token's secret, with the verifier
  /services/rest/                 GET (query) or POST (form body), signed with an access token
  /services/upload/               POST multipart/form-data, the OAuth fields as form fields
  /<server>/<id>_<secret>[_<size>].jpg   GET on a farmN.static.photos.test host: an uploaded photo

Every OAuth signature is checked by oauthlib against the base string of the request as it
arrived (the scheme https and the Host header the client sent), a nonce is accepted once, and
multipart bodies are read by python-multipart. A bad signature is answered as the service answers
it: error 96 in a REST or upload reply, HTTP 401 with "oauth_problem=signature_invalid" for a
token request.

REST methods: "flickr.auth.oauth.checkToken" the token's permission ("write") and user;
"flickr.people.getInfo" the user's icon farm and server; "flickr.photos.setMeta" records the title
and description beside the photo's fields (as "meta"); "flickr.test.echo" answers the method and every argument that is not an OAuth
parameter as <arg name=...>value</arg>; "flickr.test.login" the signed-in user; "flickr.photos.
getInfo" the farm, server and secret of an uploaded photo ("photo_id"); any other method error 1.
An upload whose photo is not a JPEG is refused with error 5. Each accepted upload is written to
the folder given with --upload-dir as <photoid>.jpg, with its fields as <photoid>.json.

Tests steer it through /mock/ paths, which need no signature: POST /mock/reply?key=K with a body
makes every later answer for K that body (status 200, the request's Content-Type; an empty body
ends that), where K is
"rest:<method>", "upload", "request_token", "access_token" or "path:<path>"; GET /mock/hold?key=upload
keeps uploads waiting until GET /mock/release; GET /mock/log answers, as JSON, every REST method
called and every other path asked for, in order.

For the browse screens: a reply for "rest:<method>?<name>=<value>" answers only the calls of the
method with that argument, before the method's own; "static" answers every photo file of a farm
host that is not an uploaded photo. GET /mock/hold?key=rest:<method> (or key=static, or
key=request_token) keeps those requests waiting until GET /mock/release too (/mock/release?key=K lets only those go). GET /mock/calls answers, as JSON, every REST call
with its arguments that are not OAuth parameters ({"method": ..., "args": {...}}), in order;
GET /mock/peaks how many requests of each key ("rest:<method>", "static") ran at once at most.
"""
import argparse
import http.server
import json
import os
import re
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape, quoteattr

import multipart
from oauthlib.common import Request as OAuthRequest
from oauthlib.common import urldecode
from oauthlib.oauth1.rfc5849 import signature

FULL_NAME = "Jane Q. Tester"
USER_NAME = "jane tester"
USER_NSID = "12345678@N00"
FARM = "7"
SERVER = "4242"


class Service:
    """What the service remembers: issued tokens, their secrets, verifiers, used nonces, photos."""

    def __init__(self, consumer_key, consumer_secret, upload_dir):
        self.consumer_key = consumer_key
        self.consumer_secret = consumer_secret
        self.upload_dir = upload_dir
        self.lock = threading.Lock()
        self.request_tokens = {}  # token -> (secret, callback, verifier)
        self.access_tokens = {}  # token -> secret
        self.nonces = set()
        self.photos = {}  # photo id -> secret
        self.next_photo_id = 9000
        self.overrides = {}  # key -> (content type, body)
        self.log = []
        self.held = set()
        self.release = threading.Event()
        self.calls = []
        self.running = {}
        self.peaks = {}
        self.held_keys = set()
        self.held_changed = threading.Condition(self.lock)

    def enter(self, key):
        """Counts the request as running and keeps it while its key is held (30 s at most)."""
        with self.lock:
            self.running[key] = self.running.get(key, 0) + 1
            self.peaks[key] = max(self.peaks.get(key, 0), self.running[key])
            deadline = time.monotonic() + 30
            while key in self.held_keys and time.monotonic() < deadline:
                self.held_changed.wait(deadline - time.monotonic())

    def leave(self, key):
        with self.lock:
            self.running[key] -= 1

    def check_signature(self, method, host, path, params, token_secret):
        """True when the parameters carry a valid HMAC-SHA1 signature of this request."""
        values = dict(params)
        if (values.get("oauth_consumer_key") != self.consumer_key
                or values.get("oauth_signature_method") != "HMAC-SHA1"
                or values.get("oauth_version", "1.0") != "1.0"
                or not re.fullmatch(r"[0-9]+", values.get("oauth_timestamp", ""))
                or not values.get("oauth_nonce")
                or sum(1 for name, _ in params if name == "oauth_signature") != 1):
            return False
        with self.lock:
            nonce = (values["oauth_timestamp"], values["oauth_nonce"])
            if nonce in self.nonces:
                return False
            self.nonces.add(nonce)
        request = OAuthRequest("https://" + host + path, http_method=method)
        request.params = [(name, value) for name, value in params if name != "oauth_signature"]
        request.signature = values["oauth_signature"]
        return signature.verify_hmac_sha1(request, self.consumer_secret, token_secret)


def rsp_ok(inner=""):
    return '<?xml version="1.0" encoding="utf-8" ?>\n<rsp stat="ok">\n' + inner + "</rsp>\n"


def rsp_fail(code, message):
    return ('<?xml version="1.0" encoding="utf-8" ?>\n<rsp stat="fail">\n\t<err code="%d" msg=%s />\n</rsp>\n'
            % (code, quoteattr(message)))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, format, *args):
        pass

    def reply(self, status, body, content_type="text/xml; charset=utf-8"):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def query_params(self, query):
        try:
            return urldecode(query) if query else []
        except ValueError:
            return None

    def override(self, key):
        """Answers with the test's reply for the key; False when there is none."""
        with self.service.lock:
            found = self.service.overrides.get(key)
        if found is None:
            return False
        self.reply(200, found[1], found[0])
        return True

    def steer(self, path, params, body=None):
        values = dict(params)
        with self.service.lock:
            if path == "/mock/reply" and not body:
                self.service.overrides.pop(values.get("key", ""), None)
            elif path == "/mock/reply":
                self.service.overrides[values.get("key", "")] = (self.headers.get("Content-Type", "text/xml"), body)
            elif path == "/mock/hold":
                self.service.held.add(values.get("key", ""))
                self.service.held_keys.add(values.get("key", ""))
                self.service.release.clear()
            elif path == "/mock/release" and "key" in values:
                self.service.held_keys.discard(values["key"])
                self.service.held_changed.notify_all()
            elif path == "/mock/release":
                self.service.held.clear()
                self.service.held_keys.clear()
                self.service.held_changed.notify_all()
                self.service.release.set()
            elif path == "/mock/log":
                return self.reply(200, json.dumps(self.service.log), "application/json")
            elif path == "/mock/calls":
                return self.reply(200, json.dumps(self.service.calls), "application/json")
            elif path == "/mock/peaks":
                return self.reply(200, json.dumps(self.service.peaks), "application/json")
        return self.reply(200, "ok", "text/plain")

    def do_GET(self):
        path, _, query = self.path.partition("?")
        params = self.query_params(query)
        if params is None:
            return self.reply(400, "bad query", "text/plain")
        if path.startswith("/mock/"):
            return self.steer(path, params)
        with self.service.lock:
            self.service.log.append(path)
        if path == "/services/oauth/request_token":
            self.service.enter("request_token")
            try:
                if self.override("request_token"):
                    return
                return self.request_token(params)
            finally:
                self.service.leave("request_token")
        if path == "/services/oauth/access_token" and self.override("access_token"):
            return
        if self.override("path:" + path):
            return
        if path == "/services/oauth/authorize":
            return self.authorize(params)
        if path == "/services/oauth/access_token":
            return self.access_token(params)
        if path == "/services/rest/":
            return self.rest("GET", path, params)
        return self.static_photo(path)

    def do_POST(self):
        path = self.path.partition("?")[0]
        content_type = self.headers.get("Content-Type", "")
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            return self.reply(411, "length required", "text/plain")
        if path.startswith("/mock/"):
            query = self.path.partition("?")[2]
            return self.steer(path, self.query_params(query) or [], self.rfile.read(int(length)))
        if path == "/services/rest/" and content_type == "application/x-www-form-urlencoded":
            body = self.rfile.read(int(length)).decode("utf-8", "replace")
            params = self.query_params(body)
            if params is None:
                return self.reply(400, "bad form", "text/plain")
            return self.rest("POST", path, params)
        if path == "/services/upload/" and content_type.startswith("multipart/form-data"):
            return self.upload(path, content_type, length)
        self.rfile.read(int(length))
        return self.reply(404, "not found", "text/plain")

    # OAuth login.

    def token_refused(self):
        self.reply(401, "oauth_problem=signature_invalid", "text/plain; charset=utf-8")

    def request_token(self, params):
        values = dict(params)
        if "oauth_callback" not in values or not self.service.check_signature(
                "GET", self.headers["Host"], "/services/oauth/request_token", params, None):
            return self.token_refused()
        token, secret = secrets.token_hex(12), secrets.token_hex(8)
        with self.service.lock:
            self.service.request_tokens[token] = (secret, values["oauth_callback"], secrets.token_hex(8))
        self.reply(200, "oauth_callback_confirmed=true&oauth_token=%s&oauth_token_secret=%s" % (token, secret),
                   "text/plain; charset=utf-8")

    def authorize(self, params):
        values = dict(params)
        with self.service.lock:
            issued = self.service.request_tokens.get(values.get("oauth_token", ""))
        if not issued:
            return self.reply(404, "unknown token", "text/plain")
        _, callback, verifier = issued
        self.reply(200, "%s?oauth_token=%s&oauth_verifier=%s" % (callback, values["oauth_token"], verifier),
                   "text/plain; charset=utf-8")

    def access_token(self, params):
        values = dict(params)
        with self.service.lock:
            issued = self.service.request_tokens.get(values.get("oauth_token", ""))
        if (not issued or values.get("oauth_verifier") != issued[2] or not self.service.check_signature(
                "GET", self.headers["Host"], "/services/oauth/access_token", params, issued[0])):
            return self.token_refused()
        token, secret = secrets.token_hex(12), secrets.token_hex(8)
        with self.service.lock:
            del self.service.request_tokens[values["oauth_token"]]
            self.service.access_tokens[token] = secret
        # The service sends the names escaped, as form values are.
        pairs = [("fullname", FULL_NAME), ("oauth_token", token), ("oauth_token_secret", secret),
                 ("user_nsid", USER_NSID), ("username", USER_NAME)]
        self.reply(200, "&".join("%s=%s" % (name, urllib.parse.quote(value, safe="")) for name, value in pairs),
                   "text/plain; charset=utf-8")

    # Signed calls.

    def signed_by_access_token(self, method, path, params):
        token = dict(params).get("oauth_token", "")
        with self.service.lock:
            secret = self.service.access_tokens.get(token)
        return secret is not None and self.service.check_signature(method, self.headers["Host"], path, params, secret)

    def rest(self, http_method, path, params):
        if not self.signed_by_access_token(http_method, path, params):
            return self.reply(200, rsp_fail(96, "Invalid signature"))
        values = dict(params)
        method = values.get("method", "")
        with self.service.lock:
            self.service.log.append(method)
            self.service.calls.append({"method": method, "args": {name: value for name, value in params
                                                                   if not name.startswith("oauth_") and name != "method"}})
        self.service.enter("rest:" + method)
        try:
            for name, value in sorted(params):
                if not name.startswith("oauth_") and self.override("rest:%s?%s=%s" % (method, name, value)):
                    return
            if self.override("rest:" + method):
                return
            return self.rest_method(method, http_method, params, values)
        finally:
            self.service.leave("rest:" + method)

    def rest_method(self, method, http_method, params, values):
        if method == "flickr.auth.oauth.checkToken":
            return self.reply(200, rsp_ok('\t<oauth>\n\t\t<token>%s</token>\n\t\t<perms>write</perms>\n'
                                          '\t\t<user nsid=%s username=%s fullname=%s />\n\t</oauth>\n'
                                          % (escape(values.get("oauth_token", "")), quoteattr(USER_NSID),
                                             quoteattr(USER_NAME), quoteattr(FULL_NAME))))
        if method == "flickr.people.getInfo":
            return self.reply(200, rsp_ok('\t<person id=%s nsid=%s iconserver="%s" iconfarm="%s">\n'
                                          '\t\t<username>%s</username>\n\t</person>\n'
                                          % (quoteattr(USER_NSID), quoteattr(USER_NSID), SERVER, FARM,
                                             escape(USER_NAME))))
        if method == "flickr.photos.setMeta":
            photo_id = values.get("photo_id", "")
            with self.service.lock:
                known = photo_id in self.service.photos
            if not known:
                return self.reply(200, rsp_fail(1, "Photo not found"))
            record = os.path.join(self.service.upload_dir, photo_id + ".json")
            with open(record, encoding="utf-8") as f:
                fields = json.load(f)
            fields["meta"] = {"title": values.get("title", ""), "description": values.get("description", "")}
            with open(record, "w", encoding="utf-8") as f:
                json.dump(fields, f, ensure_ascii=False)
            return self.reply(200, rsp_ok())
        if method == "flickr.test.echo":
            args = "".join("\t<arg name=%s>%s</arg>\n" % (quoteattr(name), escape(value))
                           for name, value in sorted(params) if not name.startswith("oauth_"))
            return self.reply(200, rsp_ok("\t<http>%s</http>\n%s" % (http_method, args)))
        if method == "flickr.test.login":
            return self.reply(200, rsp_ok('\t<user id=%s>\n\t\t<username>%s</username>\n\t</user>\n'
                                          % (quoteattr(USER_NSID), escape(USER_NAME))))
        if method == "flickr.photos.getInfo":
            photo_id = values.get("photo_id", "")
            with self.service.lock:
                secret = self.service.photos.get(photo_id)
            if secret is None:
                return self.reply(200, rsp_fail(1, "Photo not found"))
            return self.reply(200, rsp_ok('\t<photo id="%s" secret="%s" server="%s" farm="%s" />\n'
                                          % (photo_id, secret, SERVER, FARM)))
        return self.reply(200, rsp_fail(1, "Method \"%s\" not found" % method))

    def upload(self, path, content_type, length):
        fields, photos = [], []

        def on_field(field):
            fields.append((field.field_name.decode("utf-8"), (field.value or b"").decode("utf-8")))

        def on_file(file):
            file.file_object.seek(0)
            photos.append((file.field_name, file.file_name, file.file_object.read()))

        try:
            multipart.parse_form({"Content-Type": content_type, "Content-Length": length}, self.rfile,
                                 on_field, on_file)
        except Exception as error:  # a malformed body is the client's fault, told as such
            return self.reply(400, "bad multipart body: %s" % error, "text/plain")
        if not self.signed_by_access_token("POST", path, fields):
            return self.reply(200, rsp_fail(96, "Invalid signature"))
        with self.service.lock:
            self.service.log.append("upload")
            held = "upload" in self.service.held
        if held:
            self.service.release.wait(30)
        if self.override("upload"):
            return
        if len(photos) != 1 or photos[0][0] != b"photo":
            return self.reply(200, rsp_fail(2, "No photo specified"))
        _, file_name, data = photos[0]
        if not data.startswith(b"\xff\xd8\xff"):
            return self.reply(200, rsp_fail(5, "Filetype was not recognised"))
        with self.service.lock:
            photo_id = str(self.service.next_photo_id)
            self.service.next_photo_id += 1
            self.service.photos[photo_id] = secrets.token_hex(5)
        with open(os.path.join(self.service.upload_dir, photo_id + ".jpg"), "wb") as f:
            f.write(data)
        with open(os.path.join(self.service.upload_dir, photo_id + ".json"), "w", encoding="utf-8") as f:
            json.dump({"fields": {name: value for name, value in fields if not name.startswith("oauth_")},
                       "filename": (file_name or b"").decode("utf-8")}, f, ensure_ascii=False)
        self.reply(200, rsp_ok("\t<photoid>%s</photoid>\n" % photo_id))

    # Photo files on the farm hosts.

    def static_photo(self, path):
        # The host without the port a trial on another port than 443 names.
        host = re.sub(r":[0-9]+$", "", self.headers.get("Host", ""))
        match = re.fullmatch(r"/([0-9]+)/([0-9]+)_([0-9a-z]+)(?:_[a-z])?\.jpg", path)
        if not re.fullmatch(r"farm[0-9]+\.static\.photos\.test", host) or not match:
            return self.reply(404, "not found", "text/plain")
        server, photo_id, secret = match.groups()
        with self.service.lock:
            known = self.service.photos.get(photo_id)
        if known is None:
            self.service.enter("static")
            try:
                if self.override("static"):
                    return
            finally:
                self.service.leave("static")
        if server != SERVER or known != secret or host != "farm%s.static.photos.test" % FARM:
            return self.reply(404, "not found", "text/plain")
        with open(os.path.join(self.service.upload_dir, photo_id + ".jpg"), "rb") as f:
            self.reply(200, f.read(), "image/jpeg")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up on a held or slow reply is expected, not worth a traceback.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def get_request(self):
        connection, address = self.socket.accept()
        # The handshake runs on the request's own thread, so a client that stalls in it holds up
        # nothing else.
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--consumer-key", required=True)
    parser.add_argument("--consumer-secret", required=True)
    parser.add_argument("--upload-dir", required=True)
    parser.add_argument("--access-token", action="append", default=[], metavar="TOKEN:SECRET",
                        help="an access token taken as issued, for a user already signed in")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.certificate, args.key)
    Handler.service = Service(args.consumer_key, args.consumer_secret, args.upload_dir)
    for pair in args.access_token:
        token, _, secret = pair.partition(":")
        Handler.service.access_tokens[token] = secret
    server = Server(context)
    print(server.server_address[1], flush=True)

    def wait_for_end_of_input():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=wait_for_end_of_input, daemon=True).start()
    server.serve_forever(poll_interval=0.05)
    server.server_close()


if __name__ == "__main__":
    main()
