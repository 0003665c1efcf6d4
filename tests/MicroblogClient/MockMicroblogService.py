#!/usr/bin/python3
"""A stand-in for the microblogging service, for the client's end-to-end tests.

HTTPS on 127.0.0.1 with a certificate of the test authority; the port the system chose is the
first line of standard output; it runs until its standard input closes. Every call but the
authorise page is a POST whose OAuth fields come in the Authorization header; oauthlib checks the
HMAC-SHA1 signature over the request as it arrived (the form body's pairs included), and a nonce
is accepted once. A bad signature is answered 401.

  POST /oauth/request_token   signed with the consumer secret alone, with oauth_callback
  GET  /oauth/authorize       stands in for the user's approval: answers, as plain text, the
                              callback address with the request token and a verifier
  POST /oauth/access_token    signed with the request token's secret, with oauth_verifier
  POST /media/upload          multipart/form-data with the image in the part "photo"; answers
                              {"media_id_string": ...}
  POST /statuses/update       form body "status" and "media_ids"; answers {"id_str": ...}
  GET  /mock/log              every accepted call, in order, as JSON: the path, and for an upload
                              the image's content type and size, for a status its fields
  GET  /mock/override?step=S&FIELD=VALUE...   the next reply of step S ("request" or "access")
                              carries these fields in place of its own, their values as they
                              are (not form-encoded: a line break goes out as one)
"""
import argparse
import email.parser
import email.policy
import http.server
import json
import secrets
import ssl
import sys
import threading
import urllib.parse

from oauthlib.common import Request as OAuthRequest
from oauthlib.oauth1.rfc5849 import signature

ACCESS_TOKEN_SECRET_PREFIX = "access-secret-"


class Service:
    def __init__(self, consumer_key, consumer_secret):
        self.consumer_key = consumer_key
        self.consumer_secret = consumer_secret
        self.lock = threading.Lock()
        self.request_tokens = {}  # token -> [secret, callback, verifier]
        self.access_tokens = {}  # token -> secret
        self.nonces = set()
        self.media = {}
        self.log = []
        self.overrides = {}  # step -> fields for its next reply


def form_with_raw_values(fields, raw):
    """The fields form-encoded, those of `raw` in their place as they are."""
    pairs = [urllib.parse.urlencode({name: value}) for name, value in fields.items() if name not in raw]
    return "&".join(pairs + ["%s=%s" % (name, value) for name, value in raw.items()])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, format, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def verified_params(self, path, body, token_secret_of):
        """The request's OAuth and form pairs when its signature holds, else None."""
        content_type = self.headers.get("Content-Type", "")
        form = body.decode("utf-8") if content_type.startswith("application/x-www-form-urlencoded") else ""
        headers = {"Authorization": self.headers.get("Authorization", "")}
        try:
            params = signature.collect_parameters(uri_query="", body=form, headers=headers, exclude_oauth_signature=False)
        except Exception:
            return None
        values = dict(params)
        if (values.get("oauth_consumer_key") != self.service.consumer_key
                or values.get("oauth_signature_method") != "HMAC-SHA1"
                or not values.get("oauth_nonce") or "oauth_signature" not in values):
            return None
        token_secret = token_secret_of(values.get("oauth_token"))
        if token_secret is None:
            return None
        with self.service.lock:
            nonce = (values.get("oauth_timestamp"), values["oauth_nonce"])
            if nonce in self.service.nonces:
                return None
            self.service.nonces.add(nonce)
        request = OAuthRequest("https://" + self.headers.get("Host", "") + path, http_method="POST")
        request.params = [(n, v) for n, v in params if n != "oauth_signature"]
        request.signature = values["oauth_signature"]
        if not signature.verify_hmac_sha1(request, self.service.consumer_secret, token_secret):
            return None
        return values

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/mock/log":
            with self.service.lock:
                return self.reply(200, json.dumps(self.service.log))
        if path == "/mock/override":
            fields = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
            with self.service.lock:
                self.service.overrides[fields.pop("step", "")] = fields
            return self.reply(200, "ok", "text/plain")
        if path == "/oauth/authorize":
            token = dict(urllib.parse.parse_qsl(query)).get("oauth_token", "")
            with self.service.lock:
                entry = self.service.request_tokens.get(token)
            if not entry:
                return self.reply(404, "unknown token", "text/plain")
            answer = entry[1] + "?" + urllib.parse.urlencode({"oauth_token": token, "oauth_verifier": entry[2]})
            return self.reply(200, answer, "text/plain")
        self.reply(404, "not found", "text/plain")

    def do_POST(self):
        path = self.path.partition("?")[0]
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        service = self.service

        def access_secret(token):
            with service.lock:
                return service.access_tokens.get(token)

        if path == "/oauth/request_token":
            values = self.verified_params(path, body, lambda token: "" if token is None else None)
            if values is None or not values.get("oauth_callback"):
                return self.reply(401, "oauth_problem=signature_invalid", "text/plain")
            token, secret, verifier = "rt-" + secrets.token_hex(8), secrets.token_hex(8), secrets.token_hex(6)
            with service.lock:
                service.request_tokens[token] = [secret, values["oauth_callback"], verifier]
            fields = {"oauth_token": token, "oauth_token_secret": secret, "oauth_callback_confirmed": "true"}
            with service.lock:
                raw = service.overrides.pop("request", {})
            return self.reply(200, form_with_raw_values(fields, raw), "text/plain")
        if path == "/oauth/access_token":
            def request_secret(token):
                with service.lock:
                    entry = service.request_tokens.get(token)
                return entry[0] if entry else None
            values = self.verified_params(path, body, request_secret)
            with service.lock:
                entry = service.request_tokens.get(values.get("oauth_token")) if values else None
            if values is None or entry is None or values.get("oauth_verifier") != entry[2]:
                return self.reply(401, "oauth_problem=verifier_invalid", "text/plain")
            token, secret = "at-" + secrets.token_hex(8), ACCESS_TOKEN_SECRET_PREFIX + secrets.token_hex(8)
            with service.lock:
                del service.request_tokens[values["oauth_token"]]
                service.access_tokens[token] = secret
                service.log.append({"path": path})
            fields = {"oauth_token": token, "oauth_token_secret": secret, "screen_name": "jane_tester"}
            with service.lock:
                raw = service.overrides.pop("access", {})
            return self.reply(200, form_with_raw_values(fields, raw), "text/plain")
        if path == "/media/upload":
            if self.verified_params(path, body, access_secret) is None:
                return self.reply(401, '{"errors":[{"code":32}]}')
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
            photo = None
            for part in message.iter_parts() if message.is_multipart() else []:
                if part.get_param("name", header="content-disposition") == "photo":
                    photo = part
            if photo is None:
                return self.reply(400, '{"errors":[{"code":38}]}')
            data = photo.get_content()
            media_id = str(700000 + len(service.media))
            with service.lock:
                service.media[media_id] = data
                service.log.append({"path": path, "type": photo.get_content_type(), "size": len(data),
                                    "jpeg": data[:3] == b"\xff\xd8\xff"})
            return self.reply(200, json.dumps({"media_id": int(media_id), "media_id_string": media_id}))
        if path == "/statuses/update":
            values = self.verified_params(path, body, access_secret)
            if values is None:
                return self.reply(401, '{"errors":[{"code":32}]}')
            with service.lock:
                known = values.get("media_ids") in service.media
                service.log.append({"path": path, "status": values.get("status"), "media_ids": values.get("media_ids")})
            if not known:
                return self.reply(400, '{"errors":[{"code":324}]}')
            return self.reply(200, json.dumps({"id_str": "9" + values["media_ids"], "text": values.get("status")}))
        self.reply(404, "not found", "text/plain")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--consumer-key", required=True)
    parser.add_argument("--consumer-secret", required=True)
    arguments = parser.parse_args()
    Handler.service = Service(arguments.consumer_key, arguments.consumer_secret)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.certificate, arguments.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
