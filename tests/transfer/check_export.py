#!/usr/bin/env python3
"""Checks an account-data archive against what the test expected.

usage: check_export.py ARCHIVE EXPECT.json

EXPECT.json: {"contacts": path of the expected contacts.csv or null,
              "messages": [{"entry", "type", "uuid", "favorite", "from",
                            "to", "cc", "bcc", "subject",
                            "attachments": {name: base64 of the plain bytes}}]}
Prints one line per problem and exits 1 when there is any.
"""
import base64
import email
import email.header
import email.policy
import email.utils
import json
import re
import sys
import zipfile

problems = []


def problem(text):
    problems.append(text)


def addresses(values):
    # Python releases differ on an empty header: some give [('', '')].
    return sorted((n, a.lower()) for n, a in email.utils.getaddresses(values) if n or a)


def check_base64_lines(part, where):
    raw = part.get_payload(decode=False)
    if not isinstance(raw, str):
        problem(f"{where}: base64 part has no text payload")
        return
    body = raw.encode("ascii")
    # The payload must be lines of 76 characters, each ended with CR LF,
    # the last one shorter or equal.
    if body and not body.endswith(b"\r\n"):
        problem(f"{where}: base64 body does not end with CR LF")
    lines = body.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines = lines[:-1]
    for i, line in enumerate(lines):
        if b"\n" in line or b"\r" in line:
            problem(f"{where}: bare line break in base64 line {i}")
        if i < len(lines) - 1 and len(line) != 76:
            problem(f"{where}: base64 line {i} is {len(line)} characters long")
        if len(line) > 76:
            problem(f"{where}: base64 line {i} is longer than 76")


def main():
    archive, expect_path = sys.argv[1], sys.argv[2]
    with open(expect_path, encoding="utf-8") as f:
        expect = json.load(f)
    zf = zipfile.ZipFile(archive)
    bad = zf.testzip()
    if bad is not None:
        problem(f"bad CRC in {bad}")

    names = {}
    for info in zf.infolist():
        if info.flag_bits & 0x800:
            problem(f"Unicode flag set on {info.filename!r}")
        # Without the flag zipfile decodes names as cp437; they were written
        # as UTF-8 bytes.
        try:
            name = info.filename.encode("cp437").decode("utf-8")
        except UnicodeError:
            problem(f"name is not UTF-8: {info.filename!r}")
            continue
        if name.endswith("/"):
            problem(f"folder entry {name!r}")
        if info.compress_type != zipfile.ZIP_DEFLATED:
            problem(f"{name}: not deflated")
        if name in names:
            problem(f"{name}: twice in the archive")
        names[name] = info

    expected_names = {m["entry"] for m in expect["messages"]}
    if expect.get("contacts"):
        expected_names.add("Contacts/contacts.csv")
    for name in sorted(set(names) - expected_names):
        problem(f"unexpected entry {name!r}")
    for name in sorted(expected_names - set(names)):
        problem(f"missing entry {name!r}")
    for name in names:
        if name.startswith("Messages/Outbox/"):
            problem(f"outbox message exported: {name}")
        if name.startswith("Messages/") and not re.fullmatch(r"Messages/[^/]+/[1-9][0-9]*", name):
            problem(f"bad message entry name {name!r}")

    if expect.get("contacts") and "Contacts/contacts.csv" in names:
        with open(expect["contacts"], "rb") as f:
            wanted = f.read()
        got = zf.read(names["Contacts/contacts.csv"])
        if got != wanted:
            problem(f"contacts.csv differs:\n{got!r}\nwanted\n{wanted!r}")

    for m in expect["messages"]:
        info = names.get(m["entry"])
        if info is None:
            continue
        where = m["entry"]
        raw = zf.read(info)
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        if msg.get("X-Norvane-Email-Type") != str(m["type"]):
            problem(f"{where}: X-Norvane-Email-Type {msg.get('X-Norvane-Email-Type')!r}, wanted {m['type']}")
        uuid = msg.get("X-Norvane-Uuid")
        if not uuid or not re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", uuid):
            problem(f"{where}: bad X-Norvane-Uuid {uuid!r}")
        elif m.get("uuid") and uuid != m["uuid"]:
            problem(f"{where}: X-Norvane-Uuid {uuid}, wanted {m['uuid']}")
        favorite = msg.get("X-Norvane-Favorite")
        if m["favorite"] and favorite != "yes":
            problem(f"{where}: X-Norvane-Favorite {favorite!r}, wanted yes")
        if not m["favorite"] and favorite is not None:
            problem(f"{where}: X-Norvane-Favorite present on a message that is no favorite")
        received = msg.get("X-Norvane-Received")
        if not received or email.utils.parsedate_to_datetime(received) is None:
            problem(f"{where}: bad X-Norvane-Received {received!r}")
        if msg.get("Date") is None or email.utils.parsedate_to_datetime(msg.get("Date")) is None:
            problem(f"{where}: bad Date {msg.get('Date')!r}")
        subject = str(email.header.make_header(email.header.decode_header(msg.get("Subject", ""))))
        if subject != m["subject"]:
            problem(f"{where}: Subject {subject!r}, wanted {m['subject']!r}")
        for field in ("From", "To", "Cc", "Bcc"):
            values = [str(email.header.make_header(email.header.decode_header(v))) for v in msg.get_all(field, [])]
            got = addresses(values)
            wanted = addresses(m[field.lower()])
            if got != wanted:
                problem(f"{where}: {field} {got}, wanted {wanted}")
        wanted_files = {k: base64.b64decode(v) for k, v in m["attachments"].items()}
        got_files = {}
        for part in msg.walk():
            if part.is_multipart():
                continue
            filename = part.get_filename() or part.get_param("name")
            if filename is None:
                continue
            filename = str(email.header.make_header(email.header.decode_header(filename)))
            if part.get("Content-Transfer-Encoding", "").lower() != "base64":
                problem(f"{where}: {filename} is not base64")
                continue
            check_base64_lines(part, f"{where}/{filename}")
            got_files[filename] = part.get_payload(decode=True)
        if got_files != wanted_files:
            problem(f"{where}: attachments {sorted((k, len(v)) for k, v in got_files.items())}, "
                    f"wanted {sorted((k, len(v)) for k, v in wanted_files.items())}")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
