#!/usr/bin/env python3
"""Reads one RFC 822 message on stdin and prints, as JSON, what Python's own
email package makes of it: the top header fields in order, the entity tree,
and every leaf with its header fields and decoded body (Base64 of the bytes).
An independent reading of the MIME text the client writes. With --many, reads
a JSON list of Base64 messages and prints the list of their readings; with
--serve, reads one Base64 message a line and answers each with a line."""
import base64
import email
import email.policy
import json
import sys


def tree(part):
    if part.is_multipart():
        return part.get_content_type() + "(" + ",".join(tree(p) for p in part.get_payload()) + ")"
    return part.get_content_type()


def leaves(part, out):
    if part.is_multipart():
        for p in part.get_payload():
            leaves(p, out)
        return
    out.append({
        "headers": [[k, str(v)] for k, v in part.items()],
        "body": base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii"),
    })


def defects(part, out):
    out.extend(type(d).__name__ for d in part.defects)
    if part.is_multipart():
        for p in part.get_payload():
            defects(p, out)


def read(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    found = []
    defects(msg, found)
    result = {
        "headers": [[k, str(v)] for k, v in msg.items()],
        "tree": tree(msg),
        "leaves": [],
        "defects": found,
    }
    leaves(msg, result["leaves"])
    return result


if sys.argv[1:] == ["--many"]:
    # A JSON list of Base64 messages in, the list of their readings out.
    json.dump([read(base64.b64decode(m)) for m in json.load(sys.stdin)], sys.stdout)
elif sys.argv[1:] == ["--serve"]:
    # One Base64 message a line in, its reading as one line out, until the
    # input ends: a test pays for the start of Python once.
    for line in sys.stdin:
        print(json.dumps(read(base64.b64decode(line))), flush=True)
else:
    json.dump(read(sys.stdin.buffer.read()), sys.stdout)
