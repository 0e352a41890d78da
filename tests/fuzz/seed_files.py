"""Writes a fuzz target's starting inputs, one file each, into the folder named on the
command line (shared by the seed writers beside it)."""
import os
import sys


def write_seeds(seeds):
    """`seeds` maps each file name to its bytes."""
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out_dir, name), "wb") as out:
            out.write(data)
    return 0
