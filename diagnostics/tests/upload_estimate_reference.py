#!/usr/bin/env python3
"""Reference sizes for the upload estimate.

Reads a JSON array of [text, depth] pairs and writes a JSON array with, for each pair,
the UTF-8 byte length of the text after json.dumps(..., ensure_ascii=False) has been
applied depth + 1 times.

usage: upload_estimate_reference.py <input.json> <output.json>
"""
import json
import sys


def nested_length(text, depth):
    value = text
    for _ in range(depth + 1):
        value = json.dumps(value, ensure_ascii=False)
    return len(value.encode("utf-8"))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        pairs = json.load(f)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump([nested_length(text, depth) for text, depth in pairs], f)


if __name__ == "__main__":
    main()
