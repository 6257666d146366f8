#!/usr/bin/env python3
"""Writes the seed corpus of the device fuzz targets into corpus/<target>/.

Each seed is a readable case of the target's input format (described at the
top of its *_target.cpp); libFuzzer mutates from there. Run it again after a
change of an input format; the files are committed.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
HOLD_COMMAND = 0x1001403


def u8(v): return struct.pack('<B', v)
def u32(v): return struct.pack('<I', v & 0xFFFFFFFF)
def u64(v): return struct.pack('<Q', v & 0xFFFFFFFFFFFFFFFF)


def pattern(n, start=1):
    return bytes((start + i) & 0xFF for i in range(n))


def write(target, name, data):
    with open(os.path.join(HERE, 'corpus', target, name), 'wb') as f:
        f.write(data)


# --- escape ------------------------------------------------------------------
# kind: 1 slot, 2 names the device, 4 null data, 8 no memory, 16 oversized,
# 32 no escape callback, 64 HoldState, 128 PeerFlag1; more: 1 PeerFlag3.

def escape(kind, data=b'', more=0, result=0, flags=1, context=0, oversize=0, key=0x5A):
    return u8(kind) + u8(more) + u32(result) + u32(flags) + u64(context) + u8(oversize) + u8(key) + data


def hold_data(size, hold_flags, command=HOLD_COMMAND):
    d = bytearray(pattern(size))
    # The flags word, or what of it fits, with bit 0 clear: a merge shows.
    for i in range(128, min(size, 132)):
        d[i] = hold_flags & 0xFE
    if size >= 12:
        struct.pack_into('<I', d, 84 - 76, command)
    if size >= 132:
        struct.pack_into('<I', d, 204 - 76, hold_flags)
    return bytes(d)


def escape_seeds():
    yield 'sixteen_bytes_on_slot_1', escape(1 | 2, pattern(16))
    yield 'no_private_data', escape(2)
    yield 'null_data_pointer_with_a_size', escape(4 | 2, pattern(40))
    yield 'null_device', escape(0, pattern(24), context=0x1234)
    yield 'hold_command_merges_the_hold_state', escape(2, hold_data(188, 0x0B))
    yield 'hold_command_while_held', escape(64 | 2, hold_data(188, 0x0A))
    yield 'hold_command_exactly_208', escape(64 | 128 | 2, hold_data(132, 0xF0), more=1)
    yield 'hold_command_207_bytes', escape(64, hold_data(131, 0x0A))
    yield 'hold_command_88_bytes', escape(64, hold_data(12, 0))
    yield 'other_command_leaves_peer_flags', escape(64 | 128, hold_data(188, 0x0B, command=0x3000000), more=1)
    yield 'runtime_fails', escape(1, pattern(32), result=0x887A0001)
    yield 'no_memory_for_the_buffer', escape(8 | 2, pattern(16))
    yield 'size_overflows_at_the_limit', escape(16, oversize=75)
    yield 'size_overflows_at_the_top', escape(16 | 1, oversize=0)
    yield 'no_escape_callback_copies_back_unchanged', escape(32 | 2, hold_data(188, 0x0B))


# --- trailer -----------------------------------------------------------------
# kind: bits 0-1 callback (allocate, create overlay, update overlay, flip
# overlay), 4 slot, 8 null data, 16 no memory, 32 oversized.

def trailer(kind, data=b'', result=0, oversize=0, key=0x3C, record=None):
    record = record if record is not None else pattern(72, 0x80)
    return u8(kind) + u32(result) + u8(oversize) + u8(key) + record + data


def trailer_seeds():
    names = ['allocate', 'create_overlay', 'update_overlay', 'flip_overlay']
    for cb, name in enumerate(names):
        yield name + '_twenty_bytes_on_slot_1', trailer(cb | 4, pattern(20))
        yield name + '_without_private_data', trailer(cb | 8)
        yield name + '_null_pointer_with_a_size', trailer(cb | 8, pattern(12))
        yield name + '_no_memory', trailer(cb | 16, pattern(20))
        yield name + '_size_overflows', trailer(cb | 32, oversize=cb * 21)
        yield name + '_runtime_fails', trailer(cb, pattern(100), result=0x8876017C, record=bytes(72))


# --- open --------------------------------------------------------------------
# kind: 1 Fullscreen, 2 null data, 4 driver fails, 8 slot, bits 4-5 size
# (data length, size word, 64, length below 64), 64 a tracked primary, 128 a
# pending release; behaviour: 1 scribbles over size and pointer, 2 over
# other fields.

def open_input(kind, data=b'', behaviour=0, size=0, flags=0, handle=0x6000, failure=0, scribble=0xDEADBEEF):
    return u8(kind) + u8(behaviour) + u32(size) + u32(flags) + u64(handle) + u32(failure) + u32(scribble) + data


def open_seeds():
    yield 'trailer_of_a_shared_resource', open_input(0, pattern(84))
    yield 'exactly_the_trailer', open_input(2 << 4, pattern(64))
    yield 'below_the_trailer', open_input(3 << 4, pattern(63))
    yield 'no_private_data', open_input(2)
    yield 'size_without_data', open_input(1 << 4 | 2, size=0xFFFFFFFF)
    yield 'size_beyond_the_data', open_input(1 << 4, pattern(16), size=0x10000)
    yield 'fullscreen_on_an_empty_table', open_input(1, pattern(70))
    yield 'fullscreen_with_a_tracked_primary', open_input(1 | 64, pattern(70))
    yield 'fullscreen_of_the_tracked_handle', open_input(1 | 64, pattern(70), handle=0x4000)
    yield 'fullscreen_after_the_last_primary', open_input(1 | 128, pattern(64) + pattern(8))
    yield 'open_after_the_last_primary', open_input(128 | 8, pattern(66))
    yield 'open_while_primaries_remain', open_input(128 | 64, pattern(66))
    yield 'failing_driver_after_the_last_primary', open_input(4 | 128 | 1, pattern(66), failure=0x8876086C)
    yield 'failing_driver_with_a_positive_code', open_input(4 | 1, pattern(66), failure=1)
    yield 'driver_scribbles_over_its_view', open_input(1, pattern(80), behaviour=3)
    yield 'null_resource_handle_fullscreen', open_input(1 | 2, handle=0)


# --- create ------------------------------------------------------------------
# kind: 1 Vista-interface runtime, 2 the driver fails, 4 it leaves
# pDeviceFuncs null, 8 it fills a table of its own, 16 slot 1, 32 no memory,
# 64 it writes its functions before failing.

def create(kind, version=0, failure=0, null_callbacks=0, omit=(), alloc=0xA110C, alloc_size=7, scribble=0x3D,
           record=None):
    mask = bytearray(16)
    for k in omit:
        mask[k // 8] |= 1 << (k % 8)
    size = 88 if kind & 1 else 96
    record = record if record is not None else pattern(size, 0x40)
    return (u8(kind) + struct.pack('<H', version) + u32(failure) + u32(null_callbacks) + bytes(mask) + u64(alloc) +
            u32(alloc_size) + u8(scribble) + record)


def create_seeds():
    yield 'win7_runtime_on_slot_0', create(0)
    yield 'win7_runtime_on_slot_1', create(16, version=0x1FF0)
    yield 'vista_runtime_reads_88_bytes', create(1, version=12)
    yield 'vista_runtime_version_0', create(1 | 16, version=0)
    yield 'version_13_serves_every_slot', create(0, version=0)
    yield 'driver_fails', create(2, failure=0x8876086C)
    yield 'driver_fails_with_a_positive_code', create(2 | 16, failure=0)
    yield 'driver_fails_after_writing_its_functions', create(2 | 64, failure=0x80004005)
    yield 'driver_leaves_no_function_table', create(4)
    yield 'driver_uses_its_own_table', create(8, omit=(3, 40, 100))
    yield 'driver_omits_slots_and_the_async_ones_stay_null', create(0, omit=(0, 1, 50, 90, 92, 120))
    yield 'vista_driver_own_table', create(1 | 8, version=9, omit=(98, 99, 110))
    yield 'no_memory_for_the_device', create(32)
    yield 'runtime_without_async_callback', create(0, null_callbacks=1 << 20)
    yield 'runtime_without_escape_callback', create(0, null_callbacks=1 << 9)
    yield 'runtime_without_allocate_and_lock', create(16, null_callbacks=0b11)
    yield 'runtime_without_any_callback', create(0, null_callbacks=0x3FFFFF)


def main():
    for target, seeds in (('escape', escape_seeds), ('trailer', trailer_seeds), ('open', open_seeds),
                          ('create', create_seeds)):
        folder = os.path.join(HERE, 'corpus', target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds():
            write(target, name, data)


if __name__ == '__main__':
    main()
