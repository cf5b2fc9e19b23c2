"""A local SMTP server for the tests and the benchmark, built on aiosmtpd.

Listens on 127.0.0.1 at a free port and prints "PORT <n>" once it accepts
connections. Optional STARTTLS (required when a certificate is given), or
TLS from the first byte with --implicit-tls, and AUTH LOGIN/PLAIN over TLS
for one user. Each message is stored as
<out>/<n>.eml (the data exactly as received) and <out>/<n>.env (sender and
recipients, one per line), unless --discard is given. A recipient whose
address begins with "refused" is refused with 550. Stops when its standard
input closes.
"""
import argparse
import asyncio
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, out, discard):
        self.out = out
        self.discard = discard
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if rcpt_options:
            return "555 5.5.4 RCPT TO parameters not recognized"
        if address.startswith("refused"):
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        if not self.discard:
            base = os.path.join(self.out, "%d" % self.count)
            with open(base + ".eml.part", "wb") as f:
                f.write(envelope.original_content)
            with open(base + ".env", "w") as f:
                f.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)) + "\n")
            os.rename(base + ".eml.part", base + ".eml")
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=".")
    parser.add_argument("--discard", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()
#aiosmtpd warns on every login about its own deprecated attribute.
    warnings.filterwarnings("ignore", category=DeprecationWarning)

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        # Not "handled": aiosmtpd then answers a refused login with 535 at once.
        return AuthResult(success=ok, handled=False)

    handler = Handler(args.out, args.discard)

    implicit = bool(context) and args.implicit_tls

    def factory():
        kwargs = dict(hostname="localhost", data_size_limit=64 * 1024 * 1024)
        if context and not implicit:
            kwargs.update(tls_context=context, require_starttls=True)
        if args.user:
            # Over implicit TLS the whole connection is encrypted: aiosmtpd
            # only knows of TLS it started itself.
            kwargs.update(authenticator=authenticator, auth_required=True,
                          auth_require_tls=bool(context) and not implicit)
        return SMTP(handler, **kwargs)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", 0, ssl=context if implicit else None))
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)

    stop = loop.create_future()
    loop.add_reader(sys.stdin.fileno(), lambda: stop.done() or (sys.stdin.buffer.read1(4096) or stop.set_result(None)))
    loop.run_until_complete(stop)
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()
