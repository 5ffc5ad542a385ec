#!/usr/bin/env python3
"""Our stand-in for the lobby server's account endpoints (aiohttp, HTTP and
TLS with the test's own CA on one port). It checks every challenge proof
(HMAC-SHA256 of the nonce under the hex SHA-256 of the account secret) and
can be scripted to answer given statuses. It logs each request's path,
status and whether it came over TLS, never a body, secret or token."""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import secrets
import ssl
import struct
import sys
import time

from aiohttp import web, WSMsgType


class SilentBot:
    """A room member without a connection (--bot): what is sent to it is logged."""
    async def send_json(self, obj):
        print(f"to bot {obj.get('op')}", flush=True)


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
        self.clients = {}
        self.open_rooms = {}
        self.mids = 0
        self.hello_names = {}
        if args.bot_room:
            # A room the bot hosts, relayed through it over ICE.
            self.clients["BOTHOST"] = SilentBot()
            self.open_rooms["B1"] = {"name": "Bot room", "host": "BOTHOST", "members": ["BOTHOST"],
                                     "names": {"BOTHOST": "Bot"}, "game_name": args.game,
                                     "game_version": args.game_version,
                                     "caps": {"v": 1, "relay": "host", "relay_via": "ice"}}


    def room_of(self, pid):
        for room in self.open_rooms.values():
            if pid in room["members"]:
                return room
        return None

    def endpoints(self):
        """What a room's joined and lobby_update messages say of its endpoints."""
        return {"host_endpoint": self.args.host_endpoint} if self.args.room_endpoints else {}

    def slots(self, lid):
        room = self.open_rooms[lid]
        out = []
        for i, p in enumerate(room["members"]):
            seat = {"slot": room.setdefault("seats", {}).get(p, i), "player_id": p,
                    "display_name": room["names"].get(p, ""), "ready": bool(room.setdefault("ready", {}).get(p))}
            seat.update(room.setdefault("offers", {}).get(p, {}))
            out.append(seat)
        return out

    def rooms(self):
        out = [{"lobby_id": lid, "name": r["name"], "game_name": r["game_name"], "game_version": r["game_version"],
                "player_count": len(r["members"]), "max_slots": 2} for lid, r in self.open_rooms.items()]
        for i in range(self.args.rooms):
            game = "Other" if i % 10 == 9 else self.args.game
            out.append({"lobby_id": f"L{i:02d}", "name": f"Room {i}", "game_name": game,
                        "game_version": self.args.game_version, "player_count": 1, "max_slots": 2,
                        "host_endpoint": self.args.room_endpoint or f"198.51.100.{i % 250 + 1}:7777",
                        "lan_endpoints": ["", "10.1.1.1:7777"]})
        return out

    def turn(self, pid):
        if not self.args.turn_secret:
            return {"op": "turn_credentials", "ok": False, "error": "no turn"}
        if self.args.turn_incomplete:
            return {"op": "turn_credentials", "ok": True, "turn_host": self.args.turn_host, "username": "u"}
        # coturn's REST form: user "expiry:name", password base64(HMAC-SHA1).
        user = f"{int(time.time()) + self.args.turn_ttl}:{pid}"
        password = base64.b64encode(hmac.new(self.args.turn_secret.encode(), user.encode(), hashlib.sha1).digest())
        answer = {"op": "turn_credentials", "ok": True, "stun_host": self.args.turn_host,
                  "stun_port": self.args.turn_port, "turn_host": self.args.turn_host, "turn_port": self.args.turn_port,
                  "username": user, "password": password.decode(), "ttl_secs": self.args.turn_ttl}
        if self.args.no_stun_host:
            del answer["stun_host"], answer["stun_port"]
        return answer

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

    async def lobby(request):
        # GET / without an upgrade: the IP echo.
        if request.headers.get("Upgrade", "").lower() != "websocket":
            return web.Response(text=request.remote or "")
        ws = web.WebSocketResponse(heartbeat=state.args.heartbeat, max_msg_size=1 << 20)
        await ws.prepare(request)
        pid = "P-" + secrets.token_hex(4)
        state.clients[pid] = ws
        await ws.send_json({"op": "welcome", "player_id": pid})
        try:
            async for msg in ws:
                if msg.type != WSMsgType.TEXT:
                    continue
                try:
                    m = json.loads(msg.data)
                except ValueError:
                    print("bad json", flush=True)
                    continue
                if not isinstance(m, dict) or list(m.keys())[:1] != ["op"]:
                    print("bad message", flush=True)
                    continue
                op = m["op"]
                print(f"op {op}", flush=True)
                if op == "create":
                    print(f"create allow_spectators={json.dumps(m.get('allow_spectators'))}", flush=True)
                    print(f"create disc_fp={m.get('disc_fp', '')} max_slots={m.get('max_slots')}", flush=True)
                if op in ("move", "kick", "seat_move", "seat_swap_request", "seat_swap_answer", "set_match_caps",
                          "server_chat", "set_ready", "join", "start", "set_host_endpoint", "set_blocks", "create",
                          "automatch_rulesets", "automatch_queue", "automatch_accept", "automatch_cancel",
                          "automatch_rtt"):
                    print(f"msg {json.dumps(m, separators=(',', ':'))}", flush=True)
                if op == "list":
                    players = [{"display_name": n, "game_name": state.args.game, "lobby_id": "", "hosting": False}
                               for n in state.hello_names.values()]
                    players += [{"display_name": "Elsewhere", "game_name": "Z"}, {"display_name": "", "game_name": ""}]
                    await ws.send_json({"op": "lobby_list", "lobbies": state.rooms(), "players": players})
                    if state.args.hostile:
                        await send_hostile(request, ws)
                elif op == "get_turn_credentials":
                    await ws.send_json(state.turn(pid))
                elif op == "signal":
                    room = state.room_of(pid)
                    to = m.get("to_player_id") or ""
                    for other in (room["members"] if room else []):
                        if other != pid and (not to or to == other):
                            await state.clients[other].send_json(
                                {"op": "signal", "type": m.get("type", 0), "flag": m.get("flag", 0),
                                 "text": m.get("text", ""), "from_player_id": pid})
                elif op == "create":
                    lid = "R" + secrets.token_hex(3)
                    state.open_rooms[lid] = {"name": m.get("name", ""), "host": pid, "members": [pid],
                                             "names": {pid: m.get("display_name", "")},
                                             "game_name": m.get("game_name", ""),
                                             "game_version": m.get("game_version", ""),
                                             "caps": m.get("match_caps")}
                    created = {"op": "created", "lobby_id": lid, "session_id": 1, "local_slot": 0,
                               "host_player_id": pid, "max_slots": m.get("max_slots", 2),
                               "host_endpoint": state.args.host_endpoint, "slots": state.slots(lid)}
                    if m.get("match_caps"):
                        created["match_caps"] = m["match_caps"]
                    await ws.send_json(created)
                    if state.args.bot:
                        room = state.open_rooms[lid]
                        state.clients["BOT"] = SilentBot()
                        room["members"].append("BOT")
                        room["names"]["BOT"] = "Bot"
                        room["offers"] = {"BOT": {"bios_offer": {"v": 1, "prefer": "scph1001", "can_openbios": state.args.bot_openbios,
                                                                 "can_scph1001": True, "retail_crc": state.args.bot_crc},
                                                  "memcard_offer": {"v": 1, "has_card": True, "share": True}}}
                        room["ready"] = {"BOT": True}
                        await ws.send_json({"op": "lobby_update", "player_count": 2, "host_player_id": pid,
                                            "slots": state.slots(lid)})
                        await ws.send_json({"op": "seat_swap_ask", "asker_player_id": "BOT", "asker_name": "Bot",
                                            "from_slot": 1})
                elif op == "join":
                    lid = m.get("lobby_id", "")
                    room = state.open_rooms.get(lid)
                    if not room:
                        await ws.send_json({"op": "error", "code": "gone"})
                        continue
                    room["members"].append(pid)
                    room["names"][pid] = m.get("display_name", "")
                    extra = {"match_caps": room["caps"]} if room.get("caps") else {}
                    extra.update(state.endpoints())
                    await ws.send_json({"op": "joined", "lobby_id": lid, "session_id": 1,
                                        "local_slot": len(room["members"]) - 1, "player_count": len(room["members"]),
                                        "host_player_id": room["host"], "slots": state.slots(lid), **extra})
                    for other in room["members"]:
                        if other != pid:
                            await state.clients[other].send_json(
                                {"op": "lobby_update", "player_count": len(room["members"]),
                                 "host_player_id": room["host"], "slots": state.slots(lid), **extra})
                elif op == "start":
                    room = state.room_of(pid)
                    if not room or room["host"] != pid:
                        await ws.send_json({"op": "error", "code": "not_host"})
                        continue
                    caps = m.get("match_caps") or room.get("caps") or {}
                    launch = {"op": "launch", "transport": state.args.launch_transport,
                              "host_endpoint": "10.70.1.2:7777" if state.args.launch_endpoints else "",
                              "guest_endpoint": "10.70.2.2:7778" if state.args.launch_endpoints else "",
                              "player_count": len(room["members"]), "max_slots": 2, "session_id": 1,
                              "match_caps": caps, "slots": state.slots(next(k for k, v in state.open_rooms.items()
                                                                            if v is room))}
                    if caps.get("relay_via") == "ice" and state.args.launch_transport == "host":
                        launch["relay_via"] = "ice"
                    for other in room["members"]:
                        await state.clients[other].send_json(launch)
                elif op in ("set_ready", "set_match_caps", "move", "seat_move"):
                    room = state.room_of(pid)
                    if room:
                        if op == "set_ready":
                            room.setdefault("ready", {})[pid] = bool(m.get("ready"))
                            room.setdefault("offers", {})[pid] = {k: m[k] for k in ("bios_offer", "memcard_offer")
                                                                  if k in m}
                        elif op == "set_match_caps":
                            room["caps"] = m.get("match_caps")
                        else:
                            who = pid if op == "seat_move" else next(
                                (p for i, p in enumerate(room["members"])
                                 if room.setdefault("seats", {}).get(p, i) == m.get("from_slot")), None)
                            if who:
                                room.setdefault("seats", {})[who] = m.get("to_slot")
                        lid = next(k for k, v in state.open_rooms.items() if v is room)
                        extra = {"match_caps": room["caps"]} if room.get("caps") else {}
                        extra.update(state.endpoints())
                        for other in room["members"]:
                            await state.clients[other].send_json(
                                {"op": "lobby_update", "player_count": len(room["members"]),
                                 "host_player_id": room["host"], "slots": state.slots(lid), **extra})
                elif op == "seat_swap_request":
                    await ws.send_json({"op": "seat_swap_result", "accept": m.get("target_slot") == 1})
                elif op == "kick":
                    room = state.room_of(pid)
                    victim = next((p for i, p in enumerate(room["members"] if room else [])
                                   if room.setdefault("seats", {}).get(p, i) == m.get("slot")), None)
                    if victim and victim != pid:
                        room["members"].remove(victim)
                        await state.clients[victim].send_json({"op": "kicked"})
                        lid = next(k for k, v in state.open_rooms.items() if v is room)
                        await ws.send_json({"op": "lobby_update", "player_count": len(room["members"]),
                                            "host_player_id": room["host"], "slots": state.slots(lid)})
                elif op == "server_chat":
                    state.mids += 1
                    for other in list(state.clients.values()):
                        await other.send_json({"op": "server_chat", "text": m.get("text", ""), "from_player_id": pid,
                                               "from": state.hello_names.get(pid, ""), "mid": f"s{state.mids}"})
                elif op == "path_report":
                    print(f"path_report {json.dumps(m, separators=(',', ':'))}", flush=True)
                elif op == "leave":
                    room = state.room_of(pid)
                    if room:
                        room["members"].remove(pid)
                    await ws.send_json({"op": "left"})
                elif op == "chat":
                    room = state.room_of(pid)
                    state.mids += 1
                    for other in (room["members"] if room else []):
                        await state.clients[other].send_json(
                            {"op": "chat", "text": m.get("text", ""), "from_player_id": pid,
                             "from": room["names"].get(pid, ""), "mid": f"m{state.mids}"})
                elif op == "automatch_rulesets":
                    await ws.send_json({"op": "automatch_rulesets_ok",
                                        "probe": {"endpoint": f"{state.args.probe_host}:{state.args.probe_port}",
                                                  "magic": 1347563841, "type": 200},
                                        "rulesets": [{"id": "duel", "label": "Duel", "max_slots": 2},
                                                     {"label": "no id"}, {"id": "casual", "label": "Casual"},
                                                     {"id": "open", "label": "Open", "max_slots": 0}]})
                elif op == "automatch_queue":
                    if state.args.automatch_error:
                        await ws.send_json({"op": "error", "code": state.args.automatch_error, "retry_secs": 30})
                        continue
                    title = (m.get("titles") or [{}])[0]
                    print(f"queue ruleset={title.get('ruleset_id')} rtt={m.get('rtt_ms', 'none')}", flush=True)
                    await ws.send_json({"op": "automatch_queued", "ticket_id": "T1", "titles": [{"pool": 3}]})
                    if state.args.automatch_hold:
                        continue
                    await asyncio.sleep(0.2)
                    await ws.send_json({"op": "automatch_found", "match_id": "M1",
                                        "opponent": {"handle": "Rival", "country": "SE"},
                                        "ruleset_id": "duel", "est_rtt_ms": 20, "accept_secs": 15})
                elif op == "automatch_accept":
                    if not m.get("accept"):
                        await ws.send_json({"op": "automatch_cancelled", "reason": "declined", "cooldown_secs": 30})
                        continue
                    # Accepted: the matched pair meet in a room the rival hosts
                    # (a member without a connection, as with --bot).
                    lid = "A" + secrets.token_hex(3)
                    state.clients["RIVAL"] = SilentBot()
                    state.open_rooms[lid] = {"name": "Automatch", "host": "RIVAL", "members": ["RIVAL", pid],
                                             "names": {"RIVAL": "Rival", pid: state.hello_names.get(pid, "")},
                                             "game_name": state.args.game, "game_version": "", "caps": None}
                    await ws.send_json({"op": "joined", "lobby_id": lid, "session_id": 1, "local_slot": 1,
                                        "player_count": 2, "host_player_id": "RIVAL", "slots": state.slots(lid)})
                elif op == "automatch_rtt":
                    print(f"rtt {m.get('rtt_ms')}", flush=True)
                elif op == "hello":
                    state.hello_names[pid] = m.get("display_name", "")
                    print(f"hello session={'set' if m.get('session') else 'none'}", flush=True)
        finally:
            state.clients.pop(pid, None)
            state.hello_names.pop(pid, None)
            room = state.room_of(pid)
            if room:
                room["members"].remove(pid)
        print("client gone", flush=True)
        return ws

    async def send_hostile(request, ws):
        raw = request.transport
        masked = b"\x81\x85\x01\x02\x03\x04" + bytes(c ^ k for c, k in zip(b"hello", b"\x01\x02\x03\x04\x01"))
        long_form = b"\x81\x7f" + struct.pack(">Q", 5) + b"hello"
        await asyncio.sleep(0.2)
        raw.write(masked)
        await asyncio.sleep(0.2)
        raw.write(long_form)
        await asyncio.sleep(0.2)
        big = json.dumps({"op": "signal", "type": 9, "text": "x" * 30000}).encode()
        raw.write(b"\x81\x7e" + struct.pack(">H", len(big)) + big)
        await asyncio.sleep(0.2)
        raw.write(b"\x89\x04ping")
        raw.write(b"\x81\x03{x}")
        raw.write(b"\x82\x02ab")
        await asyncio.sleep(0.3)
        await ws.send_json({"op": "server_chat", "from": "Server", "text": "after-hostile"})
        print("hostile sent", flush=True)
        if state.args.close_after_hostile:
            await asyncio.sleep(0.3)
            await ws.close()
            print("closed", flush=True)

    app = web.Application()
    app.router.add_get("/", lobby)
    app.router.add_post("/auth/challenge", challenge)
    app.router.add_post("/auth/session", session)
    app.router.add_post("/auth/handle", handle)
    app.router.add_post("/auth/secret/revoke", revoke)
    app.router.add_post("/auth/discord/start", discord_start)
    app.router.add_post("/auth/discord/poll", discord_poll)
    return app


async def raw_handshake(args):
    """A server that answers the upgrade wrongly: a wrong accept value, a 400,
    or nothing at all."""
    async def handle(reader, writer):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = await reader.read(4096)
            if not chunk:
                return
            data += chunk
        print("upgrade asked", flush=True)
        if args.handshake == "bad-accept":
            # Then a welcome, as a lobby would send: a client that took the
            # upgrade would answer it with its hello.
            welcome = b'{"op":"welcome","player_id":"p-rogue"}'
            writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n" +
                         bytes([0x81, len(welcome)]) + welcome)
        elif args.handshake == "400":
            writer.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        await writer.drain()
        # Every client frame that arrives, unmasked, one line each.
        buf = b""
        try:
            while True:
                chunk = await reader.read(65536)
                if not chunk:
                    break
                buf += chunk
                while len(buf) >= 6:
                    n = buf[1] & 0x7F
                    head = 2
                    if n == 126:
                        if len(buf) < 4:
                            break
                        n, head = int.from_bytes(buf[2:4], "big"), 4
                    elif n == 127:
                        if len(buf) < 10:
                            break
                        n, head = int.from_bytes(buf[2:10], "big"), 10
                    masked = buf[1] & 0x80
                    end = head + (4 if masked else 0) + n
                    if len(buf) < end:
                        break
                    key = buf[head:head + 4] if masked else b"\0\0\0\0"
                    body = bytes(b ^ key[i % 4] for i, b in enumerate(buf[end - n:end]))
                    print("frame " + body.decode("utf-8", "replace"), flush=True)
                    buf = buf[end:]
        except ConnectionError:
            pass
        print("client gone", flush=True)

    server = await asyncio.start_server(handle, args.host, args.port)
    print("listening", flush=True)
    async with server:
        await server.serve_forever()


async def serve(args):
    if args.handshake:
        await raw_handshake(args)
        return
    state = State(args)
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    class ProbeEcho(asyncio.DatagramProtocol):
        def connection_made(self, transport):
            self.transport = transport

        def datagram_received(self, data, addr):
            print(f"probe {len(data)} bytes", flush=True)
            self.transport.sendto(data, addr)

    loop = asyncio.get_running_loop()
    if not args.probe_elsewhere:
        await loop.create_datagram_endpoint(ProbeEcho, local_addr=("127.0.0.1", args.probe_port))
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
    ap.add_argument("--rooms", type=int, default=0)
    ap.add_argument("--probe-host", default="127.0.0.1")
    ap.add_argument("--probe-port", type=int, default=7999)
    ap.add_argument("--probe-elsewhere", action="store_true", help="the probe port is answered by the test")
    ap.add_argument("--automatch-error")
    ap.add_argument("--automatch-hold", action="store_true", help="queued answers are never followed by an offer")
    ap.add_argument("--launch-transport", default="host")
    ap.add_argument("--launch-endpoints", action="store_true")
    ap.add_argument("--game", default="G")
    ap.add_argument("--game-version", default="0.1.1")
    ap.add_argument("--turn-secret")
    ap.add_argument("--turn-ttl", type=int, default=86400)
    ap.add_argument("--turn-host", default="127.0.0.1", help="the STUN and TURN server the credentials name")
    ap.add_argument("--turn-port", type=int, default=3478)
    ap.add_argument("--no-stun-host", action="store_true", help="the credentials name a TURN server only")
    ap.add_argument("--turn-incomplete", action="store_true",
                    help="with --turn-secret, credentials are answered ok but without a password")
    ap.add_argument("--heartbeat", type=float)
    ap.add_argument("--hostile", action="store_true")
    ap.add_argument("--room-endpoint", help="the host endpoint of every listed room")
    ap.add_argument("--host-endpoint", default="10.70.1.2:7777", help="the host endpoint `created` names")
    ap.add_argument("--room-endpoints", action="store_true",
                    help="joined and lobby_update name the host endpoint too")
    ap.add_argument("--bot", action="store_true", help="a connectionless member joins every created room")
    ap.add_argument("--bot-room", action="store_true", help="a listed room \"B1\" the bot hosts, relayed over ICE")
    ap.add_argument("--bot-crc", default="37157331", help="the retail BIOS CRC the bot offers")
    ap.add_argument("--bot-openbios", action="store_true", help="the bot can run Open BIOS too")
    ap.add_argument("--close-after-hostile", action="store_true")
    ap.add_argument("--handshake", choices=["bad-accept", "400", "silent"])
    args = ap.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
