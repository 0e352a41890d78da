#!/usr/bin/python3
"""Writes the starting inputs of the updater's fuzz target.

Usage: make_updater_seeds.py OUT_DIR
Each input is: manifest text NUL Base64(key file) NUL Base64(.minisig text) NUL package.
The key pair is made afresh here (python3-cryptography) and only its public half is kept.
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

KEY_ID = bytes(range(1, 9))
PACKAGE = b"\x7fELF\x02\x01\x01" + bytes(64) + b"package body" * 20


def b64(data):
    return base64.b64encode(data)


def key_file(secret):
    public = secret.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    return b"untrusted comment: minisign public key 0807060504030201\n" + b64(b"Ed" + KEY_ID + public) + b"\n"


def minisig(secret, package, comment, legacy=False):
    algorithm = b"Ed" if legacy else b"ED"
    signed = package if legacy else hashlib.blake2b(package, digest_size=64).digest()
    signature = secret.sign(signed)
    global_signature = secret.sign(signature + comment)
    return (b"untrusted comment: signature from minisign secret key\n" + b64(algorithm + KEY_ID + signature) + b"\n"
            b"trusted comment: " + comment + b"\n" + b64(global_signature) + b"\n")


def manifest(version):
    return json.dumps({
        "version": version, "notes": "ملاحظات", "pub_date": "2025-01-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": "https://updates.example/p", "signature": "c2ln"}},
    }, ensure_ascii=False).encode()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    secret = Ed25519PrivateKey.generate()
    key = b64(key_file(secret))
    seeds = {
        "hashed": (manifest("0.1.2"), key, b64(minisig(secret, PACKAGE, b"timestamp:1\tversion:0.1.2")), PACKAGE),
        "legacy": (manifest("0.1.2"), key, b64(minisig(secret, PACKAGE, b"version:0.1.2", True)), PACKAGE),
        "other_version": (manifest("0.1.3"), key, b64(minisig(secret, PACKAGE, b"version:0.1.2")), PACKAGE),
        "two_versions": (b"0.1.2", key, b64(minisig(secret, PACKAGE, b"version:0.1.2\tversion:0.1.2")), PACKAGE),
        "bare_manifest": (b'{"version":"1.0.0-rc.1","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}}',
                          b"", b"", b""),
    }
    for name, parts in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\0".join(parts))


if __name__ == "__main__":
    main()
