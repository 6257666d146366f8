#!/usr/bin/env python3
"""Writes the seed corpus of every cross-adapter fuzz target into
corpus/<target>/.

Each seed is a readable case of the target's input format (described at the
top of its *_target.cpp); libFuzzer mutates from there. Run it again after a
change of an input format; the files are committed.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v): return struct.pack('<B', v & 0xFF)
def u32(v): return struct.pack('<I', v & 0xFFFFFFFF)
def u64(v): return struct.pack('<Q', v & 0xFFFFFFFFFFFFFFFF)


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# --- xop_query -------------------------------------------------------------

def header(mode, count, roles, xop=(1, 1, 1, 1), flags=0x2D, switch=2):
    h = bytearray(2400)
    struct.pack_into('<II', h, 4, mode, count)
    for i, role in enumerate(roles[:4]):
        struct.pack_into('<H', h, 12 + 2 * i, 0x8086)
        struct.pack_into('<H', h, 20 + 2 * i, 0x1000 + i)
        struct.pack_into('<I', h, 44 + 4 * i, role)
    struct.pack_into('<I', h, 2140, flags)
    for i in range(4):
        struct.pack_into('<I', h, 2144 + 4 * i, xop[i])
        h[2160 + i] = 0x50 + i
        struct.pack_into('<I', h, 2164 + 4 * i, 0xB0 + i)
        struct.pack_into('<I', h, 2184 + 4 * i, 0xC0 + i)
    struct.pack_into('<I', h, 2180, 0x77)
    struct.pack_into('<III', h, 2200, switch, 0xAAAA, 0xBBBB)
    return bytes(h)


def blocks(names):
    out = bytearray()
    for name in names:
        b = bytearray(608)
        raw = name.encode('latin-1')[:256]
        b[232:232 + len(raw)] = raw
        out += b
    return bytes(out)


def query(name, version, control, h, tail=b''):
    write('xop_query', name, u32(version) + u8(control) + h + tail)


two = blocks(['GPU zero', 'GPU one'])
query('mode2_two_gpus', 0x10003, 0, header(2, 2, [0, 1]), two)
query('mode3_name_from_second', 0x10003, 0, header(3, 2, [0, 1], xop=(0, 1, 0, 0)), two)
query('mode4_eight_gpus', 0x10001, 0, header(4, 8, [0, 1, 2, 2], xop=(0, 0, 0, 0)),
      blocks(['G%d' % i for i in range(8)]))
query('mode3_one_gpu_second_block', 0x10003, 0, header(3, 1, [0], xop=(0, 0, 0, 0)), two)
query('mode1_counts_one', 0x10003, 0, header(1, 2, [0, 1]), two)
query('mode2_no_gpu', 0x10003, 0, header(2, 0, []), two)
query('mode5_fails', 0x10003, 0, header(5, 2, [0, 1]), two)
query('nine_gpus', 0x10003, 0, header(2, 9, [0, 1, 2, 2]), two)
query('role3_fails', 0x10003, 0, header(2, 2, [0, 3]), two)
query('first_query_fails', 0x10003, 1, header(2, 2, [0, 1]), two)
query('first_query_fails_writing', 0x10003, 3, header(2, 2, [0, 1]), two)
query('second_query_fails', 0x10003, 4, header(2, 2, [0, 1]), two)
query('second_query_fails_writing', 0x10003, 0x0C, header(2, 2, [0, 1]), two)
query('no_memory_for_header', 0x10003, 0x10, header(2, 2, [0, 1]), two)
query('no_memory_for_blocks', 0x10003, 0x20, header(2, 2, [0, 1]), two)
query('version_without_name', 0x10000, 0, header(2, 2, [0, 1]), two)
query('name_without_terminator', 0x10003, 0, header(2, 2, [0, 1]), blocks(['N' * 256, 'x']))
query('switch_mode_7_all_flags', 0x10003, 0, header(3, 2, [0, 1], flags=0xFFFFFFFF, switch=7), two)
query('short_input', 0x10003, 0, b'')

# --- xop_share -------------------------------------------------------------


def share(name, source, target, failing=0, sizes=0, data=24, count=3, fill=0, fill_count=0, imp=0,
          handle=0x1A2B, byte=0x5C, no_export=False, no_import=False):
    control = source | (target << 2) | (0x20 if no_export else 0) | (0x40 if no_import else 0)
    write('xop_share', name, u8(control) + u8(failing) + u32(sizes) + u32(data) + u32(count) +
          u32(fill) + u32(fill_count) + u32(imp) + u64(handle) + u8(byte))


share('wrapped_gpu0_to_gpu1', 0, 1)
share('wrapped_gpu1_to_gpu0', 1, 0)
share('shared_asks_its_origin', 2, 1)
share('no_source', 3, 0)
share('target_beyond', 1, 2)
share('size_query_fails', 1, 0, sizes=5)
share('fill_fails', 1, 0, fill=6)
share('import_fails', 1, 0, imp=8)
share('export_entry_missing', 1, 0, no_export=True)
share('import_entry_missing', 1, 0, no_import=True)
share('no_memory_object', 1, 0, failing=1)
share('no_memory_data', 1, 0, failing=2)
share('no_memory_list', 1, 0, failing=3)
share('fill_rewrites_count', 1, 0, count=2, fill_count=1000)
share('empty_export', 0, 1, data=0, count=0)
share('large_export', 1, 1, data=65536, count=16384)

# --- xop_enumerate ---------------------------------------------------------


def enumerate_(name, gpu, capacity, reported, result=0, failing=0, no_count=False, no_objects=False,
               no_array=False, no_entry=False):
    control = gpu | (8 if no_count else 0) | (0x10 if no_objects else 0) | (0x20 if no_array else 0) | \
        (0x40 if no_entry else 0)
    write('xop_enumerate', name, u8(control) + u8(capacity) + u8(failing) + u32(reported) + u32(result) +
          u32(0x44444444) + u64(0x8888888888888888))


enumerate_('number_only', 1, 0, 5)
enumerate_('two_of_three', 1, 3, 2)
enumerate_('over_report', 0, 2, 7)
enumerate_('driver_fails', 1, 3, 2, result=4)
enumerate_('entry_missing', 1, 3, 2, no_entry=True)
enumerate_('no_count', 0, 3, 2, no_count=True)
enumerate_('no_objects', 0, 3, 2, no_objects=True)
enumerate_('no_driver_array', 0, 3, 2, no_array=True)
enumerate_('number_only_without_arrays', 0, 0, 9, no_objects=True, no_array=True)
enumerate_('gpu_beyond', 2, 3, 2)
enumerate_('no_memory_handles', 1, 3, 3, failing=1)
enumerate_('no_memory_second_object', 1, 3, 3, failing=3)
enumerate_('more_than_the_driver_has', 1, 40, 40)

# --- xop_forward -----------------------------------------------------------
# control: 1 entry missing, 2 the driver fails with the code, 4 index as
# written, 8 null object, 16 required value zero.
FORWARD_SLOTS = [2, 3, 14, 17, 18, 19, 20, 21, 22, 23, 25, 62, 63]
CLIENT_BYTES = {2: 32, 3: 4, 14: 24, 17: 24, 18: 40, 19: 12, 20: 8, 21: 8, 22: 16, 23: 12, 25: 20, 62: 1096, 63: 32}


def forward(name, slot, gpus=2, control=0, code=0, reply=0x40, obj_gpu=1, obj_origin=0, handle=0x1234, client=None):
    n = CLIENT_BYTES[slot]
    client = client if client is not None else bytes((0x10 + i) & 0xFF for i in range(n))
    write('xop_forward', name, u8(FORWARD_SLOTS.index(slot)) + u8(gpus - 1) + u8(control) + u32(code) + u8(reply) +
          u8(obj_gpu) + u8(obj_origin) + u64(handle) + client)


for slot in FORWARD_SLOTS:
    forward('slot%d_succeeds' % slot, slot)
    forward('slot%d_driver_fails' % slot, slot, control=2, code=0x77)
    forward('slot%d_entry_missing' % slot, slot, control=1)
forward('slot14_value_zero', 14, control=16)
forward('slot18_value_zero', 18, control=16)
forward('slot17_null_object', 17, control=8)
forward('slot23_null_object', 23, control=8)
forward('slot25_null_object', 25, control=8)
forward('slot20_index_beyond', 20, control=4, client=u32(5) + u32(9))
forward('slot19_index_beyond', 19, control=4, client=u64(7) + u32(2))
forward('slot22_eight_gpus_last', 22, gpus=8, control=4, client=u32(7) + u32(3) + u64(0))
forward('slot2_other_bits_kept', 2, reply=0xFF, client=bytes([0xFF] * 32))
forward('slot62_reply_unchanged', 62, reply=0)

# --- xop_sync --------------------------------------------------------------
# control: 1 attach, 2 no memory, 4 runtime fails, 8 slot 7, 16 forward GPU
# as written, 32 forward entry missing; per GPU: 1 entry 2 missing, 2 it
# fails, 4 entry 5 missing, 8 handle 0.


def sync(name, control=0, gpus=2, plan=(), failure=7, runtime=0x40, count=1, signaled=1, sync_type=0, mask=0xFF,
         handle=0x99, value=0x55, fwd_gpu=0, fwd_value=0x66, fwd_code=0):
    plan = list(plan) + [0] * (8 - len(plan))
    write('xop_sync', name, u8(control) + u8(gpus - 1) + bytes(plan) + u32(failure) + u32(runtime) + u32(count) +
          u32(signaled) + u32(sync_type) + u8(mask) + u32(handle) + u32(value) + u8(fwd_gpu) + u32(fwd_value) +
          u32(fwd_code))


sync('mutex_on_two_gpus')
sync('semaphore_of_four_signalled', count=4)
sync('semaphore_unsignalled', count=4, signaled=0)
sync('explicit_mutex', sync_type=1, count=9)
sync('explicit_semaphore', sync_type=2, count=1)
sync('unknown_type_calls_nobody', sync_type=3)
sync('runtime_fails', control=4)
sync('runtime_answers_no_handle', runtime=0)
sync('second_gpu_fails_rolls_back', plan=[0, 2])
sync('second_gpu_lacks_entry_2', plan=[0, 1])
sync('first_gpu_lacks_unregister', gpus=3, plan=[4, 0, 2])
sync('driver_answers_handle_0', gpus=3, plan=[8, 0, 2])
sync('eight_gpus_last_fails', gpus=8, plan=[0] * 7 + [2], failure=0x1234)
sync('no_memory', control=2)
sync('attach_to_gpu_1', control=1, mask=2)
sync('attach_to_no_gpu', control=1, mask=0xF0, gpus=4)
sync('attach_fails_on_gpu_2', control=1, gpus=3, mask=7, plan=[0, 0, 2])
sync('forward_slot_7', control=8, fwd_gpu=1, fwd_code=9)
sync('forward_unregistered_gpu', control=1, mask=1, fwd_gpu=1)
sync('forward_gpu_beyond', control=16, fwd_gpu=5)
sync('forward_entry_missing', control=32, fwd_gpu=1)

# --- xop_bind --------------------------------------------------------------
# per GPU: bits 0-1 module (0 none, 1 with the export, 2 without, 3 with),
# 4 GpuXopRequired of that position, 8 the driver writes Version, 16 it fails.
FULL = 0


def bind(name, count=2, no_memory=False, gpu_of=(0, 1, 2, 3, 4, 5, 6, 7), drivers=(), client=None):
    drivers = list(drivers) + [(1, 0, 0, FULL)] * (8 - len(drivers))
    out = u8(1 if no_memory else 0) + u8(count) + bytes(gpu_of)
    for flags, version, failure, null_mask in drivers:
        out += u8(flags) + u32(version) + u32(failure) + u64(null_mask)
    out += client if client is not None else bytes(range(0x20, 0x60))
    write('xop_bind', name, out)


bind('two_gpus_bind')
bind('eight_gpus_bind', count=8)
bind('no_gpu', count=0)
bind('nine_gpus', count=9)
bind('no_memory', no_memory=True)
bind('entry_12_missing_at_asked_version', drivers=[(1, 0, 0, 1 << 12), (1, 0, 0, 1 << 12)])
bind('entry_12_missing_below_0x10001', drivers=[(1 | 8, 0x10000, 0, 1 << 12), (1 | 8, 0x10000, 0, 1 << 12)])
bind('entry_12_missing_at_0x10001', drivers=[(1 | 8, 0x10001, 0, 1 << 12)])
bind('entry_11_missing', drivers=[(1, 0, 0, 0), (1, 0, 0, 1 << 11)])
bind('optional_entries_missing', drivers=[(1, 0, 0, 0xFFFFFFFFFFFFE000), (1, 0, 0, 0xFFFF0000)])
bind('second_driver_fails', count=3, drivers=[(1, 0, 0, 0), (1 | 16, 0, 0x42, 0), (1, 0, 0, 0)])
bind('first_driver_fails_with_0', drivers=[(1 | 16, 0, 0, 0)])
bind('no_export_not_required', drivers=[(2, 0, 0, 0), (1, 0, 0, 0)])
bind('no_export_required', drivers=[(2 | 4, 0, 0, 0), (1, 0, 0, 0)])
bind('no_module_for_the_device', drivers=[(1, 0, 0, 0), (0, 0, 0, 0)])
bind('devices_on_other_gpus', gpu_of=(3, 5, 0, 0, 0, 0, 0, 0),
     drivers=[(1, 0, 0, 0), (1, 0, 0, 0), (1, 0, 0, 0), (1, 0, 0, 0), (1, 0, 0, 0), (1, 0, 0, 0)])
bind('required_of_the_position_not_the_gpu', gpu_of=(0, 2, 0, 0, 0, 0, 0, 0),
     drivers=[(1, 0, 0, 0), (1 | 4, 0, 0, 0), (2, 0, 0, 0)])
bind('two_positions_one_gpu', gpu_of=(1, 1, 0, 0, 0, 0, 0, 0))
