#!/usr/bin/python3
"""Writes the starting inputs of the archive reader's fuzz target.

Usage: make_archive_seeds.py OUT_DIR
A first byte 0x01 means "payload, sealed by the target"; 0x00 means "a whole archive".
The whole archives are sealed here with argon2-cffi and cryptography, under the target's
passphrase and the cheapest costs.
"""
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from seed_files import write_seeds

PASSPHRASE = b"fuzz passphrase"
DATABASE = b"SQLite format 3\x00" + bytes(range(32))


def manifest(**changes):
    fields = {
        "format": "1", "app": '"orvekchat"', "schema_version": "4", "created_unix_ms": "1700000000000",
        "conversations": "2", "messages": "5", "documents": "1", "chunks": "3",
        "includes_original_files": "false", "includes_model_weights": "false",
    }
    fields.update(changes)
    return ("{" + ",".join(f'"{key}":{value}' for key, value in fields.items()) + "}").encode()


def payload(manifest_bytes, database=DATABASE, declared=None):
    length = len(database) if declared is None else declared
    return struct.pack("<I", len(manifest_bytes)) + manifest_bytes + struct.pack("<Q", length) + database


def archive(body, version=1, m_cost=8, t_cost=1, p_cost=1):
    salt, nonce = bytes(range(16)), bytes(range(0xA0, 0xAC))
    header = b"ORVEKBAK1" + struct.pack("<HIII", version, m_cost, t_cost, p_cost) + salt + nonce
    key = hash_secret_raw(PASSPHRASE, salt, time_cost=t_cost, memory_cost=m_cost, parallelism=p_cost,
                          hash_len=32, type=Type.ID, version=0x13)
    sealed = AESGCM(key).encrypt(nonce, body, header)
    return header + struct.pack("<Q", len(sealed)) + sealed


SEEDS = {
    "payload-good": b"\x01" + payload(manifest()),
    "payload-extra-key": b"\x01" + payload(manifest(extra='{"nested":[1,2.5,"\\u0627"]}')),
    "payload-format-2": b"\x01" + payload(manifest(format="2")),
    "payload-negative-count": b"\x01" + payload(manifest(chunks="-1")),
    "payload-database-length-lies": b"\x01" + payload(manifest(), declared=len(DATABASE) + 1),
    "payload-empty-database": b"\x01" + payload(manifest(), database=b""),
    "archive-good": b"\x00" + archive(payload(manifest())),
    "archive-two-lanes": b"\x00" + archive(payload(manifest()), m_cost=16, p_cost=2),
    "archive-version-2": b"\x00" + archive(payload(manifest()), version=2),
}


if __name__ == "__main__":
    sys.exit(write_seeds(SEEDS))
