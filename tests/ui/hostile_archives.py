#!/usr/bin/env python3
"""Writes the archives of the extraction tests into the given folder.

Each zip is built byte by byte so that names, modes and declared sizes can
be what no well-behaved writer produces: names that climb out of the
extraction folder, a symbolic link, a set-uid mode, a declared size of
1 TiB, an entry whose data is longer than it declares, the same name twice,
a file where a folder of that name is needed, a local header naming another
entry than the central directory, and entries that fit the free space one by
one but not together (the free space in bytes is the optional second
argument).
"""
import os
import struct
import sys
import zlib

UNIX = 3


def entry(name, data, mode=0o100644, declared=None, deflate=True, crc_of=None, local_name=None):
    def raw(text):
        return text.encode('utf-8') if isinstance(text, str) else text
    return dict(name=raw(name), data=data, mode=mode, declared=declared, deflate=deflate, crc_of=crc_of,
                local_name=raw(local_name if local_name is not None else name))


def folder_entry(name):
    return entry(name, b'', mode=0o40755, deflate=False)


def build(entries):
    out = bytearray()
    central = bytearray()
    for e in entries:
        data = e['data']
        if e['deflate']:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            payload = c.compress(data) + c.flush()
            method = 8
        else:
            payload = data
            method = 0
        crc = zlib.crc32(e['crc_of'] if e['crc_of'] is not None else data) & 0xffffffff
        size = len(data) if e['declared'] is None else e['declared']
        zip64 = size >= 0xffffffff
        extra = struct.pack('<HHQ', 1, 8, size) if zip64 else b''
        size32 = 0xffffffff if zip64 else size
        version = 45 if zip64 else 20
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, version, 0, method, 0, 0x21, crc, len(payload), size32,
                           len(e['local_name']), len(extra))
        out += e['local_name'] + extra + payload
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (UNIX << 8) | version, version, 0, method, 0,
                               0x21, crc, len(payload), size32, len(e['name']), len(extra), 0, 0, 0,
                               (e['mode'] << 16) & 0xffffffff, offset)
        central += e['name'] + extra
    cd_offset = len(out)
    out += central
    out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), cd_offset, 0)
    return bytes(out)


def main(folder, free=None):
    os.makedirs(folder, exist_ok=True)
    good = entry('Messages/Inbox/1', b'Subject: fine\r\n\r\nbody\r\n')
    # Each under the free space (less the extraction's margin), both over it.
    part = (free * 6 // 10) if free else (1 << 39)
    archives = {
        'dotdot': [good, entry('../evil', b'evil')],
        'absolute': [good, entry('/abs', b'evil')],
        'climbing': [good, entry('Messages/../../x', b'evil')],
        'drive': [good, entry('C:\\x', b'evil')],
        'backslash': [good, entry('Messages\\..\\x', b'evil')],
        'symlink': [good, entry('Messages/Inbox/link', b'../../../../x', mode=0o120777)],
        'setuid': [entry('Messages/Inbox/1', b'Subject: mode\r\n\r\nbody\r\n', mode=0o104755)],
        'terabyte': [good, entry('Messages/Inbox/2', b'small', declared=1 << 40)],
        'oversized': [good, entry('Messages/Inbox/2', bytes(range(256)) * 400, declared=1000)],
        'plain': [entry('Contacts/contacts.csv', b'Email Home\nann@x.org\n'), good],
        'empty': [],
        'duplicate': [good, entry('Messages/Inbox/1', b'Subject: other\r\n\r\nreplaced\r\n')],
        'duplicate-spelled-apart': [good, entry('Messages//Inbox/./1', b'Subject: other\r\n\r\nreplaced\r\n')],
        'file-then-folder': [entry('Messages/Inbox', b'a file'), good],
        'folder-then-file': [good, entry('Messages/Inbox', b'a file')],
        'folder-entry-then-file': [folder_entry('Contacts/'), entry('Contacts', b'a file')],
        'folder-entries': [folder_entry('Messages/'), folder_entry('Messages/Inbox/'), good],
        'local-name-differs': [good, entry('Messages/Inbox/2', b'hidden', local_name='Messages/Inbox/1')],
        'local-name-climbs': [good, entry('Messages/Inbox/xxxxx', b'evil', local_name='../../../../../evil1')],
        'local-name-longer': [good, entry('Messages/Inbox/2', b'hidden', local_name='Messages/Inbox/22')],
        'declared-together': [entry('Messages/Inbox/1', b'small', declared=part),
                              entry('Messages/Inbox/2', b'small', declared=part)],
    }
    for name, entries in archives.items():
        with open(os.path.join(folder, name + '.nma'), 'wb') as f:
            f.write(build(entries))
    with open(os.path.join(folder, 'text.nma'), 'wb') as f:
        f.write(b'This is a text file, not an archive.\n' * 20)


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else None)
