#!/usr/bin/python3
"""A development store service for KIVRA SERVICE: the account, sign-in,
Google sign-in and update endpoints the program calls, with accounts in
memory, on 127.0.0.1. Standard library only.

    dev_store.py [--port N] [--account EMAIL:PASSWORD:NAME]...

Prints the port it listens on (a free one with --port 0, the default) as the
first line of its output. Point the program at it with
MORVI_SERVER=http://127.0.0.1:PORT.

Google sign-in: the address handed to the program opens a page on this
server with a button that completes the pending sign-in.

Tests steer it through /_admin/ (loopback only, like everything here):
  POST /_admin/script   {"path": "/api/me", "status": 502, "body": "text" | "json": {...},
                         "delay": s, "stall": s, "size": n, "drop": true, "times": n}
                        the next matching requests get this answer instead
                        ("stall": headers, then nothing for s seconds;
                        "size": a body of n bytes of "x"; "drop": the
                        connection closes without an answer)
  POST /_admin/google   {"login_id": ..., "email": ..., "name": ...}  completes a Google sign-in
  GET  /_admin/requests the requests so far: method, path, whether an
                        Authorization header came, its body
  GET  /_admin/pending  the login ids of Google sign-ins not completed
  POST /_admin/reset    forgets the scripts and the request log
  POST /_admin/update   {"version": "1.2.0", "build": "linux"|"win", "archive": BASE64,
                         "entry": name, "sha256": hex | null, "truncate": n}
                        what /api/games offers and /api/download sends: the archive
                        (a ZIP the test made) with X-Entry when "entry" is given and
                        X-Sha256 (its real digest unless "sha256" replaces it; null
                        leaves the header out); "truncate": the body stops after n
                        bytes while Content-Length promises the whole
"""

import argparse
import base64
import hashlib
import html
import json
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
ACCOUNTS = {}  # email -> {"email", "name", "password", "app_disabled"}
TOKENS = {}  # token -> email
GOOGLE = {}  # login_id -> {"poll_token", "status", "token"}
SCRIPTS = []  # scripted answers, oldest first
REQUESTS = []  # the request log
UPDATE = {}  # the offered update, set through /_admin/update


def user_view(email):
    a = ACCOUNTS[email]
    return {"email": a["email"], "name": a["name"], "app_disabled": a.get("app_disabled", False)}


def new_token(email):
    token = secrets.token_urlsafe(24)
    TOKENS[token] = email
    return token


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "dev-store/1"

    def log_message(self, fmt, *args):  # quiet: tests read the request log instead
        pass

    # --- answers

    def send(self, status, value=None, raw=None, content_type="application/json"):
        data = raw if raw is not None else json.dumps(value, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def failure(self, status, message, code=""):
        self.send(status, {"error": message, "code": code})

    def body_json(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        self.raw_body = raw
        if not raw:
            return {}
        try:
            v = json.loads(raw)
            return v if isinstance(v, dict) else {}
        except ValueError:
            return {}

    def account(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return None
        return TOKENS.get(auth[len("Bearer "):])

    # --- scripted answers

    def scripted(self, path):
        with LOCK:
            for s in SCRIPTS:
                if s.get("path") in (None, "") or path.startswith(s["path"]):
                    s["times"] = s.get("times", 1) - 1
                    if s["times"] <= 0:
                        SCRIPTS.remove(s)
                    return s
        return None

    def play(self, s):
        if s.get("drop"):  # no answer at all, as when the network drops
            self.close_connection = True
            return
        if s.get("delay"):
            time.sleep(float(s["delay"]))
        if s.get("stall"):
            self.send_response(int(s.get("status", 200)))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"{")
            self.wfile.flush()
            time.sleep(float(s["stall"]))
            self.close_connection = True
            return
        status = int(s.get("status", 200))
        if s.get("size"):
            n = int(s["size"])
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while n > 0:
                    self.wfile.write(chunk[: min(n, len(chunk))])
                    n -= len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        if "json" in s:
            self.send(status, s["json"])
        else:
            self.send(status, raw=str(s.get("body", "")).encode(), content_type="text/plain; charset=utf-8")

    # --- requests

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        body = self.body_json() if method in ("POST", "PUT", "PATCH", "DELETE") else {}
        if not path.startswith("/_admin/"):
            with LOCK:
                REQUESTS.append({
                    "method": method,
                    "path": self.path,
                    "authorization": "Authorization" in self.headers,
                    "content_type": self.headers.get("Content-Type", ""),
                    "body": getattr(self, "raw_body", b"").decode("utf-8", "replace"),
                })
            s = self.scripted(path)
            if s is not None:
                return self.play(s)
        route = ROUTES.get((method, path))
        if route is None and method == "GET" and path.startswith("/google/"):
            route = Handler.google_page
        if route is None and method == "POST" and path.startswith("/google/"):
            route = Handler.google_page_done
        if route is None:
            return self.failure(404, "ไม่พบ", "not_found")
        with LOCK:
            return route(self, path, query, body)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def do_PATCH(self):
        self.handle_any("PATCH")

    # --- the service

    def config(self, path, query, body):
        self.send(200, {"store_name": "Morvi (dev)", "google": True, "contact": "https://example.invalid/contact"})

    def me(self, path, query, body):
        email = self.account()
        if email is None:
            return self.failure(401, "กรุณาเข้าสู่ระบบใหม่", "auth")
        self.send(200, {"user": user_view(email)})

    def login(self, path, query, body):
        email, password = str(body.get("email", "")), str(body.get("password", ""))
        a = ACCOUNTS.get(email)
        if a is None or a["password"] != password:
            return self.failure(401, "อีเมลหรือรหัสผ่านไม่ถูกต้อง", "login")
        self.send(200, {"token": new_token(email), "user": user_view(email)})

    def register(self, path, query, body):
        email, name, password = (str(body.get(k, "")) for k in ("email", "name", "password"))
        if not email or "@" not in email or len(password) < 6:
            return self.failure(400, "กรอกอีเมลและรหัสผ่านอย่างน้อย 6 ตัว", "invalid")
        if email in ACCOUNTS:
            return self.failure(409, "อีเมลนี้มีบัญชีอยู่แล้ว", "exists")
        ACCOUNTS[email] = {"email": email, "name": name or email, "password": password}
        self.send(200, {"token": new_token(email), "user": user_view(email)})

    def logout(self, path, query, body):
        auth = self.headers.get("Authorization", "")
        TOKENS.pop(auth[len("Bearer "):], None)
        self.send(200, {"ok": True})

    def google_start(self, path, query, body):
        login_id = secrets.token_hex(8)
        GOOGLE[login_id] = {"poll_token": secrets.token_urlsafe(16), "status": "pending", "token": ""}
        host = self.headers.get("Host", "127.0.0.1")
        self.send(200, {"login_id": login_id, "poll_token": GOOGLE[login_id]["poll_token"],
                        "url": f"http://{host}/google/{login_id}"})

    def google_poll(self, path, query, body):
        g = GOOGLE.get(str(body.get("login_id", "")))
        if g is None or g["poll_token"] != body.get("poll_token"):
            return self.failure(403, "คำขอเข้าสู่ระบบไม่ถูกต้อง", "google")
        if g["status"] != "done":
            return self.send(200, {"status": "pending"})
        self.send(200, {"status": "done", "token": g["token"], "user": user_view(TOKENS[g["token"]])})

    def games(self, path, query, body):
        if self.account() is None:
            return self.failure(401, "กรุณาเข้าสู่ระบบ", "auth")
        offer = dict(UPDATE)  # routes run under LOCK
        builds = {"win": {"version": "1.0.0"}, "linux": {"version": "1.0.0"}}
        if offer:
            builds[offer.get("build", "linux")] = {"version": offer["version"]}
        self.send(200, {"games": [{"id": "other-game", "builds": {"win": {"version": "9.9.9"}}},
                                  {"id": "kivra-service", "builds": builds}]})

    def download(self, path, query, body):
        if self.account() is None:
            return self.failure(401, "กรุณาเข้าสู่ระบบ", "auth")
        offer = dict(UPDATE)  # routes run under LOCK
        build = path.rsplit("/", 1)[-1]
        if not offer or offer.get("build", "linux") != build:
            return self.failure(404, "ยังไม่มีไฟล์อัปเดต", "not_found")
        data = base64.b64decode(offer.get("archive", ""))
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(data)))
        if offer.get("entry"):
            self.send_header("X-Entry", offer["entry"])
        digest = offer.get("sha256", hashlib.sha256(data).hexdigest())
        if digest is not None:
            self.send_header("X-Sha256", digest)
        self.end_headers()
        cut = offer.get("truncate")
        try:
            self.wfile.write(data if cut is None else data[: int(cut)])
        except (BrokenPipeError, ConnectionResetError):
            pass
        if cut is not None:
            self.close_connection = True

    def google_page(self, path, query, body):
        login_id = path[len("/google/"):]
        if login_id not in GOOGLE:
            return self.send(404, raw=b"unknown sign-in", content_type="text/plain")
        page = f"""<!doctype html><meta charset="utf-8"><title>Google sign-in (dev store)</title>
<h1>Google sign-in (dev store)</h1>
<form method="post" action="/google/{html.escape(login_id)}">
<label>E-mail <input name="email" value="player@example.com"></label>
<label>Name <input name="name" value="Player"></label>
<button>Sign in</button></form>"""
        self.send(200, raw=page.encode(), content_type="text/html; charset=utf-8")

    def google_page_done(self, path, query, body):
        fields = urllib.parse.parse_qs(self.raw_body.decode("utf-8", "replace"))
        login_id = path[len("/google/"):]
        ok = complete_google(login_id, fields.get("email", ["player@example.com"])[0], fields.get("name", ["Player"])[0])
        self.send(200 if ok else 404, raw=("Signed in: go back to KIVRA SERVICE." if ok else "unknown sign-in").encode(),
                  content_type="text/plain; charset=utf-8")

    # --- admin

    def admin_script(self, path, query, body):
        SCRIPTS.append(body)
        self.send(200, {"ok": True})

    def admin_google(self, path, query, body):
        ok = complete_google(str(body.get("login_id", "")), str(body.get("email", "player@example.com")),
                             str(body.get("name", "Player")))
        self.send(200 if ok else 404, {"ok": ok})

    def admin_requests(self, path, query, body):
        self.send(200, {"requests": REQUESTS})

    def admin_reset(self, path, query, body):
        SCRIPTS.clear()
        REQUESTS.clear()
        UPDATE.clear()
        self.send(200, {"ok": True})

    def admin_update(self, path, query, body):
        UPDATE.clear()
        UPDATE.update(body or {})
        self.send(200, {})

    def admin_pending(self, path, query, body):
        self.send(200, {"pending": [k for k, g in GOOGLE.items() if g["status"] == "pending"]})


def complete_google(login_id, email, name):
    g = GOOGLE.get(login_id)
    if g is None:
        return False
    if email not in ACCOUNTS:
        ACCOUNTS[email] = {"email": email, "name": name, "password": secrets.token_hex(16)}
    g["status"], g["token"] = "done", new_token(email)
    return True


ROUTES = {
    ("GET", "/api/config"): Handler.config,
    ("GET", "/api/me"): Handler.me,
    ("POST", "/api/login"): Handler.login,
    ("POST", "/api/register"): Handler.register,
    ("POST", "/api/logout"): Handler.logout,
    ("POST", "/api/auth/google/start"): Handler.google_start,
    ("POST", "/api/auth/google/poll"): Handler.google_poll,
    ("GET", "/api/games"): Handler.games,
    ("GET", "/api/download/kivra-service/win"): Handler.download,
    ("GET", "/api/download/kivra-service/linux"): Handler.download,
    ("POST", "/_admin/update"): Handler.admin_update,
    ("POST", "/_admin/script"): Handler.admin_script,
    ("POST", "/_admin/google"): Handler.admin_google,
    ("GET", "/_admin/requests"): Handler.admin_requests,
    ("GET", "/_admin/pending"): Handler.admin_pending,
    ("POST", "/_admin/reset"): Handler.admin_reset,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--account", action="append", default=[], metavar="EMAIL:PASSWORD:NAME")
    args = ap.parse_args()
    for account in args.account:
        email, password, name = (account.split(":", 2) + ["", ""])[:3]
        ACCOUNTS[email] = {"email": email, "name": name or email, "password": password}
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
