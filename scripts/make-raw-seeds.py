#!/usr/bin/env python3
"""Writes small synthetic camera raw files of several makers' layouts, as seeds of the raw
conversion fuzz target (tests/fuzz/corpus/RawImageConversion/). Each is a few kilobytes: a tiny
sensor of a Bayer pattern in the container and pixel packing a maker uses, with the header fields
libraw identifies the maker and the loader by. They need not develop into a good picture; they
lead the fuzzer into each maker's parser and loader.

    scripts/make-raw-seeds.py [folder]
"""
import os
import struct
import sys

W, H = 32, 24  # sensor size of every seed: small, and even for the Bayer pattern

# TIFF field types
BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED, SRATIONAL = 1, 2, 3, 4, 5, 7, 10
TYPE_SIZE = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEFINED: 1, SRATIONAL: 8}


def bayer(bits):
    """A smooth gradient on a RGGB sensor, top row first, as integers below 2**bits."""
    top = (1 << bits) - 1
    values = []
    for y in range(H):
        for x in range(W):
            base = (x * 3 + y * 5) * top // ((W * 3 + H * 5) * 2)
            channel = (y % 2) * 2 + (x % 2)
            values.append(min(top, base + (top // 4 if channel == 0 else 0) + (top // 8 if channel == 3 else 0)))
    return values


def pack16(values, order):
    return struct.pack(order + '%dH' % len(values), *values)


def pack12_msb(values):
    """Two 12-bit samples in three bytes, most significant bits first (DNG, Nikon, Pentax)."""
    out = bytearray()
    for i in range(0, len(values), 2):
        a, b = values[i], values[i + 1]
        out += bytes([a >> 4, ((a & 15) << 4) | (b >> 8), b & 255])
    return bytes(out)


def lossless_jpeg(values, width, height, components=1):
    """A lossless JPEG (SOF3, predictor 1) of the samples, `components` interleaved per row: the
    coding of DNG tiles, Canon CR2 and many others."""
    precision = max(8, max(values).bit_length())
    # One Huffman table: every difference category 0..16 gets a five-bit code.
    codes = {k: k for k in range(17)}
    bits = [0] * 16
    bits[4] = 17
    out = bytearray(b'\xff\xd8')
    dht = bytes([0x00] + bits + list(range(17)))
    out += b'\xff\xc4' + struct.pack('>H', len(dht) + 2) + dht
    sof = struct.pack('>BHHB', precision, height, width, components)
    for c in range(components):
        sof += bytes([c + 1, 0x11, 0])
    out += b'\xff\xc3' + struct.pack('>H', len(sof) + 2) + sof
    sos = bytes([components]) + b''.join(bytes([c + 1, 0x00]) for c in range(components)) + bytes([1, 0, 0])
    out += b'\xff\xda' + struct.pack('>H', len(sos) + 2) + sos
    acc, count, data = 0, 0, bytearray()

    def put(value, n):
        nonlocal acc, count
        acc = (acc << n) | (value & ((1 << n) - 1))
        count += n
        while count >= 8:
            byte = (acc >> (count - 8)) & 255
            data.append(byte)
            if byte == 0xFF:
                data.append(0)
            count -= 8

    per_row = width * components
    for y in range(height):
        for i in range(per_row):
            sample = values[y * per_row + i]
            if i >= components:
                predicted = values[y * per_row + i - components]
            elif y > 0:
                predicted = values[(y - 1) * per_row + i]
            else:
                predicted = 1 << (precision - 1)
            diff = sample - predicted
            if diff >= 32768:
                diff -= 65536
            elif diff < -32768:
                diff += 65536
            category = abs(diff).bit_length()
            put(codes[category], 5)
            if 0 < category < 16:
                put(diff if diff > 0 else diff - 1, category)
    if count:
        put((1 << (8 - count)) - 1, 8 - count)
    return bytes(out + data + b'\xff\xd9')


class Tiff:
    """A TIFF of any number of IFDs, laid out in one pass: header, then each IFD with the values
    and data it owns. An entry's value may be the name of another IFD (its offset) or a data
    block (its offset, with the block stored after the IFD)."""

    def __init__(self, order='<', magic=42, header_extra=b''):
        self.order = order
        self.magic = magic
        self.header_extra = header_extra
        self.ifds = {}  # name -> list of entries (tag, type, values)
        self.chain = []  # IFD names linked by next-IFD offsets

    def ifd(self, name, entries, chained=True):
        self.ifds[name] = entries
        if chained:
            self.chain.append(name)

    def build(self, trailer=b''):
        o = self.order
        header_size = 8 + len(self.header_extra)
        # First pass: sizes, to place every IFD and its blocks.
        layout = {}
        position = header_size
        for name, entries in self.ifds.items():
            layout[name] = position
            size = 2 + 12 * len(entries) + 4
            for tag, kind, value in entries:
                size += self._external_size(kind, value)
            position += size + (size & 1)
        # Second pass: write.
        out = bytearray(self.header_extra.rjust(0))
        first = layout[self.chain[0]] if self.chain else 0
        out = bytearray((b'II' if o == '<' else b'MM') + struct.pack(o + 'HI', self.magic, first) + self.header_extra)
        for name, entries in self.ifds.items():
            assert len(out) == layout[name]
            entries = sorted(entries, key=lambda e: e[0])
            external_at = layout[name] + 2 + 12 * len(entries) + 4
            table = bytearray(struct.pack(o + 'H', len(entries)))
            external = bytearray()
            for tag, kind, value in entries:
                raw, count = self._encode(kind, value, layout)
                if isinstance(value, Block):
                    field = struct.pack(o + 'I', external_at + len(external))
                    external += raw
                elif len(raw) <= 4:
                    field = raw.ljust(4, b'\0')
                else:
                    field = struct.pack(o + 'I', external_at + len(external))
                    external += raw + (b'\0' if len(raw) & 1 else b'')
                table += struct.pack(o + 'HHI', tag, kind, count) + field
            index = self.chain.index(name) if name in self.chain else -1
            following = layout[self.chain[index + 1]] if 0 <= index < len(self.chain) - 1 else 0
            table += struct.pack(o + 'I', following)
            out += table + external
            if len(out) & 1:
                out += b'\0'
        return bytes(out + trailer)

    def _external_size(self, kind, value):
        if isinstance(value, Block):
            return len(value.data)
        raw, _ = self._encode(kind, value, None)
        return 0 if len(raw) <= 4 else len(raw) + (len(raw) & 1)

    def _encode(self, kind, value, layout):
        o = self.order
        if isinstance(value, Block):
            return value.data, len(value.data) if kind in (UNDEFINED, BYTE) else 1
        if isinstance(value, IfdRef):
            return struct.pack(o + 'I', layout[value.name] if layout else 0), 1
        if kind == ASCII:
            raw = value.encode() + b'\0'
            return raw, len(raw)
        if kind in (BYTE, UNDEFINED):
            raw = bytes(value)
            return raw, len(raw)
        values = value if isinstance(value, (list, tuple)) else [value]
        if kind == SHORT:
            return struct.pack(o + '%dH' % len(values), *values), len(values)
        if kind == LONG:
            return struct.pack(o + '%dI' % len(values), *values), len(values)
        if kind in (RATIONAL, SRATIONAL):
            code = 'I' if kind == RATIONAL else 'i'
            flat = []
            for v in values:
                flat += [int(round(v * 10000)), 10000]
            return struct.pack(o + '%d%s' % (len(flat), code), *flat), len(values)
        raise ValueError(kind)


class Block:
    """Data stored after an IFD; the entry holds its offset (a LONG)."""

    def __init__(self, data):
        self.data = data


class IfdRef:
    def __init__(self, name):
        self.name = name


class Deferred:
    pass


def strip_entries(data, bits, compression=1, samples=1, photometric=32803):
    """The entries of a one-strip raw image whose pixels are `data` (stored after the IFD)."""
    return [
        (256, LONG, W), (257, LONG, H), (258, SHORT, [bits] * samples), (259, SHORT, compression),
        (262, SHORT, photometric), (277, SHORT, samples), (278, LONG, H), (279, LONG, len(data)),
        (273, LONG, Block(data)),
    ]


def cfa_entries():
    return [(33421, SHORT, [2, 2]), (33422, BYTE, [0, 1, 1, 2]), (50710, BYTE, [0, 1, 2])]


def dng_colour(white):
    return [
        (50706, BYTE, [1, 4, 0, 0]), (50707, BYTE, [1, 1, 0, 0]), (50708, ASCII, 'Tavric Seed Camera'),
        (50721, SRATIONAL, [0.75, -0.2, -0.05, -0.3, 1.2, 0.1, -0.05, 0.15, 0.6]),
        (50728, RATIONAL, [0.5, 1.0, 0.7]), (50778, SHORT, 21),
        (50714, LONG, 64), (50717, LONG, white),
    ]


def dng(kind):
    t = Tiff('<')
    if kind == 'cfa-16bit':
        values = bayer(14)
        raw = strip_entries(pack16(values, '<'), 16) + cfa_entries() + dng_colour(16383)
    elif kind == 'cfa-12bit-packed':
        raw = strip_entries(pack12_msb(bayer(12)), 12) + cfa_entries() + dng_colour(4095)
    elif kind == 'cfa-lossless-jpeg-tiles':
        values = bayer(12)
        # Two 16 x 24 tiles, each coded as one lossless JPEG of two interleaved samples a row.
        tiles = []
        for left in (0, 16):
            tile = [values[y * W + x] for y in range(H) for x in range(left, left + 16)]
            tiles.append(lossless_jpeg(tile, 8, H, components=2))
        blob = b''.join(tiles)
        raw = [
            (256, LONG, W), (257, LONG, H), (258, SHORT, 12), (259, SHORT, 7), (262, SHORT, 32803),
            (277, SHORT, 1), (322, LONG, 16), (323, LONG, H), (324, LONG, Block(blob)),
            (325, LONG, [len(tiles[0]), len(tiles[1])]),
        ] + cfa_entries() + dng_colour(4095)
        # The tile offsets entry names the first tile; the second follows it.
        raw = [(tag, kind_, value) for tag, kind_, value in raw if tag != 324]
        raw.append((324, LONG, TileOffsets(blob, [0, len(tiles[0])])))
    elif kind == 'linearization-8bit':
        values = [v >> 4 for v in bayer(12)]
        table = [min(4095, int((i / 255.0) ** 2.2 * 4095)) for i in range(256)]
        raw = strip_entries(bytes(values), 8) + cfa_entries() + dng_colour(4095) + [(50712, SHORT, table)]
    elif kind == 'linear-rgb-with-opcodes':
        pixels = []
        for v in bayer(14):
            pixels += [v, (v * 3) // 4, v // 2]
        # An opcode list 2 holding a single FixBadPixelsConstant (id 4) of version 1.3.
        opcode = struct.pack('>IIIII', 4, 0x01030000, 0, 8, 0) + struct.pack('>II', 0, 0)
        opcodes = struct.pack('>I', 1) + opcode
        raw = strip_entries(pack16(pixels, '<'), 16, samples=3, photometric=34892) + dng_colour(16383) + [
            (51009, UNDEFINED, list(opcodes))]
    else:
        raise ValueError(kind)
    preview = [(254, LONG, 1)] + strip_entries(bytes([128] * (W * H * 3 // 16)), 8, samples=3, photometric=2)
    preview = [(tag, k, (8 if tag == 256 else 6 if tag in (257, 278) else v)) for tag, k, v in preview]
    t.ifd('main', [(254, LONG, 1), (271, ASCII, 'Tavric'), (272, ASCII, 'Seed DNG'), (274, SHORT, 1),
                   (330, LONG, IfdRef('raw'))] + [e for e in preview if e[0] not in (254,)] + dng_colour(4095)[:3])
    t.ifd('raw', [(254, LONG, 0)] + raw, chained=False)
    return t.build()


class TileOffsets(Block):
    """Offsets of several blocks stored one after another: the entry lists each one's offset."""

    def __init__(self, data, starts):
        super().__init__(data)
        self.starts = starts


def _patch_tile_offsets():
    # Tiff._encode writes a Block as one offset; tile offsets need one per tile. The blocks are
    # stored at the external position, so each tile's offset is that position plus its start.
    original = Tiff.build

    def build(self, trailer=b''):
        data = original(self, trailer)
        o = self.order
        for name, entries in self.ifds.items():
            for tag, kind, value in entries:
                if isinstance(value, TileOffsets):
                    return fix(data, o, value)
        return data

    def fix(data, o, value):
        # Find the entry (tag 324) and rewrite it as a LONG array stored at the end of the file.
        data = bytearray(data)
        needle = struct.pack(o + 'HHI', 324, LONG, 1)
        at = data.find(needle)
        block_at = struct.unpack_from(o + 'I', data, at + 8)[0]
        array_at = len(data)
        data += struct.pack(o + '%dI' % len(value.starts), *[block_at + s for s in value.starts])
        struct.pack_into(o + 'HHII', data, at, 324, LONG, len(value.starts), array_at)
        return bytes(data)

    Tiff.build = build


_patch_tile_offsets()


def nikon_nef():
    t = Tiff('>')
    raw = strip_entries(pack12_msb(bayer(12)), 12) + [(33421, SHORT, [2, 2]), (33422, BYTE, [1, 2, 0, 1])]
    t.ifd('main', [(254, LONG, 1), (271, ASCII, 'NIKON CORPORATION'), (272, ASCII, 'NIKON D3'),
                   (330, LONG, IfdRef('raw')), (34665, LONG, IfdRef('exif'))] +
          [(256, LONG, 4), (257, LONG, 4), (258, SHORT, [8, 8, 8]), (259, SHORT, 1), (262, SHORT, 2),
           (277, SHORT, 3), (273, LONG, Block(bytes(48))), (279, LONG, 48)])
    t.ifd('raw', [(254, LONG, 0)] + raw, chained=False)
    # Exif with a Nikon maker note of the type-3 form: "Nikon\0" 0x0210, then a TIFF of its own.
    note_tiff = Tiff('>')
    note_tiff.ifd('note', [(0x000c, RATIONAL, [2.0, 1.5, 1.0, 1.0]), (0x001d, ASCII, '1234567'),
                           (0x0093, SHORT, 1)])
    note = b'Nikon\0\x02\x10\0\0' + note_tiff.build()
    t.ifd('exif', [(33434, RATIONAL, 0.01), (37500, UNDEFINED, list(note))], chained=False)
    return t.build()


def pentax_pef():
    t = Tiff('>')
    t.ifd('main', [(271, ASCII, 'PENTAX Corporation'), (272, ASCII, 'PENTAX K10D')] +
          strip_entries(pack12_msb(bayer(12)), 12) + [(33421, SHORT, [2, 2]), (33422, BYTE, [0, 1, 1, 2])])
    return t.build()


def sony_arw():
    t = Tiff('<')
    values = bayer(12)
    t.ifd('main', [(271, ASCII, 'SONY'), (272, ASCII, 'DSLR-A700'), (330, LONG, IfdRef('raw'))])
    t.ifd('raw', [(254, LONG, 0)] + strip_entries(pack16(values, '<'), 12, compression=32767) +
          [(33421, SHORT, [2, 2]), (33422, BYTE, [0, 1, 1, 2])], chained=False)
    return t.build()


def canon_cr2():
    # "CR" and the version after the TIFF header, then IFD0 (a preview), IFD3 with the raw data in
    # one lossless JPEG slice of two samples a row.
    t = Tiff('<', header_extra=b'CR\x02\x00\x00\x00\x00\x00')
    values = bayer(12)
    jpeg = lossless_jpeg(values, W // 2, H, components=2)
    t.ifd('ifd0', [(271, ASCII, 'Canon'), (272, ASCII, 'Canon EOS 5D Mark II'), (274, SHORT, 1),
                   (256, LONG, 4), (257, LONG, 4), (259, SHORT, 6), (273, LONG, Block(bytes(16))),
                   (279, LONG, 16)])
    t.ifd('ifd1', [(513, LONG, Block(bytes(8))), (514, LONG, 8)])
    t.ifd('ifd2', [(256, LONG, 4), (257, LONG, 4), (258, SHORT, [8, 8, 8]), (259, SHORT, 1),
                   (262, SHORT, 2), (273, LONG, Block(bytes(48))), (279, LONG, 48)])
    t.ifd('ifd3', [(259, SHORT, 6), (273, LONG, Block(jpeg)), (279, LONG, len(jpeg)),
                   (50752, SHORT, [0, W, W])])
    return t.build()


def olympus_orf():
    t = Tiff('<', magic=0x4F52)
    values = bayer(12)
    t.ifd('main', [(271, ASCII, 'OLYMPUS IMAGING CORP.'), (272, ASCII, 'E-500')] +
          strip_entries(pack16(values, '<'), 12))
    return t.build()


def panasonic_rw2():
    t = Tiff('<', magic=0x55)
    values = bayer(12)
    t.ifd('main', [(0x01, UNDEFINED, list(b'0310')), (0x02, SHORT, W), (0x03, SHORT, H), (0x04, SHORT, 0),
                   (0x05, SHORT, 0), (0x06, SHORT, H), (0x07, SHORT, W), (0x09, SHORT, 1), (0x0a, SHORT, 12),
                   (0x0b, SHORT, 34316), (0x17, SHORT, 100), (0x24, SHORT, 500), (0x25, SHORT, 256),
                   (0x26, SHORT, 400), (271, ASCII, 'Panasonic'), (272, ASCII, 'DMC-GH1'),
                   (0x118, LONG, Block(pack16(values, "<")))])
    return t.build()


def minolta_mrw():
    values = bayer(12)
    pixels = pack16(values, '>')
    prd = b'21810002' + struct.pack('>HHHHBBHBBBB', H, W, H, W, 12, 12, 0x59, 0, 0, 0, 0)
    prd = prd.ljust(24, b'\0')
    wbg = struct.pack('>BBBBHHHH', 0, 0, 0, 0, 512, 256, 256, 400)
    tiff = Tiff('>')
    tiff.ifd('main', [(271, ASCII, 'KONICA MINOLTA'), (272, ASCII, 'DYNAX 7D')])
    ttw = tiff.build()
    blocks = b''
    for name, body in ((b'\0PRD', prd), (b'\0WBG', wbg), (b'\0TTW', ttw)):
        blocks += name + struct.pack('>I', len(body)) + body
    return b'\0MRM' + struct.pack('>I', len(blocks)) + blocks + pixels


def fuji_raf():
    # The RAF header: magic, format version, camera name, then the offsets and lengths of the
    # embedded JPEG, of the CFA header (tagged records) and of the CFA data.
    values = bayer(14)
    cfa = pack16(values, '>')
    jpeg = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fuzz', 'corpus',
                             'ImageDecoder', 'progressive.jpg'), 'rb').read()
    # The camera's make comes from the embedded JPEG's Exif, right after its APP1 marker.
    exif = Tiff('>')
    exif.ifd('main', [(271, ASCII, 'FUJIFILM'), (272, ASCII, 'FinePix S5Pro')])
    app1 = b'Exif\0\0' + exif.build()
    jpeg = b'\xff\xd8\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + jpeg[2:]
    records = [(0x100, struct.pack('>HH', H, W)), (0x110, struct.pack('>HH', 0, 0)),
               (0x111, struct.pack('>HH', H, W)), (0x121, struct.pack('>HH', H, W)),
               (0x130, bytes([0x01] * 36)), (0x2ff0, struct.pack('>8H', 0, 400, 0, 256, 0, 256, 0, 500))]
    header = struct.pack('>I', len(records)) + b''.join(struct.pack('>HH', tag, len(body)) + body for tag, body in records)
    top = b'FUJIFILMCCD-RAW 0201FF383501' + b'FinePix S5Pro'.ljust(32, b'\0')
    top += b'0100' + bytes(20)
    fixed = len(top) + 24
    jpeg_at = fixed
    header_at = jpeg_at + len(jpeg)
    cfa_at = header_at + len(header)
    top += struct.pack('>6I', jpeg_at, len(jpeg), header_at, len(header), cfa_at, len(cfa))
    return top + jpeg + header + cfa


SEEDS = {
    'dng-cfa-16bit.dng': lambda: dng('cfa-16bit'),
    'dng-cfa-12bit-packed.dng': lambda: dng('cfa-12bit-packed'),
    'dng-cfa-lossless-jpeg-tiles.dng': lambda: dng('cfa-lossless-jpeg-tiles'),
    'dng-linearization-8bit.dng': lambda: dng('linearization-8bit'),
    'dng-linear-rgb-opcodes.dng': lambda: dng('linear-rgb-with-opcodes'),
    'nikon.nef': nikon_nef,
    'pentax.pef': pentax_pef,
    'sony.arw': sony_arw,
    'canon.cr2': canon_cr2,
    'olympus.orf': olympus_orf,
    'panasonic.rw2': panasonic_rw2,
    'minolta.mrw': minolta_mrw,
    'fuji.raf': fuji_raf,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'tests', 'fuzz', 'corpus', 'RawImageConversion')
    os.makedirs(folder, exist_ok=True)
    for name, make in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(make())


if __name__ == '__main__':
    main()
