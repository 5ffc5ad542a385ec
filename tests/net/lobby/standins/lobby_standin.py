#!/usr/bin/env python3
"""Our stand-in for the lobby server's account endpoints (aiohttp, HTTP and
TLS with the test's own CA on one port). It checks every challenge proof
(HMAC-SHA256 of the nonce under the hex SHA-256 of the account secret) and
can be scripted to answer given statuses. It logs each request's path,
status and whether it came over TLS, never a body, secret or token."""
import argparse
import asyncio
import hashlib
import hmac
import json
import secrets
import ssl
import sys

from aiohttp import web


class State:
    def __init__(self, args):
        self.accounts = {}  # player_id -> {"secret", "handle"}
        for item in args.account or []:
            pid, secret = item.split(":", 1)
            self.accounts[pid] = {"secret": secret, "handle": "Handle-" + pid[:4]}
        self.nonces = {}
        self.script = {}
        for item in args.status or []:
            path, statuses = item.split("=", 1)
            self.script[path] = [int(s) for s in statuses.split(",") if s]
        self.poll_pending = args.poll_pending
        self.polls = 0
        self.args = args

    def scripted(self, path):
        queue = self.script.get(path)
        if queue:
            return queue.pop(0)
        return None


def proof_ok(state, body):
    pid = body.get("player_id", "")
    nonce = body.get("nonce", "")
    acct = state.accounts.get(pid)
    if not acct or state.nonces.pop(pid, None) != nonce:
        return None
    key = hashlib.sha256(acct["secret"].encode()).hexdigest().encode()
    want = hmac.new(key, nonce.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, body.get("proof", "")):
        return None
    return acct


def make_app(state):
    async def reply(request, status, payload):
        tls = request.transport.get_extra_info("sslcontext") is not None
        print(f"request {request.path} -> {status} tls={int(tls)}", flush=True)
        return web.json_response(payload, status=status)

    async def body_of(request):
        try:
            data = json.loads(await request.text())
            return data if isinstance(data, dict) else {}
        except ValueError:
            return {}

    async def challenge(request):
        body = await body_of(request)
        forced = state.scripted(request.path)
        if forced:
            return await reply(request, forced, {"error": "scripted"})
        pid = body.get("player_id", "")
        if pid not in state.accounts:
            return await reply(request, 404, {"error": "unknown player"})
        nonce = secrets.token_hex(16)
        state.nonces[pid] = nonce
        return await reply(request, 200, {"nonce": nonce})

    async def session(request):
        body = await body_of(request)
        forced = state.scripted(request.path)
        if forced:
            return await reply(request, forced, {"error": "scripted"})
        acct = proof_ok(state, body)
        if not acct:
            return await reply(request, 401, {"error": "bad proof"})
        return await reply(request, 200, {"session": "sess-" + secrets.token_hex(8), "handle": acct["handle"],
                                          "discord_username": "discord#" + acct["handle"]})

    async def handle(request):
        body = await body_of(request)
        acct = proof_ok(state, body)
        if not acct:
            return await reply(request, 401, {"error": "bad proof"})
        wanted = body.get("handle", "")
        if wanted == "taken" or not wanted:
            return await reply(request, 409, {"error": "taken"})
        acct["handle"] = wanted
        return await reply(request, 200, {"handle": wanted})

    async def revoke(request):
        body = await body_of(request)
        acct = proof_ok(state, body)
        if acct:
            state.accounts.pop(body.get("player_id"), None)
        return await reply(request, 200 if acct else 401, {})

    async def discord_start(request):
        if state.args.no_discord:
            return await reply(request, 503, {"error": "no discord"})
        code = "code-" + secrets.token_hex(4)
        url = f"https://127.0.0.1:{state.args.port}/discord/authorize?code={code}"
        return await reply(request, 200, {"url": url, "code": code})

    async def discord_poll(request):
        forced = state.scripted(request.path)
        if forced:
            text = "the code expired" if state.args.expired_body else "no"
            return await reply(request, forced, {"error": text})
        state.polls += 1
        if state.polls <= state.poll_pending:
            return await reply(request, 202, {"pending": True})
        pid = "p-" + secrets.token_hex(6)
        secret = secrets.token_hex(24)
        state.accounts[pid] = {"secret": secret, "handle": "NewPlayer"}
        payload = {"session": "sess-" + secrets.token_hex(8), "handle": "NewPlayer", "discord_username": "disc#1"}
        if not state.args.poll_no_secret:
            payload.update({"netplay_secret": secret, "player_id": pid})
        return await reply(request, 200, payload)

    app = web.Application()
    app.router.add_post("/auth/challenge", challenge)
    app.router.add_post("/auth/session", session)
    app.router.add_post("/auth/handle", handle)
    app.router.add_post("/auth/secret/revoke", revoke)
    app.router.add_post("/auth/discord/start", discord_start)
    app.router.add_post("/auth/discord/poll", discord_poll)
    return app


async def serve(args):
    state = State(args)
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    runner = web.AppRunner(make_app(state), access_log=None)
    await runner.setup()
    await web.TCPSite(runner, args.host, args.port, ssl_context=context).start()
    print("listening", flush=True)
    await asyncio.Future()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8765)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--account", action="append", help="player_id:secret known to the server")
    ap.add_argument("--status", action="append", help="PATH=S1,S2,... statuses answered first")
    ap.add_argument("--poll-pending", type=int, default=0, help="202 answers before the sign-in completes")
    ap.add_argument("--poll-no-secret", action="store_true")
    ap.add_argument("--expired-body", action="store_true")
    ap.add_argument("--no-discord", action="store_true")
    args = ap.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
