"""The reference package for benchmarks, made from deterministic pseudo-random data.

Same seed, same bytes: every input is a SHAKE-256 stream of the seed and the input's name, so the
package is remade identically on any machine and nothing large is kept in the repository.
"""

import hashlib
import os
import shutil
import tempfile

import vandrel_package

MIB = 1024 * 1024
DFU_FILE_SIZE = 2 * MIB
RADIO_STACK_SIZE = 3 * MIB // 2
FIRMWARE_SIZE = 4 * MIB // 5
RESOURCES_SIZE = 10 * MIB
RESOURCE_FILES = 500
STAGE_SIZE = 256 * 1024
# Resources: 10 folders of 5 sub-folders of 10 files.
FOLDERS, SUBFOLDERS, FILES_PER_SUBFOLDER = 10, 5, 10
TIMESTAMP = 1767225600  # 2026-01-01T00:00:00Z
# Two elements that fill the DfuSe file to exactly 2 MiB: prefix, one target prefix, two element
# headers and the suffix take 317 bytes; the second element ends just below 0x08200000.
DFU_OVERHEAD = 11 + 274 + 2 * 8 + 16
DFU_ELEMENTS = ((0x08000000, MIB), (0x08100000, DFU_FILE_SIZE - DFU_OVERHEAD - MIB))


def pseudo_random(seed, name, size):
    return hashlib.shake_256(f"{seed}/{name}".encode()).digest(size)


def resource_sizes(seed):
    """500 sizes of 1 to 64 units that add up to exactly 10 MiB."""
    weights = pseudo_random(seed, "sizes", RESOURCE_FILES)
    weights = [1 + w % 64 for w in weights]
    total = sum(weights)
    sizes = [RESOURCES_SIZE * w // total for w in weights]
    sizes[-1] += RESOURCES_SIZE - sum(sizes)
    return sizes


def write_sources(src, seed):
    """Writes the generated inputs into src; returns the build_package arguments for them."""
    def write(rel, data):
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    stage = write("updater.bin", pseudo_random(seed, "stage", STAGE_SIZE))
    dfu = []
    for index, (address, size) in enumerate(DFU_ELEMENTS):
        path = write(f"firmware_{index}.bin", pseudo_random(seed, f"dfu{index}", size))
        dfu.append(f"0x{address:08X}:{path}")
    radio = write("radio_stack.rps", pseudo_random(seed, "radio", RADIO_STACK_SIZE))
    firmware = write("firmware.rps", pseudo_random(seed, "firmware", FIRMWARE_SIZE))
    sizes = iter(resource_sizes(seed))
    number = 0
    for folder in range(FOLDERS):
        for sub in range(SUBFOLDERS):
            for _ in range(FILES_PER_SUBFOLDER):
                rel = f"resources/bench/set_{folder}/group_{sub}/item_{number:03d}.bin"
                write(rel, pseudo_random(seed, rel, next(sizes)))
                number += 1
    return dict(stage=stage, dfu_images=dfu, radio_stack=radio, firmware=firmware,
                resources_dir=os.path.join(src, "resources"))


def build_reference(out_dir, target=vandrel_package.DEFAULT_TARGET, seed="vandrel-reference",
                    keep_sources=None, force=False):
    work = keep_sources or tempfile.mkdtemp(prefix="vandrel_reference_")
    try:
        if keep_sources:
            vandrel_package._prepare_out_dir(keep_sources, force)
        inputs = write_sources(work, seed)
        return vandrel_package.build_package(
            out_dir, target=target, update_name="Reference package", resources_version="reference",
            timestamp=TIMESTAMP, force=force, **inputs)
    finally:
        if not keep_sources:
            shutil.rmtree(work, ignore_errors=True)
