"""A relay endpoint for the tests: speaks version 2 of the relay tunnel
protocol as a relay server or a HomeBridge's own endpoint would, written
apart from the client's handler.

Listens on --host (127.0.0.2, say) at a free port and prints "PORT <n>" once
it accepts links. A link is answered:
  HELLO: 2         OK (the link is ready), unless a fault says otherwise
  KEEP, KEEP_ALIVE OK
  WATCH: s         OK
  CONNECT_TO: s c id
                   for a session of --session and a known service c: opens a
                   TCP connection to the service and answers CONNECTED: n c id
                   with a connection number of its own choosing; else FAIL
  DATA: n len      written to the service, then TRANS: n OK
  DISCONNECT(ED): n  closes the service connection
  QUIT             closes the link
Bytes from a service go out as DATA of at most 32768 bytes, each waiting for
the client's TRANS before the next (stop and wait); a service that closes
sends DISCONNECTED: n.

Services: --service NAME=HOST:PORT (dovecot's TLS port for POP3, say).
"PMTP" is served here by a TLS server with --pmtp-cert/--pmtp-key, or with
--other-cert/--other-key after the command "cert other".

Commands on standard input, one a line:
  fault none|refuse-hello|silent   how later HELLOs are met: answered; an
                                   ERROR instead of OK (the link stays open);
                                   never answered
  cert record|other                the certificate of later PMTP connections
  closed S                         sends CLOSED: S on every ready link
  drop                             drops every link at once
Events go to standard output, one a line ("LINK open", "HELLO 2", "WATCH 7",
"CONNECT_TO 7 POP3 12", "CONNECTED 100 POP3", "DISCONNECTED 100",
"ERROR 0 <text>", "QUIT", "LINK closed", ...). Stops when standard input
closes.
"""
import argparse
import asyncio
import ssl
import sys

CHUNK = 32768
# DATA chunks sent to and received from the client, written to the log at the end.
STATS = {"out": 0, "out_bytes": 0, "in": 0}
PAYLOAD_COMMANDS = {b"DATA", b"ERROR", b"FAIL", b"PEER_ERROR"}


def event(*words):
    sys.stdout.write(" ".join(str(w) for w in words) + "\n")
    sys.stdout.flush()


class Settings:
    def __init__(self, args):
        self.sessions = set(args.session or [1])
        self.services = {}
        for item in args.service or []:
            name, _, address = item.partition("=")
            host, _, port = address.rpartition(":")
            self.services[name] = (host, int(port))
        self.fault = args.fault
        self.cert = "record"
        self.pmtp = {}  # "record"/"other" -> (host, port)
        self.links = set()
        self.next_number = 100


class ServiceConnection:
    def __init__(self, number, reader, writer):
        self.number = number
        self.reader = reader
        self.writer = writer
        self.acked = asyncio.Event()
        self.pump = None


class Link(asyncio.Protocol):
    def __init__(self, settings):
        self.settings = settings
        self.buffer = bytearray()
        self.ready = False
        self.transport = None
        self.connections = {}
        self.payload = None  # (command, args, length) while a payload is read

    # Link

    def connection_made(self, transport):
        self.transport = transport
        self.settings.links.add(self)
        event("LINK", "open")

    def connection_lost(self, exc):
        self.settings.links.discard(self)
        for connection in list(self.connections.values()):
            self.close_service(connection)
        event("LINK", "closed")

    def send(self, line, payload=None):
        if self.transport is None or self.transport.is_closing():
            return
        self.transport.write(line + b"\n")
        if payload is not None:
            self.transport.write(payload)

    def drop(self):
        if self.transport is not None:
            self.transport.abort()

    # Reading

    def data_received(self, data):
        self.buffer += data
        while True:
            if self.payload is not None:
                command, args, length = self.payload
                if len(self.buffer) < length:
                    return
                payload = bytes(self.buffer[:length])
                del self.buffer[:length]
                self.payload = None
                self.handle(command, args, payload)
                continue
            end = self.buffer.find(b"\n")
            if end < 0:
                return
            line = bytes(self.buffer[:end])
            del self.buffer[: end + 1]
            if not line:
                continue
            name, _, rest = line.partition(b":")
            args = rest.split()
            if name in PAYLOAD_COMMANDS:
                # FAIL: length [id]; the others: number length.
                length = int(args[0]) if name == b"FAIL" else int(args[1])
                args = args[1:] if name == b"FAIL" else args[:1]
                self.payload = (name, args, length)
                continue
            self.handle(name, args, None)

    def handle(self, name, args, payload):
        command = name.decode("ascii", "replace")
        if command == "HELLO":
            event("HELLO", *[a.decode() for a in args])
            fault = self.settings.fault
            if fault == "silent":
                return
            if fault == "refuse-hello":
                text = b"Protocol version 2 not supported"
                self.send(b"ERROR: 0 %d" % len(text), text)
                return
            self.ready = True
            self.send(b"OK")
        elif command in ("KEEP", "KEEP_ALIVE"):
            event(command)
            self.send(b"OK")
        elif command == "WATCH":
            event("WATCH", int(args[0]))
            self.send(b"OK")
        elif command == "CONNECT_TO":
            session, cookie = int(args[0]), args[1]
            request = int(args[2]) if len(args) > 2 else None
            event("CONNECT_TO", session, cookie.decode(), request if request is not None else "")
            asyncio.ensure_future(self.connect_service(session, cookie, request))
        elif command == "DATA":
            connection = self.connections.get(int(args[0]))
            if connection is None:
                event("DATA-UNKNOWN", int(args[0]))
                return
            STATS["in"] += 1
            asyncio.ensure_future(self.write_service(connection, payload))
        elif command == "TRANS":
            connection = self.connections.get(int(args[0]))
            if connection is not None:
                if args[1] == b"OK":
                    connection.acked.set()
                else:
                    event("TRANS-FAIL", connection.number)
        elif command in ("DISCONNECT", "DISCONNECTED"):
            number = int(args[0])
            event("DISCONNECTED", number)
            connection = self.connections.pop(number, None)
            if connection is not None:
                self.close_service(connection)
        elif command in ("ERROR", "PEER_ERROR"):
            event(command, int(args[0]), payload.decode("utf-8", "replace"))
        elif command == "FAIL":
            event("FAIL", payload.decode("utf-8", "replace"))
        elif command == "QUIT":
            event("QUIT")
            self.transport.close()
        elif command == "OK":
            event("OK")
        else:
            event("UNKNOWN", command)

    # Connections to the services

    def fail_request(self, request, text):
        data = text.encode()
        if request is None:
            self.send(b"FAIL: %d" % len(data), data)
        else:
            self.send(b"FAIL: %d %d" % (len(data), request), data)

    async def connect_service(self, session, cookie, request):
        name = cookie.decode("ascii", "replace")
        if session not in self.settings.sessions:
            self.fail_request(request, "Unknown session %d" % session)
            return
        if name == "PMTP":
            address = self.settings.pmtp.get(self.settings.cert)
        else:
            address = self.settings.services.get(name)
        if address is None:
            self.fail_request(request, "Unknown service " + name)
            return
        try:
            reader, writer = await asyncio.open_connection(*address)
        except OSError as error:
            self.fail_request(request, "Cannot reach %s: %s" % (name, error))
            return
        number = self.settings.next_number
        self.settings.next_number += 7
        connection = ServiceConnection(number, reader, writer)
        self.connections[number] = connection
        line = b"CONNECTED: %d %s" % (number, cookie)
        if request is not None:
            line += b" %d" % request
        self.send(line)
        event("CONNECTED", number, name)
        connection.pump = asyncio.ensure_future(self.pump_service(connection))

    async def pump_service(self, connection):
        try:
            while True:
                chunk = await connection.reader.read(CHUNK)
                if not chunk:
                    break
                if self.connections.get(connection.number) is not connection:
                    return
                connection.acked.clear()
                STATS["out"] += 1
                STATS["out_bytes"] += len(chunk)
                self.send(b"DATA: %d %d" % (connection.number, len(chunk)), chunk)
                await connection.acked.wait()
        except (OSError, asyncio.CancelledError):
            pass
        if self.connections.pop(connection.number, None) is connection:
            self.send(b"DISCONNECTED: %d" % connection.number)
            event("SERVICE-CLOSED", connection.number)
            self.close_service(connection)

    async def write_service(self, connection, payload):
        try:
            connection.writer.write(payload)
            await connection.writer.drain()
        except OSError:
            self.send(b"TRANS: %d FAIL" % connection.number)
            return
        self.send(b"TRANS: %d OK" % connection.number)

    def close_service(self, connection):
        if connection.pump is not None and connection.pump is not asyncio.current_task():
            connection.pump.cancel()
        connection.writer.close()


async def serve_pmtp(reader, writer):
    # The HomeBridge's own service: the proof needs only the handshake.
    try:
        while True:
            data = await reader.read(4096)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (OSError, ssl.SSLError):
        pass
    writer.close()


def tls_context(cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.2")
    parser.add_argument("--session", type=int, action="append")
    parser.add_argument("--service", action="append")
    parser.add_argument("--pmtp-cert")
    parser.add_argument("--pmtp-key")
    parser.add_argument("--other-cert")
    parser.add_argument("--other-key")
    parser.add_argument("--fault", default="none")
    args = parser.parse_args()
    settings = Settings(args)
    loop = asyncio.get_running_loop()

    servers = []
    for name, cert, key in (("record", args.pmtp_cert, args.pmtp_key), ("other", args.other_cert, args.other_key)):
        if cert:
            server = await asyncio.start_server(serve_pmtp, "127.0.0.1", 0, ssl=tls_context(cert, key))
            settings.pmtp[name] = ("127.0.0.1", server.sockets[0].getsockname()[1])
            servers.append(server)

    relay = await loop.create_server(lambda: Link(settings), args.host, 0)
    servers.append(relay)
    print("PORT %d" % relay.sockets[0].getsockname()[1], flush=True)

    stop = loop.create_future()
    pending = bytearray()

    def on_input():
        data = sys.stdin.buffer.read1(4096)
        if not data:
            if not stop.done():
                stop.set_result(None)
            return
        pending.extend(data)
        while b"\n" in pending:
            end = pending.index(b"\n")
            words = bytes(pending[:end]).decode().split()
            del pending[: end + 1]
            if not words:
                continue
            if words[0] == "fault":
                settings.fault = words[1]
            elif words[0] == "cert":
                settings.cert = words[1]
            elif words[0] == "closed":
                for link in list(settings.links):
                    if link.ready:
                        link.send(b"CLOSED: %d" % int(words[1]))
            elif words[0] == "drop":
                for link in list(settings.links):
                    link.drop()
            event("DONE", *words)

    loop.add_reader(sys.stdin.fileno(), on_input)
    await stop
    for server in servers:
        server.close()
    sys.stderr.write("DATA chunks: %(out)d out (%(out_bytes)d bytes), %(in)d in\n" % STATS)


if __name__ == "__main__":
    asyncio.run(main())
