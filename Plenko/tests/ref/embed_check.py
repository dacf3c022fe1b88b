#!/usr/bin/env python3
"""Generates embedding model folders of several kinds with plenko-mkmodel and checks that
plenko-embed, embedding all texts of a corpus in one call (sorted, batched, padded), agrees with
the NumPy reading (embed_ref.py) of each text alone: cosine >= 0.99999 and max-abs <= 1e-4 per
vector, at the full width and at a shorter one. Folders with the vision tower embed pictures of
several shapes in one batch against the reference's tower on the same pixels, each picture
alone, and pass the golden-vector check of a golden file the reference writes. Folders with the
audio tower embed sound files the check writes (a 1 s tone, 44.1 kHz stereo noise, a clip ending in
a padding frame): the log-mel frames, the soft tokens and the vectors against the reference's.

  embed_check.py MKMODEL EMBED WORKDIR
"""
import os
import shutil
import subprocess
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import embed_ref  # noqa: E402

CORPUS = [
    "hi there",
    "",
    "title: none | text: holiday photos from the beach in summer",
    "a literal <|image|> and <bos> inside, with <|audio|> too",
    "emoji 😀 and 中文 fall back to bytes",
    "screenshot of a terminal with a build error " * 6,
    "an invoice for the new laptop, paid in March",
]

FOLDERS = {
    "f32": [],
    "f16": ["--dtype", "f16", "--seed", "2"],
    "bf16": ["--dtype", "bf16", "--seed", "3"],
    "per-layer-heads": ["--seed", "4", "--text",
                        '{"per_layer_config": {"00": {"head_dim": 4, "num_key_value_heads": 4}, "2": {"head_dim": 12}}}'],
    "wide-full-layer": ["--seed", "5", "--text", '{"per_layer_config": null, "sliding_window": 2}'],
    "prefixed-one-file": ["--seed", "6", "--model-prefix", "--single-file", "--text",
                          '{"layer_types": null, "num_hidden_layers": 7}'],
    "8-bit": ["--seed", "7", "--bits", "8", "--group", "32", "--text", '{"intermediate_size": 64}'],
    # Every width somewhere, bfloat16 scales, and layers too narrow for the group left in bf16.
    "mixed": ["--seed", "8", "--dtype", "bf16", "--group", "32", "--bits", "4", "--bits", "embed_tokens=6",
              "--bits", "layers.1.=3", "--bits", "mlp.down_proj=2", "--bits", "layers.0.self_attn=5",
              "--bits", "embedding_projection=8", "--text", '{"intermediate_size": 64}'],
}


VISION = {
    "vision-f32": ["--seed", "9", "--towers", "text,vision"],
    "vision-bf16-text-8-bit": ["--seed", "10", "--towers", "text,vision", "--vision-dtype", "bf16", "--bits",
                               "language_model.=8", "--group", "32", "--text", '{"intermediate_size": 64}'],
    "vision-clipped": ["--seed", "11", "--towers", "text,vision", "--clipped"],
    # The designed tower that sees colours and edges: its feed-forward blocks carry real values.
    "vision-scenes": ["--designed", "scenes", "--towers", "text,vision"],
}


AUDIO = {
    "audio-f32": ["--seed", "12", "--towers", "text,audio"],
    "audio-bf16-torch-layout": ["--seed", "13", "--dtype", "bf16", "--towers", "text,audio", "--torch-conv-layout"],
    "audio-clipped-output-proj": ["--seed", "14", "--towers", "text,audio", "--clipped", "--output-proj"],
    "audio-right-context": ["--seed", "15", "--towers", "text,audio", "--audio", '{"attention_context_right": 2}'],
    "audio-chunk-12-8-bit": ["--seed", "16", "--towers", "text,audio", "--bits", "audio_tower.=8", "--group", "32",
                             "--audio", '{"attention_chunk_size": 12, "attention_context_left": 13}'],
}


def write_wav(path, rate, channels, samples):
    """Interleaved samples in -1 ... 1 as a 16-bit WAV file."""
    with wave.open(path, "wb") as f:
        f.setnchannels(channels)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes((np.clip(samples, -1, 1) * 32767).round().astype("<i2").tobytes())


def write_ppm(path, w, h, seed):
    """A picture of w x h pixels: gradients with a seeded pattern, as binary PPM."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    img = np.stack([x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), (x * y) % 256], axis=-1)
    img = (img + rng.integers(0, 40, img.shape)) % 256
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(img.astype(np.uint8).tobytes())


def compare(label, ours, ref):
    failures = 0
    for i, (a, b) in enumerate(zip(ours, ref)):
        cos = float(a @ b / (np.linalg.norm(a) * np.linalg.norm(b)))
        err = float(np.abs(a - b).max())
        if not (cos >= 0.99999 and err <= 1e-4 and abs(np.linalg.norm(a) - 1) < 1e-5):
            failures += 1
            print("%s item %d: cosine %.7f, max-abs %.2e" % (label, i, cos, err))
    if len(ours) != len(ref):
        failures += 1
        print("%s: %d vectors for %d items" % (label, len(ours), len(ref)))
    return failures


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def main():
    mkmodel, embed, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = 0
    for name, args in FOLDERS.items():
        folder = os.path.join(work, name)
        run([mkmodel, "embed", "--out", folder, *args])
        for dim in (None, 16):
            extra = ["--dim", str(dim)] if dim else []
            ours = np.array([[float(x) for x in line.split()] for line in run([embed, "--model", folder, *extra, *CORPUS]).splitlines()])
            ref = embed_ref.embed(folder, CORPUS, dim, embed)
            for i, (a, b) in enumerate(zip(ours, ref)):
                cos = float(a @ b / (np.linalg.norm(a) * np.linalg.norm(b)))
                err = float(np.abs(a - b).max())
                ok = cos >= 0.99999 and err <= 1e-4 and abs(np.linalg.norm(a) - 1) < 1e-5
                if not ok:
                    failures += 1
                    print("%s dim %s text %d: cosine %.7f, max-abs %.2e" % (name, dim, i, cos, err))
            if len(ours) != len(CORPUS):
                failures += 1
                print("%s: %d vectors for %d texts" % (name, len(ours), len(CORPUS)))
    # Pictures of 6 x 9, 6 x 6 and 12 x 3 patches (budget 8) and one of 3 x 3 (budget 1).
    pictures = []
    for i, (w, h) in enumerate([(40, 30), (60, 60), (9, 23), (12, 12)]):
        pictures.append(os.path.join(work, "picture%d.ppm" % i))
        write_ppm(pictures[-1], w, h, i)
    for name, args in VISION.items():
        folder = os.path.join(work, name)
        run([mkmodel, "embed", "--out", folder, *args])
        for budget, shown in ((8, pictures[:3]), (1, pictures[3:] + pictures[:1])):
            cmd = [embed, "--model", folder, "--soft-tokens", str(budget)]
            for p in shown:
                cmd += ["--image", p]
            ours = np.array([[float(x) for x in line.split()] for line in run(cmd).splitlines()])
            failures += compare("%s budget %d" % (name, budget), ours,
                                embed_ref.image_vectors(folder, shown, None, embed, budget))
        golden = os.path.join(work, name + ".golden.json")
        subprocess.run([sys.executable, embed_ref.__file__, folder, "--embed", embed, "--golden", golden,
                        "--image", pictures[0], "hi there", CORPUS[2]], check=True)
        report = subprocess.run([embed, "--model", folder, "--golden", golden], capture_output=True, text=True)
        if report.returncode != 0 or not report.stdout.strip().endswith("3/3 passed"):
            failures += 1
            print("%s golden check:\n%s%s" % (name, report.stdout, report.stderr))
    t = np.arange(16000) / 16000
    sounds = [os.path.join(work, n) for n in ("tone.wav", "stereo.wav", "padded.wav")]
    write_wav(sounds[0], 16000, 1, 0.5 * np.sin(2 * np.pi * 440 * t))
    noise = np.random.default_rng(5).uniform(-0.5, 0.5, (30870, 2))
    write_wav(sounds[1], 44100, 2, noise.reshape(-1))
    write_wav(sounds[2], 16000, 1, 0.3 * np.sin(2 * np.pi * 1000 * np.arange(16130) / 16000))
    for name, args in AUDIO.items():
        folder = os.path.join(work, name)
        run([mkmodel, "embed", "--out", folder, *args])
        cmd = [embed, "--model", folder]
        for p in sounds:
            cmd += ["--audio", p]
        done = subprocess.run(cmd, check=True, capture_output=True, text=True)
        ours = np.array([[float(x) for x in line.split()] for line in done.stdout.splitlines()])
        if "tone.wav: 25 soft tokens" not in done.stderr:
            failures += 1
            print("%s: the tone did not give 25 soft tokens:\n%s" % (name, done.stderr))
        problems = []
        failures += compare(name, ours, embed_ref.audio_vectors(folder, sounds, None, embed, problems))
        for p in problems:
            failures += 1
            print("%s %s" % (name, p))
    print("embed reference: %d mismatches" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
