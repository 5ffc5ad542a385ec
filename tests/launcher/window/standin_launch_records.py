#!/usr/bin/env python3
"""Two players' launch records made from a room of our stand-in lobby: a host
creates a room, a guest joins it, both say ready with the BIOS offer a
launcher makes for the demo's BIOS, the host starts, and each record holds
that player's id, its seat message, the room's last update and the launch.

  standin_launch_records.py WS_URL LOBBY_URL SERVER_IP HOST_RECORD GUEST_RECORD

WS_URL is where this script reaches the stand-in; LOBBY_URL and SERVER_IP
are what the records name. Status 0 when both records are written.
"""
import asyncio
import json
import sys

import aiohttp

OFFER = {"v": 1, "prefer": "openbios", "can_openbios": True, "can_scph1001": False, "retail_crc": ""}


async def next_op(ws, *ops, timeout=10.0):
    while True:
        msg = await asyncio.wait_for(ws.receive(), timeout)
        if msg.type != aiohttp.WSMsgType.TEXT:
            raise RuntimeError("the stand-in closed the connection")
        m = json.loads(msg.data)
        if m.get("op") in ops:
            return m


async def make(ws_url, lobby_url, server_ip, paths):
    async with aiohttp.ClientSession() as session:
        host = await session.ws_connect(ws_url)
        guest = await session.ws_connect(ws_url)
        ids = [(await next_op(ws, "welcome"))["player_id"] for ws in (host, guest)]
        await host.send_json({"op": "create", "name": "Ann online", "display_name": "Ann", "game_name": "Marrowhelm",
                              "game_version": "0.1.1", "max_slots": 2})
        created = await next_op(host, "created")
        await guest.send_json({"op": "join", "lobby_id": created["lobby_id"], "display_name": "Bo"})
        joined = await next_op(guest, "joined")
        rooms = [None, None]
        for ws in (host, guest):
            await ws.send_json({"op": "set_ready", "ready": True, "bios_offer": OFFER})
        for i, ws in enumerate((host, guest)):
            # The room as it stands once both are ready.
            while True:
                update = await next_op(ws, "lobby_update")
                if len(update.get("slots", [])) == 2 and all(s.get("ready") for s in update["slots"]):
                    rooms[i] = update
                    break
        await host.send_json({"op": "start"})
        launches = [await next_op(ws, "launch") for ws in (host, guest)]
        for pid, seat, room, launch, path in zip(ids, (created, joined), rooms, launches, paths):
            record = {"handoff_player_id": pid, "handoff_lobby_url": lobby_url, "handoff_server_ip": server_ip,
                      "handoff_seat": seat, "handoff_room": room, "handoff_launch": launch}
            with open(path, "w") as f:
                json.dump(record, f)
        for ws in (host, guest):
            await ws.close()


def main(argv):
    if len(argv) != 6:
        print(__doc__)
        return 2
    asyncio.run(make(argv[1], argv[2], argv[3], argv[4:6]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
