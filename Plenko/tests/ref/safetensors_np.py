"""A safetensors reader for the NumPy references: the 8-byte little-endian header length, the JSON
header and the arrays' bytes, each array in the type it is stored in (bfloat16 widened to float32,
U32 kept as unsigned integers)."""
import json
import struct

import numpy as np


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + n])
    base = 8 + n
    arrays = {}
    for name, e in header.items():
        if name == "__metadata__":
            continue
        begin, end = e["data_offsets"]
        raw = data[base + begin : base + end]
        kind = e["dtype"]
        if kind == "F32":
            a = np.frombuffer(raw, "<f4")
        elif kind == "F16":
            a = np.frombuffer(raw, "<f2")
        elif kind == "BF16":
            a = (np.frombuffer(raw, "<u2").astype(np.uint32) << 16).view(np.float32)
        elif kind == "U32":
            a = np.frombuffer(raw, "<u4")
        else:
            raise ValueError("unsupported type " + kind)
        arrays[name] = a.reshape(e["shape"])
    return arrays
