#!/usr/bin/python3
"""Decodes a backup archive with libraries independent of the program's own code.

Usage: decode_archive.py ARCHIVE PASSPHRASE OUT_DATABASE
Prints the manifest JSON on standard output and writes the database copy to OUT_DATABASE.
"""
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main() -> int:
    archive_path, passphrase, out_path = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(archive_path, "rb").read()
    if data[:9] != b"ORVEKBAK1":
        print("bad magic", file=sys.stderr)
        return 1
    version, m_cost, t_cost, p_cost = struct.unpack_from("<HIII", data, 9)
    salt = data[23:39]
    nonce = data[39:51]
    (sealed_length,) = struct.unpack_from("<Q", data, 51)
    if version != 1 or sealed_length != len(data) - 59:
        print("bad header", file=sys.stderr)
        return 1
    key = hash_secret_raw(passphrase.encode("utf-8"), salt, time_cost=t_cost, memory_cost=m_cost,
                          parallelism=p_cost, hash_len=32, type=Type.ID, version=0x13)
    payload = AESGCM(key).decrypt(nonce, data[59:], data[:51])
    (manifest_length,) = struct.unpack_from("<I", payload, 0)
    manifest = payload[4:4 + manifest_length]
    (database_length,) = struct.unpack_from("<Q", payload, 4 + manifest_length)
    database = payload[12 + manifest_length:]
    if len(database) != database_length:
        print("bad database length", file=sys.stderr)
        return 1
    open(out_path, "wb").write(database)
    sys.stdout.write(manifest.decode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
