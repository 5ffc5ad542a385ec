#!/usr/bin/env python3
"""The cover download with the real curl, against a cover server of the
test's own: Python's http.server with ssl at 127.0.0.1:443 inside a network
namespace the test makes (`unshare -rn`), its certificate signed by a CA
made here and handed to curl through CURL_CA_BUNDLE. Exit 77 (skipped) when
no network namespace can be made."""
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

if sys.argv[1] != "--inside":
    tool = sys.argv[1]
    try:
        p = subprocess.run(["unshare", "-rn", sys.executable, __file__, "--inside", tool], timeout=240)
    except FileNotFoundError:
        sys.exit(77)
    sys.exit(p.returncode)

TOOL = sys.argv[2]
if subprocess.run(["ip", "link", "set", "lo", "up"]).returncode != 0:
    print("no loopback in the namespace")
    sys.exit(77)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args, **kw):
    subprocess.run(list(args), check=True, capture_output=True, **kw)


with tempfile.TemporaryDirectory() as work:
    def at(name):
        return os.path.join(work, name)

    # The test's own CA and a server certificate for 127.0.0.1.
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"),
        "-subj", "/CN=Kestralon test CA", "-days", "2")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("server.key"), "-out", at("server.csr"),
        "-subj", "/CN=127.0.0.1")
    with open(at("san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
        "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("san.ext"))

    # The pictures: a 600 x 600 progressive JPEG and a 48 x 48 one.
    run("convert", "-size", "600x600", "gradient:navy-orange", at("cover.ppm"))
    run("cjpeg", "-progressive", "-quality", "85", "-outfile", at("cover.jpg"), at("cover.ppm"))
    run("convert", "-size", "48x48", "gradient:red-blue", "-quality", "95", at("small.jpg"))
    with open(at("cover.jpg"), "rb") as f:
        cover = f.read()
    with open(at("small.jpg"), "rb") as f:
        small = f.read()
    html = b"<!DOCTYPE html><html><body>" + b"Not here. " * 200 + b"</body></html>"
    answers = {"/covers/default/SLUS-00001.jpg": (200, cover), "/covers/default/SLUS-00003.jpg": (200, html),
               "/covers/default/SLUS-00004.jpg": (200, small)}

    class Covers(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            code, body = answers.get(self.path, (404, b"not found"))
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Covers)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(at("server.pem"), at("server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    env = dict(os.environ, CURL_CA_BUNDLE=at("ca.pem"))
    dest = at("game")
    os.makedirs(dest)
    saved = os.path.join(dest, "launcher-cover.jpg")

    def fetch(serial, environment=env):
        p = subprocess.run([TOOL, "cover", "https://127.0.0.1", saved, serial], env=environment,
                           capture_output=True, text=True, timeout=120)
        return p.stdout.strip()

    def leftovers():
        return sorted(n for n in os.listdir(dest) if n != "launcher-cover.jpg")

    out = fetch("SLUS-00001")
    check(out == "Cover saved.", "cover saved: %r" % out)
    with open(saved, "rb") as f:
        check(f.read() == cover, "the saved cover has the served bytes")
    os.remove(saved)
    check(fetch("SLUS-00002") == "No cover for this disc at the source.", "404")
    for serial, what in (("SLUS-00003", "an HTML page"), ("SLUS-00004", "a 48 x 48 picture")):
        out = fetch(serial)
        check(out == "The file that came back is not a picture.", "%s: %r" % (what, out))
        check(not os.path.exists(saved) and leftovers() == [], "%s leaves nothing: %s" % (what, leftovers()))
    empty = at("empty")
    os.makedirs(empty)
    out = fetch("SLUS-00001", dict(env, PATH=empty))
    check(out == "This system has no curl to fetch the cover with.", "no curl: %r" % out)
    server.shutdown()

print("check_cover_curl: %s" % ("FAIL" if failures else "PASS"))
sys.exit(1 if failures else 0)
