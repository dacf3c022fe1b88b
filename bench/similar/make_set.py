#!/usr/bin/env python3
"""Builds the similar-photo benchmark's picture set.

  make_set.py OUT_DIR [BASES]

BASES (150 by default) generated 1600x1200 pictures, each shapes over a gradient with noise,
plus the sample photos of opencv-doc when that is installed. Of each base: the original (JPEG
quality 92) and its variants, a quality-60 JPEG, a 50% resize, a 3% crop, +10% brightness, a
2-degree rotation, a 90% window moved by 5% (a burst neighbour), and a PNG and a lossless WebP
of the original's decoded pixels. Then 60 distractor pairs: two pictures over the same
background and colours with different shapes, which must not be grouped. truth.tsv lists
path, group and variant of every file (distractors have a group of their own each)."""
import glob
import os
import random
import sys

from PIL import Image, ImageDraw, ImageEnhance, ImageFilter

W, H = 1600, 1200


def gradient(rng, colours):
    (r0, g0, b0), (r1, g1, b1) = colours
    # A small gradient scaled up is smooth and quick to make.
    small = Image.new("RGB", (32, 24))
    horizontal = rng.random() < 0.5
    for y in range(24):
        for x in range(32):
            t = (x / 31) if horizontal else (y / 23)
            small.putpixel((x, y), (int(r0 + (r1 - r0) * t), int(g0 + (g1 - g0) * t), int(b0 + (b1 - b0) * t)))
    return small.resize((W, H), Image.BILINEAR)


def shapes(img, rng, palette, count):
    d = ImageDraw.Draw(img)
    for _ in range(count):
        x0, y0 = rng.randrange(0, W - 200), rng.randrange(0, H - 200)
        x1, y1 = x0 + rng.randrange(80, 700), y0 + rng.randrange(80, 600)
        fill = rng.choice(palette)
        kind = rng.randrange(3)
        if kind == 0:
            d.rectangle((x0, y0, x1, y1), fill=fill)
        elif kind == 1:
            d.ellipse((x0, y0, x1, y1), fill=fill)
        else:
            d.polygon([(x0, y1), ((x0 + x1) // 2, y0), (x1, y1)], fill=fill)
    return img


def noise(img, rng, amount=12):
    layer = Image.effect_noise((W // 4, H // 4), amount).resize((W, H), Image.BILINEAR).convert("RGB")
    return Image.blend(img, layer, 0.08)


def random_colour(rng):
    return (rng.randrange(256), rng.randrange(256), rng.randrange(256))


def base_picture(rng):
    colours = (random_colour(rng), random_colour(rng))
    palette = [random_colour(rng) for _ in range(4)]
    img = shapes(gradient(rng, colours), rng, palette, rng.randrange(4, 12))
    return noise(img, rng).filter(ImageFilter.GaussianBlur(0.6))


def variants(img):
    w, h = img.size
    out = {}
    out["resize50"] = img.resize((w // 2, h // 2), Image.LANCZOS)
    cx, cy = int(w * 0.03), int(h * 0.03)
    out["crop3"] = img.crop((cx // 2, cy // 2, w - (cx - cx // 2), h - (cy - cy // 2)))
    out["bright10"] = ImageEnhance.Brightness(img).enhance(1.10)
    rot = img.rotate(2, resample=Image.BICUBIC, expand=False)
    m = int(min(w, h) * 0.035)  # cut the corners the rotation leaves empty
    out["rotate2"] = rot.crop((m, m, w - m, h - m))
    ww, wh = int(w * 0.9), int(h * 0.9)
    out["burst"] = img.crop((int(w * 0.05), int(h * 0.05), int(w * 0.05) + ww, int(h * 0.05) + wh))
    return out


def main():
    out_dir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(1600)
    rows = []
    bases = []
    for i in range(count):
        bases.append((f"g{i:03d}", base_picture(rng)))
    samples = sorted(glob.glob("/usr/share/doc/opencv-doc/examples/data/*.jpg"))
    for n, path in enumerate(samples):
        try:
            img = Image.open(path).convert("RGB")
        except OSError:
            continue
        if min(img.size) >= 200:
            bases.append((f"s{n:03d}", img))

    for group, img in bases:
        folder = os.path.join(out_dir, group)
        os.makedirs(folder, exist_ok=True)

        def save(name, picture, variant, **kw):
            path = os.path.join(folder, name)
            picture.save(path, **kw)
            rows.append((path, group, variant))

        save("original.jpg", img, "original", quality=92)
        decoded = Image.open(os.path.join(folder, "original.jpg")).convert("RGB")
        save("q60.jpg", img, "q60", quality=60)
        for variant, picture in variants(img).items():
            save(f"{variant}.jpg", picture, variant, quality=90)
        save("pixels.png", decoded, "png")
        save("pixels.webp", decoded, "webp", lossless=True)

    for i in range(60):
        group = f"d{i:03d}"
        folder = os.path.join(out_dir, group)
        os.makedirs(folder, exist_ok=True)
        colours = (random_colour(rng), random_colour(rng))
        palette = [random_colour(rng) for _ in range(4)]
        background = gradient(rng, colours)
        for side in ("a", "b"):
            img = noise(shapes(background.copy(), rng, palette, rng.randrange(4, 12)), rng)
            path = os.path.join(folder, f"{side}.jpg")
            img.save(path, quality=90)
            rows.append((path, f"{group}{side}", "distractor"))

    with open(os.path.join(out_dir, "truth.tsv"), "w") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")
    print(f"{len(rows)} pictures in {len(bases)} groups and 60 distractor pairs")


if __name__ == "__main__":
    main()
