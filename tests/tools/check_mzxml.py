#!/usr/bin/env python3
"""An independent reader of indexed mzXML files as scanBinder writes them.

Checks, without any of the program's own code: the document is well-formed XML; it ends
with "</mzXML>" and one line feed; both indexOffset elements stand in the last 512 bytes
(the plain one first) and point at the '<' of their index; every offset of both indexes
points at the TAB before "<scan " of the scan it names (by num in the scan index, by the
scanOrigin parentFileName in the parentFileName index); both indexes list the same
offsets in the same order, one per scan, as many as msRun's scanCount; every peaks
element decodes (Base64, zlib when compressed) to 8 bytes per peak; and the SHA-1 of the
bytes up to and including "<sha1>" is the digest written after it.

Usage: check_mzxml.py FILE.mzXML   Prints "OK N scans" and exits 0, else lists the faults
and exits 1.
"""
import base64
import hashlib
import re
import sys
import xml.etree.ElementTree as ET
import zlib


def local(tag):
    return tag.rsplit('}', 1)[-1]


def children(element, name):
    return [c for c in element if local(c.tag) == name]


def check(data):
    faults = []
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        return ['not well-formed: %s' % error], 0
    if local(root.tag) != 'mzXML':
        faults.append('root element is %s' % root.tag)
    if not data.endswith(b'</mzXML>\n'):
        faults.append('does not end with </mzXML> and exactly one line feed')

    tail = data[-512:]
    plain = re.search(rb'<indexOffset>(-?\d+)</indexOffset>', tail)
    named = re.search(rb'<indexOffset name="parentFileName">(-?\d+)</indexOffset>', tail)
    first = re.search(rb'<indexOffset[ >]', data)
    if plain is None:
        faults.append('no <indexOffset> in the last 512 bytes')
    if named is None:
        faults.append('no parentFileName indexOffset in the last 512 bytes')
    if first is not None and not data[first.start():].startswith(b'<indexOffset>'):
        faults.append('the first indexOffset element is not the plain one')
    for name, match in (('scan', plain), ('parentFileName', named)):
        if match is None:
            continue
        offset = int(match.group(1))
        expected = ('<index name="%s">' % name).encode()
        if data[offset:offset + len(expected)] != expected:
            faults.append('indexOffset of %s index (%d) does not point at %r' % (name, offset, expected))

    runs = children(root, 'msRun')
    scans = [s for run in runs for s in run.iter() if local(s.tag) == 'scan']
    by_num = {s.get('num'): s for s in scans}
    scan_count = int(runs[0].get('scanCount')) if runs else -1
    if scan_count != len(scans):
        faults.append('scanCount %d, %d scan elements' % (scan_count, len(scans)))

    indexes = {i.get('name'): i for i in children(root, 'index')}
    listed = {}
    for name in ('parentFileName', 'scan'):
        if name not in indexes:
            faults.append('no %s index' % name)
            continue
        entries = children(indexes[name], 'offset')
        listed[name] = [int(e.text) for e in entries]
        if len(entries) != len(scans):
            faults.append('%s index has %d entries for %d scans' % (name, len(entries), len(scans)))
        for k, entry in enumerate(entries, start=1):
            offset = int(entry.text)
            found = re.match(rb'\t<scan num="(\d+)"', data[offset:offset + 40])
            if found is None:
                faults.append('%s index entry %r: offset %d is not at the TAB before "<scan "'
                              % (name, entry.get('id'), offset))
                continue
            num = found.group(1).decode()
            if name == 'scan':
                if entry.get('id') != num or num != str(k):
                    faults.append('scan index entry %d (id %s) points at scan %s' % (k, entry.get('id'), num))
            else:
                origins = [o.get('parentFileName') for o in children(by_num[num], 'scanOrigin')]
                if entry.get('id') not in origins:
                    faults.append('parentFileName index entry %r points at scan %s from %r'
                                  % (entry.get('id'), num, origins))
    if len(listed) == 2 and listed['parentFileName'] != listed['scan']:
        faults.append('the two indexes list different offsets')

    for scan in scans:
        for peaks in children(scan, 'peaks'):
            count = int(scan.get('peaksCount'))
            raw = base64.b64decode(peaks.text or '')
            if peaks.get('compressionType', 'none') == 'zlib':
                if len(raw) != int(peaks.get('compressedLen')):
                    faults.append('scan %s: %d compressed bytes, compressedLen %s'
                                  % (scan.get('num'), len(raw), peaks.get('compressedLen')))
                raw = zlib.decompress(raw)
            expected = 8 * count if count > 0 else 8
            if len(raw) != expected:
                faults.append('scan %s: peaks decode to %d bytes for %d peaks' % (scan.get('num'), len(raw), count))

    mark = data.rfind(b'<sha1>')
    if mark < 0:
        faults.append('no <sha1> element')
    else:
        end = mark + len(b'<sha1>')
        written = data[end:end + 40].decode('ascii', 'replace')
        computed = hashlib.sha1(data[:end]).hexdigest().upper()
        if written != computed or data[end + 40:end + 47] != b'</sha1>':
            faults.append('sha1 written %s, computed %s' % (written, computed))
    return faults, len(scans)


def main(argv):
    if len(argv) != 2:
        print('usage: check_mzxml.py FILE.mzXML')
        return 2
    with open(argv[1], 'rb') as stream:
        data = stream.read()
    faults, scans = check(data)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print('OK %d scans' % scans)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
