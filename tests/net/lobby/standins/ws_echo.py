#!/usr/bin/env python3
"""A WebSocket echo server for the framing tests, built on a real server
library (websockets or aiohttp): every text message comes back as it was,
so a frame the library refuses ends the test's connection."""
import argparse
import asyncio
import sys


async def run_websockets(host, port):
    import websockets

    async def echo(ws, *_):
        async for message in ws:
            print(f"text {len(message)}", flush=True)
            await ws.send(message)

    async with websockets.serve(echo, host, port, max_size=1 << 20):
        print("listening", flush=True)
        await asyncio.Future()


async def run_aiohttp(host, port):
    from aiohttp import web, WSMsgType

    async def handler(request):
        ws = web.WebSocketResponse(max_msg_size=1 << 20)
        await ws.prepare(request)
        async for msg in ws:
            if msg.type == WSMsgType.TEXT:
                print(f"text {len(msg.data)}", flush=True)
                await ws.send_str(msg.data)
            else:
                print(f"other {msg.type}", flush=True)
        return ws

    app = web.Application()
    app.router.add_get("/", handler)
    runner = web.AppRunner(app)
    await runner.setup()
    await web.TCPSite(runner, host, port).start()
    print("listening", flush=True)
    await asyncio.Future()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", choices=["websockets", "aiohttp"], required=True)
    ap.add_argument("--port", type=int, required=True)
    a = ap.parse_args()
    runner = run_websockets if a.server == "websockets" else run_aiohttp
    try:
        asyncio.run(runner("127.0.0.1", a.port))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
