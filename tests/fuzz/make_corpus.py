#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/.

Each seed is a readable case of the target's input format (described at the
top of its *_target.cpp); libFuzzer mutates from there. Run it again after a
change of an input format; the files are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v): return struct.pack('<B', v)
def u16(v): return struct.pack('<H', v)
def u32(v): return struct.pack('<I', v & 0xFFFFFFFF)


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def multi(*elements):
    return b''.join(e.encode('latin-1') + b'\0' for e in elements) + b'\0'


# --- topology --------------------------------------------------------------

def header(mode, count, gpus, key=u'\\REGISTRY\\MACHINE\\Gpu\\0000', xop=()):
    h = bytearray(2400)
    struct.pack_into('<II', h, 4, mode, count)
    for i, (role, vendor) in enumerate(gpus[:4]):
        struct.pack_into('<H', h, 12 + 2 * i, vendor)
        struct.pack_into('<I', h, 44 + 4 * i, role)
    raw = key.encode('utf-16-le')[:2080]
    h[60:60 + len(raw)] = raw
    for i, x in enumerate(xop[:4]):
        struct.pack_into('<I', h, 2144 + 4 * i, x)
    return bytes(h)


def value(data, kind=1, type_word=None):
    out = u8(kind)
    if kind == 3:
        out += u32(type_word)
    return out + u16(len(data)) + data


ABSENT = u8(0) + u16(0)


def topology(name, control=0, spelling=0, vendor=ABSENT, wow=ABSENT, blacklist=ABSENT, hdr=b''):
    write('topology', name, u8(control) + u8(spelling) + vendor + wow + blacklist + hdr)


def topology_seeds():
    two = [(0, 0x8086), (1, 0x8086)]
    topology('two_gpus_registry_names', 0, 1, value(multi('vend.dll', 'igdumd64.dll')), ABSENT,
             value(multi('games.lst')), header(2, 2, two))
    topology('defaults_and_default_blacklist', 0x10, 0, hdr=header(2, 2, [(0, 0x8086), (1, 0x1002)]))
    topology('mode_one_ignores_count', 0, 0, hdr=header(1, 3, [(0, 0)]))
    topology('six_gpus_beyond_the_arrays', 0x08, 4, ABSENT, value(multi('vend.dll')), ABSENT,
             header(3, 6, [(1, 0x10DE), (0, 0x8086), (2, 0), (2, 0)], xop=(7, 1, 0, 5)))
    topology('failed_query_still_evaluated', 0x05, 2, hdr=header(2, 2, two))
    topology('failed_query_without_reply', 0x02, 0, hdr=header(2, 2, two))
    topology('mode_five_refused', 0, 0, hdr=header(5, 1, [(0, 0)]))
    topology('nine_gpus_refused', 0, 0, hdr=header(2, 9, two))
    topology('role_three_refused', 0, 0, hdr=header(4, 2, [(0, 0), (3, 0)]))
    topology('long_names_and_blacklist_path', 0x10, 3,
             value(multi('x' * 40, 'y' * 40)), ABSENT, value(multi('b' * 300)), header(2, 2, two))
    topology('unterminated_key_path', 0, 0, hdr=header(2, 1, [(0, 0)], key=u'k' * 1040))
    topology('partial_prefix', 0, 0, value(multi('vend.dll')), hdr=header(2, 1, [(0, 0)], key=u'\\Registry\\Gpu\\0000'))
    topology('vendor_open_fails', 0x20, 1, hdr=header(2, 2, two))
    topology('driver_without_export', 0, 1, value(multi('noexp.dll', 'vend.dll')), hdr=header(2, 2, two))
    topology('wrong_value_type', 0, 1, value(b'vend.dll\0\0', 2), ABSENT, value(multi('games.lst'), 3, 7),
             header(2, 2, two))
    topology('role_two_first_has_no_driver', 0, 0, hdr=header(2, 2, [(2, 0), (0, 0)]))


# --- blacklist ---------------------------------------------------------------

# The size the file system reports: the file's own, or as below.
LARGEST_READ, SMALLEST_UNREAD, FOUR_GIB_MORE = 1, 2, 3


def blacklist(name, control, file, image='game.exe', configured='', sysdir_len=0, failing=0, size=0,
              probe=('', '')):
    data = u8(control) + u8(sysdir_len) + u8(failing) + u8(size)
    data += u8(len(image)) + image.encode('latin-1')
    data += u16(len(configured)) + configured.encode('latin-1')
    data += u8(len(probe[0])) + probe[0].encode('latin-1') + u8(len(probe[1])) + probe[1].encode('latin-1')
    write('blacklist', name, data + file)


def blacklist_seeds():
    NULLNAME, EMPTY, LIST, FUZZED = 0, 1, 2, 3
    PRIMARY, FALLBACK = 8, 16
    blacklist('default_file_lists_game', NULLNAME | FALLBACK, b'Game.EXE\r\n', image='GAME.exe')
    blacklist('named_file_with_space', LIST | PRIMARY, b'game.exe, other.exe', image='other.exe')
    blacklist('named_file_missing_falls_back', LIST | FALLBACK, b'my.*', image='my.game.exe')
    blacklist('path_name_with_star_exe', FUZZED | PRIMARY, b'*.exe;x', image='my.game.exe',
              configured='C:\\lists\\games.lst')
    blacklist('too_long_for_the_buffer', FUZZED | 4 | PRIMARY | FALLBACK, b'*', configured='n' * 40, sysdir_len=245)
    blacklist('ten_short_patterns', EMPTY | FALLBACK, b'a,b,c,d,e,f,g,h,i,j', image='j')
    blacklist('last_of_many_short_patterns', EMPTY | FALLBACK,
              b''.join(bytes([c]) + b'.exe\n' for c in range(ord('a'), ord('z') + 1)), image='z.exe')
    blacklist('zero_byte_ends_the_text', EMPTY | FALLBACK, b'first\0second', image='second')
    blacklist('only_delimiters', EMPTY | FALLBACK, b',;:\t\n\r,,', image='')
    blacklist('size_query_fails', EMPTY | FALLBACK | 32, b'*')
    blacklist('read_fails', EMPTY | FALLBACK | 64, b'*')
    blacklist('no_memory_for_the_patterns', EMPTY | FALLBACK | 128, b'*', failing=1)
    blacklist('largest_file_read', EMPTY | FALLBACK, b'x;', image='x', size=LARGEST_READ)
    blacklist('file_too_large', EMPTY | FALLBACK, b'*', size=SMALLEST_UNREAD)
    blacklist('file_of_four_gib', EMPTY | FALLBACK, b'*', size=FOUR_GIB_MORE)
    blacklist('matcher_worked_cases', NULLNAME, b'', probe=('*?', 'a?'))
    for i, (p, n) in enumerate([('*b', 'abcb'), ('*ab', 'aab'), ('*a*', 'banana'), ('g?me.exe', 'game.exe'),
                                ('**x', 'yx'), ('?', ''), ('*b', '*ab')]):
        blacklist('matcher_case_%d' % i, NULLNAME, b'', probe=(p, n))


# --- registry_value ----------------------------------------------------------

def registry(name, capacity261, index, type_choice, data, absent=False, no_scratch=False, type_word=None):
    control = (1 if capacity261 else 0) | (index << 1) | (type_choice << 3)
    control |= (0x20 if absent else 0) | (0x40 if no_scratch else 0)
    out = u8(control)
    if type_choice == 3:
        out += u32(type_word)
    write('registry_value', name, out + data)


def registry_seeds():
    registry('two_names_first', False, 0, 0, multi('vendA64.dll', 'vendB64.dll'))
    registry('two_names_second', False, 1, 0, multi('vendA64.dll', 'vendB64.dll'))
    registry('blacklist_fourth_element', True, 3, 0, multi('a', 'bb', 'ccc', 'C:\\lists\\games.lst'))
    registry('element_cut_to_capacity', False, 0, 0, multi('x' * 40))
    registry('value_fills_the_read', False, 0, 0, b'z' * 132)
    registry('value_too_long', False, 0, 0, b'z' * 131 + b'\0\0')
    registry('empty_first_element', False, 1, 0, multi('', 'b.dll'))
    registry('string_not_a_list', False, 0, 1, b'a.dll\0')
    registry('odd_type', True, 0, 3, multi('a.dll'), type_word=0x80000007)
    registry('absent', False, 0, 0, b'', absent=True)
    registry('no_scratch_buffer', True, 0, 0, multi('a.dll'), no_scratch=True)
    registry('unterminated_long_list', True, 2, 0, (b'q' * 100 + b'\0') * 10 + b'r' * 34)


# --- share -------------------------------------------------------------------

def block(name, checksum_length, fill):
    b = bytearray([fill]) * 608
    struct.pack_into('<I', b, 0, checksum_length)
    struct.pack_into('<I', b, 12, 0)
    b[232:488] = bytes(256)
    raw = name[:256]
    b[232:232 + len(raw)] = raw
    return bytes(b)


def share(name, mode, count, slot, gpus, queries, records):
    data = u8(mode - 2) + u8(count - 1) + u8(slot)
    for role, vendor in gpus:
        data += u8(role) + u16(vendor)
    data += u8(len(queries) - 1)
    for kind, word in queries:
        data += u8(kind) + u32(word)
    write('share', name, data + b''.join(records))


def share_seeds():
    S608, SMALL, HUGE, ZERO, NOMEM = 0, 1, 2, 3, 4
    FAIL, OTHER, NOWRITE = 2 << 3, 3 << 3, 32
    two = [(0, 0x8086), (1, 0x8086)]
    share('mode_two_fixup_slot_one', 2, 2, 1, two, [(S608, 0)],
          [block(b'Primary GPU', 600, 0x30), block(b'Second GPU', 608, 0x31)])
    share('mode_two_slot_zero_unchanged', 2, 2, 0, two, [(S608, 0), (SMALL, 100)],
          [block(b'Primary GPU', 16, 0x00), block(b'Second GPU', 608, 0x31)])
    share('unterminated_name_long_checksum', 2, 3, 2, two + [(2, 0)], [(S608, 0)],
          [block(b'N' * 256, 0xFFFFFFF0, 0x41), block(b'b', 4, 0x42), block(b'c', 612, 0x43)])
    share('mode_three_eight_gpus_small_share', 3, 8, 5, two + [(2, 0)] * 6, [(SMALL, 100), (S608, 0)],
          [block(b'gpu%d' % i, 608, i) for i in range(8)])
    share('mode_four_passes_unchanged', 4, 2, 1, two, [(S608, 0)],
          [block(b'A', 608, 1), block(b'B', 608, 2)])
    share('sizes_that_overflow', 2, 3, 1, two + [(1, 0x1002)], [(HUGE, 0), (HUGE, 0xFFFFFFFF), (ZERO, 0)],
          [block(b'x', 8, 0)] * 3)
    share('no_memory_then_success', 2, 2, 1, two, [(S608 | NOMEM, 0), (S608, 0)],
          [block(b'P', 608, 5), block(b'Q', 608, 6)])
    share('failed_queries', 2, 2, 1, two, [(S608 | FAIL, 0), (S608 | OTHER | NOWRITE, 0), (SMALL | FAIL, 700)],
          [block(b'P', 608, 5), block(b'Q', 608, 6)])
    share('single_gpu', 2, 1, 0, [(1, 0x10DE)], [(SMALL, 40), (S608, 0)], [block(b'only', 608, 9)])


if __name__ == '__main__':
    topology_seeds()
    blacklist_seeds()
    registry_seeds()
    share_seeds()
