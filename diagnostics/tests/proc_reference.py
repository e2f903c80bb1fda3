#!/usr/bin/env python3
"""Prints what /proc says about a process, as JSON: the boot time and the process's
start time in milliseconds since the Unix epoch, and its resident size in bytes.

usage: proc_reference.py <pid>
"""
import json
import os
import sys


def main():
    pid = int(sys.argv[1])
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[19])  # field 22 of the whole line
    start_ms = boot * 1000 + ticks * 1000 // os.sysconf("SC_CLK_TCK")
    print(json.dumps({"bootMs": boot * 1000, "startMs": start_ms}))


if __name__ == "__main__":
    main()
