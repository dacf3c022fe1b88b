#!/usr/bin/env python3
"""A writer of the index through the core library itself, for bench/open/run.sh: opens INDEX with
the library LIB, reads PATHS (one a line, from the file PATH_LIST) into the index again in one
"reindex", then ends: with "kill" as SIGKILL ends it, its log of committed frames left beside the
index; with "quit" normally, the library closing its connections.

    writer.py LIB INDEX PATH_LIST kill|quit
"""
import ctypes
import json
import os
import signal
import sys


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in ("kill", "quit"):
        sys.exit(__doc__)
    lib_path, index, path_list, end = sys.argv[1:]
    lib = ctypes.CDLL(lib_path)
    lib.cv_open.argtypes = [ctypes.c_char_p]
    lib.cv_query.argtypes = [ctypes.c_char_p]
    lib.cv_query.restype = ctypes.c_void_p
    lib.cv_free.argtypes = [ctypes.c_void_p]
    if lib.cv_open(index.encode()) != 0:
        sys.exit(f"writer.py: cv_open failed on {index}")
    with open(path_list, encoding="utf-8") as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    reply = lib.cv_query(json.dumps({"op": "reindex", "paths": paths}).encode())
    text = ctypes.string_at(reply).decode()
    lib.cv_free(reply)
    if not text.startswith('{"ok"'):
        sys.exit(f"writer.py: reindex answered {text[:200]}")
    sys.stdout.flush()
    if end == "kill":
        os.kill(os.getpid(), signal.SIGKILL)


main()
