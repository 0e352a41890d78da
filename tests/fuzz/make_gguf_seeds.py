#!/usr/bin/python3
"""Writes the starting inputs of the vocabulary reader's fuzz target: the metadata of small
GGUF files, well formed and broken in the ways the reader must refuse.

Usage: make_gguf_seeds.py OUT_DIR
"""
import struct
import sys

from seed_files import write_seeds

UINT8, INT32, BOOL, STRING, ARRAY, UINT64 = 0, 5, 7, 8, 9, 10


def string(text):
    data = text.encode()
    return struct.pack("<Q", len(data)) + data


def pair(key, kind, value):
    return string(key) + struct.pack("<I", kind) + value


def string_array(texts):
    return struct.pack("<IQ", STRING, len(texts)) + b"".join(string(t) for t in texts)


def int32_array(numbers):
    return struct.pack("<IQ", INT32, len(numbers)) + b"".join(struct.pack("<i", n) for n in numbers)


def header(pairs, version=3):
    return b"GGUF" + struct.pack("<IQQ", version, 0, pairs)


TOKENS = ["<unk>", "<s>", "</s>", "hello", "<|im_end|>", "<tool_call>", "<0x0A>"]
TYPES = [2, 3, 3, 1, 3, 4, 6]
VOCABULARY = pair("tokenizer.ggml.tokens", ARRAY, string_array(TOKENS)) + pair(
    "tokenizer.ggml.token_type", ARRAY, int32_array(TYPES))
OTHERS = (pair("general.architecture", STRING, string("llama")) + pair("general.alignment", UINT64,
                                                                        struct.pack("<Q", 32)) +
          pair("tokenizer.ggml.add_bos_token", BOOL, b"\x01") + pair("a.byte", UINT8, b"\x07") +
          pair("tokenizer.ggml.merges", ARRAY, string_array(["a b", "ab c"])))
GOOD = header(7) + OTHERS + VOCABULARY
TEMPLATE = pair("tokenizer.chat_template", STRING,
                string("{{ '[|Human|] ' + messages[0]['content'] + ' <tool_call>' }}"))

SEEDS = {
    "good": GOOD,
    "version-2-tables-reversed": header(2, 2) + pair("tokenizer.ggml.token_type", ARRAY, int32_array(TYPES)) +
    pair("tokenizer.ggml.tokens", ARRAY, string_array(TOKENS)),
    "cut-short": GOOD[:len(GOOD) - 5],
    "lengths-differ": header(2) + pair("tokenizer.ggml.tokens", ARRAY, string_array(TOKENS)) +
    pair("tokenizer.ggml.token_type", ARRAY, int32_array(TYPES[:3])),
    "nested-array": header(3) + pair("a.nested", ARRAY, struct.pack("<IQ", ARRAY, 0)) + VOCABULARY,
    "huge-string": header(3) + string("a.name") + struct.pack("<IQ", STRING, 2**63) + VOCABULARY,
    "huge-array": header(3) + string("a.list") + struct.pack("<IIQ", ARRAY, UINT64, 2**62) + VOCABULARY,
    "version-1": header(2, 1) + VOCABULARY,
    "chat-template": header(8) + OTHERS + TEMPLATE + VOCABULARY,
    "template-not-a-string": header(3) + pair("tokenizer.chat_template", UINT8, b"\x01") + VOCABULARY,
}


if __name__ == "__main__":
    sys.exit(write_seeds(SEEDS))
