#!/usr/bin/env python3
"""A web address-book provider for the contacts-import tests.

Plays both sign-in flows over HTTPS on 127.0.0.1 (the certificate also names
localhost): OAuth 2.0 for installed applications with a paged JSON contacts
feed, and OAuth 1.0a (PLAINTEXT token requests, an HMAC-SHA1-signed contacts
request). It checks what the client sends as the provider would and reports
each request as one line on stdout ("TOKEN ok", "FEED 501", "YCONTACTS 401
bad signature", ...). Commands on stdin, each answered with "DONE":
    set <key> <value>     google_contacts 1200, google_feed json|garbage,
                          google_token ok|missing
The first line on stdout is "PORT <n>"; the server stops when stdin closes.
"""

import argparse
import base64
import hashlib
import hmac
import html
import http.server
import json
import ssl
import sys
import threading
import urllib.parse

CLIENT_ID = "123456789012-fake.apps.example"
CLIENT_SECRET = "gS3cr3t-client-0123456789"
REDIRECT = "urn:ietf:wg:oauth:2.0:oob"
# Codes and tokens hold characters a form body must encode.
ACCESS_TOKEN = "ya29.Bearer+token/0123"
CONSUMER_KEY = "dj0yJmk9ZmFrZUNvbnN1bWVyS2V5"
CONSUMER_SECRET = "0123456789abcdef0123456789abcdef01234567"
REQUEST_TOKEN = "rt/1+req"
REQUEST_SECRET = "rs+secret1"
VERIFIER = "vf+1/xk"
YAHOO_TOKEN = "A=yahoo/access+token"
YAHOO_SECRET = "as+secret2"
YAHOO_GUID = "GUID4YAHOO"

state = {
    "google_contacts": "3",
    "google_feed": "json",
    "google_token": "ok",
}
issued_codes = {}  # code -> challenge
code_counter = [0]
lock = threading.Lock()


def event(text):
    with lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def enc(text):
    return urllib.parse.quote(text, safe="-._~")


def page(title, body, extra_head=""):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title>%s</head>"
            "<body style='font-family: sans-serif; margin: 24px'>%s</body></html>"
            % (html.escape(title), extra_head, body)).encode()


def google_entry(i):
    entry = {"gd$email": [{"address": "contact%04d@example.org" % i}]}
    if i % 3 != 2:
        entry["gd$name"] = {"gd$givenName": {"$t": "Given%d" % i}, "gd$familyName": {"$t": "Family %d" % i}}
    if i % 5 == 4:
        entry["gd$email"].append({"address": "work%04d@example.org" % i})
    return entry


YAHOO_CONTACTS = {"contacts": {"contact": [
    {"fields": [{"type": "name", "value": {"givenName": "Ann", "middleName": "", "familyName": "Lee"}},
                {"type": "email", "value": "ann.old@example.net"},
                {"type": "email", "value": "ann@example.net"}]},
    {"fields": [{"type": "name", "value": {"givenName": "No", "familyName": "Address"}},
                {"type": "phone", "value": "123"}]},
    {"fields": [{"type": "email", "value": "bare@example.net"}]},
]}}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))

    def send(self, status, body, content_type="text/html; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def form(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("ascii", "replace")
        return raw, {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        path = url.path
        if path == "/o/oauth2/auth":
            event("AUTH " + json.dumps(query, sort_keys=True))
            form = ("<h2>Fake Provider</h2><p>NorvaneMailClient would like to:</p>"
                    "<ul><li>View your email address</li><li>Manage your contacts</li></ul>"
                    "<form action='/o/oauth2/approval' method='get'>"
                    "<input type='hidden' name='state' value='%s'>"
                    "<input type='hidden' name='challenge' value='%s'>"
                    "<button id='allow' type='submit'>Allow</button></form>"
                    % (html.escape(query.get("state", "")), html.escape(query.get("code_challenge", ""))))
            self.send(200, page("Request for Permission", form), headers=[("Set-Cookie", "sid=google-session; Path=/; Secure")])
        elif path == "/o/oauth2/approval":
            with lock:
                code_counter[0] += 1
                code = "4/code+%d&x" % code_counter[0]
                issued_codes[code] = query.get("challenge", "")
            title = "Success state=%s&code=%s" % (query.get("state", ""), code)
            body = ("<p>Please copy this code, switch to your application and paste it there:</p>"
                    "<input id='code' type='text' readonly value='%s'>" % html.escape(code, quote=True))
            event("APPROVAL")
            self.send(200, page(title, body))
        elif path == "/m8/feeds/contacts/default/full":
            self.feed(query)
        elif path == "/oauth/v2/request_auth":
            ok = query.get("oauth_token") == REQUEST_TOKEN
            event("YAUTH " + ("ok" if ok else "bad token"))
            body = ("<h2>Fake Provider</h2><p>Allow NorvaneMailClient to read your contacts?</p>"
                    "<p>Your code: <span id='shortCode'>%s</span></p>" % html.escape(VERIFIER))
            self.send(200, page("Sign in", body), headers=[("Set-Cookie", "ysid=yahoo-session; Path=/; Secure")])
        elif path == "/v1/user/%s/contacts" % YAHOO_GUID:
            self.yahoo_contacts(url)
        elif path == "/echo":
            cookies = self.headers.get("Cookie", "")
            event("ECHO " + cookies)
            self.send(200, page("cookies=" + cookies, "<p>%s</p>" % html.escape(cookies)))
        else:
            self.send(404, page("Not found", "<p>Not found</p>"))

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        raw, body = self.form()
        if path == "/o/oauth2/token":
            self.google_token(body)
        elif path == "/oauth/v2/get_request_token":
            problems = []
            if body.get("oauth_consumer_key") != CONSUMER_KEY:
                problems.append("consumer key")
            if body.get("oauth_signature_method") != "plaintext" or body.get("oauth_signature") != enc(CONSUMER_SECRET) + "&":
                problems.append("signature")
            nonce = body.get("oauth_nonce", "")
            event("YREQTOKEN %s nonce=%s" % ("ok" if not problems else "bad " + ",".join(problems), nonce))
            answer = "oauth_token=%s&oauth_token_secret=%s&oauth_expires_in=3600&oauth_callback_confirmed=true" % (
                enc(REQUEST_TOKEN), enc(REQUEST_SECRET))
            self.send(200, answer.encode(), "application/x-www-form-urlencoded")
        elif path == "/oauth/v2/get_token":
            problems = []
            if body.get("oauth_consumer_key") != CONSUMER_KEY:
                problems.append("consumer key")
            if body.get("oauth_verifier") != VERIFIER:
                problems.append("verifier")
            if body.get("oauth_token") != REQUEST_TOKEN:
                problems.append("token")
            if (body.get("oauth_signature_method") != "PLAINTEXT"
                    or body.get("oauth_signature") != enc(CONSUMER_SECRET) + "&" + enc(REQUEST_SECRET)):
                problems.append("signature")
            event("YACCESS %s nonce=%s" % ("ok" if not problems else "bad " + ",".join(problems),
                                           body.get("oauth_nonce", "")))
            if problems:
                self.send(401, b"oauth_problem=token_rejected", "application/x-www-form-urlencoded")
                return
            answer = ("oauth_token=%s&oauth_token_secret=%s&oauth_session_handle=h1&oauth_expires_in=3600"
                      "&oauth_authorization_expires_in=86400&xoauth_yahoo_guid=%s"
                      % (enc(YAHOO_TOKEN), enc(YAHOO_SECRET), YAHOO_GUID))
            self.send(200, answer.encode(), "application/x-www-form-urlencoded")
        else:
            self.send(404, b"not found", "text/plain")

    def google_token(self, body):
        problems = []
        code = body.get("code", "")
        with lock:
            challenge = issued_codes.pop(code, None)
        if challenge is None:
            problems.append("code")
        else:
            digest = hashlib.sha256(body.get("code_verifier", "").encode()).digest()
            if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != challenge:
                problems.append("verifier")
        for key, expected in (("client_id", CLIENT_ID), ("client_secret", CLIENT_SECRET),
                              ("redirect_uri", REDIRECT), ("grant_type", "authorization_code")):
            if body.get(key) != expected:
                problems.append(key)
        event("TOKEN " + ("ok" if not problems else "bad " + ",".join(problems)))
        if problems:
            self.send(400, json.dumps({"error": "invalid_grant"}).encode(), "application/json")
        elif state["google_token"] == "missing":
            self.send(200, json.dumps({"token_type": "Bearer", "expires_in": 3600}).encode(), "application/json")
        else:
            self.send(200, json.dumps({"access_token": ACCESS_TOKEN, "token_type": "Bearer",
                                       "expires_in": 3600}).encode(), "application/json")

    def feed(self, query):
        start = int(query.get("start-index", "0"))
        problems = []
        if self.headers.get("Authorization") != "Bearer " + ACCESS_TOKEN:
            problems.append("authorization")
        if self.headers.get("GData-Version") != "3.0":
            problems.append("version")
        if query.get("alt") != "json" or query.get("max-results") != "500":
            problems.append("query")
        event("FEED %d %s" % (start, "ok" if not problems else "bad " + ",".join(problems)))
        if problems:
            self.send(401, b"<html><body>Unauthorized</body></html>")
            return
        if state["google_feed"] == "garbage":
            self.send(200, b"<html><body>Temporary error</body></html>")
            return
        total = int(state["google_contacts"])
        entries = [google_entry(i) for i in range(start, min(total, start + 499) + 1)]
        feed = {"feed": {"entry": entries}} if entries else {"feed": {}}
        self.send(200, json.dumps(feed).encode(), "application/json")

    def yahoo_contacts(self, url):
        pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        params = [(k, v) for k, v in pairs if k != "oauth_signature"]
        signature = dict(pairs).get("oauth_signature", "")
        normalized = "&".join("%s=%s" % kv for kv in sorted((enc(k), enc(v)) for k, v in params))
        base = "&".join(["GET", enc("https://%s%s" % (self.headers.get("Host"), url.path)), enc(normalized)])
        key = enc(CONSUMER_SECRET) + "&" + enc(YAHOO_SECRET)
        expected = base64.b64encode(hmac.new(key.encode(), base.encode(), hashlib.sha1).digest()).decode()
        problems = []
        if not hmac.compare_digest(expected, signature):
            problems.append("signature")
        if dict(pairs).get("oauth_token") != YAHOO_TOKEN:
            problems.append("token")
        event("YCONTACTS %s nonce=%s" % ("200" if not problems else "401 bad " + ",".join(problems),
                                          dict(pairs).get("oauth_nonce", "")))
        if problems:
            self.send(401, b"<html><body>Please provide valid credentials</body></html>")
            return
        self.send(200, json.dumps(YAHOO_CONTACTS).encode(), "application/json")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    event("PORT %d" % server.server_address[1])
    for line in sys.stdin:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "set":
            with lock:
                state[parts[1]] = parts[2]
        event("DONE")
    server.shutdown()


if __name__ == "__main__":
    main()
