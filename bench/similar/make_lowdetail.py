#!/usr/bin/env python3
"""Builds a set of distinct low-detail pictures for the similar-photo search.

  make_lowdetail.py OUT_DIR [SCALE]

Pictures a look-alike test meets on any disk and that differ only in their fine detail: 1440x900
screenshots of two-colour gradients in dark green, cyan, blue and purple, each with its own line
of text; gradients without text in other colours or directions; flat application screenshots
(light and dark) holding other text in one layout; phone and desktop screens of one chat layout
(status bar, flat bars, a line of text) over gradients of other colours, at four sizes; and pages
of text photographed on a table, all framed alike. None of these may be grouped. Beside them a few true near-copies of the same
kinds (a screenshot saved again as a JPEG and at half its size, a photographed page saved again
at a lower quality) that must still be grouped. SCALE (1 by default) multiplies the count of
each kind. truth.tsv lists path, group and variant as make_set.py does: a distinct picture is
a group of its own."""
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SCREEN = (1440, 900)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
WORDS = ("the of and to in is you that it he was for on are as with his they at be this have from or "
         "one had by word but not what all were we when your can said there use an each which she do "
         "how their if will up other about out many then them these so some her would make like him "
         "into time has look two more write go see number no way could people my than first water been "
         "call who oil its now find long down day did get come made may part invoice meeting notes "
         "budget report draft final summary quarterly agenda backup server install update settings "
         "folder project photo music window display network printer account password").split()

FAMILIES = {  # (dark end, light end) ranges of the gradients the screenshots were taken over
    "green": ((10, 50, 25), (40, 120, 70)),
    "cyan": ((0, 90, 110), (60, 200, 220)),
    "blue": ((10, 25, 90), (60, 110, 210)),
    "purple": ((45, 15, 70), (140, 70, 170)),
}


def font(size, mono=False):
    return ImageFont.truetype(MONO if mono else FONT, size)


def sentence(rng, lo=4, hi=10):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randrange(lo, hi))).capitalize()


def jitter(rng, colour, amount=12):
    return tuple(max(0, min(255, c + rng.randrange(-amount, amount + 1))) for c in colour)


def linear_gradient(size, c0, c1, angle):
    """A two-colour gradient along a direction (0: left to right, 1: top down, 2: diagonal)."""
    w, h = size
    small = Image.new("RGB", (64, 40))
    for y in range(40):
        for x in range(64):
            t = (x / 63, y / 39, (x / 63 + y / 39) / 2)[angle]
            small.putpixel((x, y), tuple(int(a + (b - a) * t) for a, b in zip(c0, c1)))
    return small.resize((w, h), Image.BILINEAR)


def gradient_screenshot(rng, family, with_text=True):
    dark, light = FAMILIES[family]
    img = linear_gradient(SCREEN, jitter(rng, dark), jitter(rng, light), rng.randrange(3))
    if with_text:
        d = ImageDraw.Draw(img)
        size = rng.randrange(26, 46)
        x, y = rng.randrange(60, 500), rng.randrange(80, 760)
        d.text((x, y), sentence(rng), font=font(size), fill=(235, 240, 240))
    return img


def chat_screenshot(size, hue, n):
    """A phone's (taller than wide) or a desktop's screen of a chat: a gradient from one hue to
    another 40 degrees on under a status bar (the time, signal bars, a battery), a flat bar
    holding "Chat n" and a flat field to type in at the foot."""
    import colorsys
    w, h = size
    u = w / 360 if h > w else h / 720
    dp = lambda v: int(round(v * u))
    top = tuple(int(c * 255) for c in colorsys.hsv_to_rgb((hue % 360) / 360, 160 / 255, 120 / 255))
    bottom = tuple(int(c * 255) for c in colorsys.hsv_to_rgb(((hue + 40) % 360) / 360, 110 / 255, 225 / 255))
    img = linear_gradient(size, top, bottom, 1)
    d = ImageDraw.Draw(img, "RGBA")
    bar = dp(24)
    d.rectangle((0, 0, w, bar), fill=(0, 0, 0, 70))
    d.text((dp(14), dp(5)), f"9:{10 + n * 7 % 50}", font=font(dp(13)), fill=(255, 255, 255))
    for i in range(4):  # signal
        d.rectangle((w - dp(70) + i * dp(5), bar - dp(7) - i * dp(3), w - dp(67) + i * dp(5), bar - dp(4)),
                    fill=(255, 255, 255))
    d.rounded_rectangle((w - dp(38), dp(7), w - dp(16), dp(18)), dp(2), outline=(255, 255, 255))
    d.rectangle((w - dp(36), dp(9), w - dp(22), dp(16)), fill=(255, 255, 255))
    d.rectangle((0, bar, w, bar + dp(56)), fill=tuple(int(c / 1.4) for c in top))
    d.text((dp(20), bar + dp(16)), f"Chat {n}", font=font(dp(20)), fill=(255, 255, 255))
    d.rounded_rectangle((dp(12), h - dp(64), w - dp(12), h - dp(20)), dp(22), fill=(248, 248, 250))
    d.text((dp(30), h - dp(52)), "Message", font=font(dp(15)), fill=(140, 140, 150))
    return img


def app_screenshot(rng, dark):
    """A text editor's window: a title bar, a sidebar of file names, lines of text."""
    w, h = SCREEN
    back, side, ink, bar = (((250, 250, 250), (236, 238, 241), (40, 40, 40), (222, 224, 228)),
                            ((32, 33, 36), (42, 44, 48), (210, 210, 210), (24, 25, 27)))[dark]
    img = Image.new("RGB", SCREEN, back)
    d = ImageDraw.Draw(img)
    d.rectangle((0, 0, w, 44), fill=bar)
    d.rectangle((0, 44, 260, h), fill=side)
    d.text((20, 12), sentence(rng, 2, 4), font=font(18), fill=ink)
    for i in range(rng.randrange(8, 16)):
        d.text((24, 64 + i * 30), sentence(rng, 1, 3).lower() + ".txt", font=font(15), fill=ink)
    f = font(17, mono=True)
    y = 70
    while y < h - 40:
        if rng.random() < 0.85:
            d.text((290 + 28 * rng.randrange(0, 3), y), sentence(rng, 3, 14), font=f, fill=ink)
        y += 26
    return img


def photographed_page(rng):
    """A printed page of text on a table, photographed from above: shading, a slight turn, noise."""
    w, h = 2016, 1512
    table = linear_gradient((w, h), (70, 55, 45), (110, 90, 70), 2)
    page = Image.new("RGB", (1000, 1300), (244, 242, 236))
    d = ImageDraw.Draw(page)
    d.text((90, 90), sentence(rng, 2, 5).upper(), font=font(40), fill=(25, 25, 25))
    f = font(24)
    y = 190
    while y < 1200:
        if rng.random() < 0.12:
            y += 30  # a paragraph break
            continue
        d.text((90, y), sentence(rng, 6, 11), font=f, fill=(30, 30, 30))
        y += 36
    page = page.rotate(rng.uniform(-2.5, 2.5), resample=Image.BICUBIC, expand=True, fillcolor=(0, 0, 0))
    mask = page.convert("L").point(lambda v: 255 if v > 0 else 0)
    x0, y0 = (w - page.width) // 2 + rng.randrange(-30, 31), (h - page.height) // 2 + rng.randrange(-30, 31)
    table.paste(page, (x0, y0), mask)
    # Light falling from one side, and the camera's noise.
    side = rng.randrange(2)
    light = linear_gradient((w, h), (255, 255, 255) if side else (195, 195, 195),
                            (195, 195, 195) if side else (255, 255, 255), 0)
    img = ImageChops.multiply(table, light)
    grain = Image.effect_noise((w // 2, h // 2), 18).resize((w, h), Image.BILINEAR).convert("RGB")
    return Image.blend(img, grain, 0.05).filter(ImageFilter.GaussianBlur(0.7))


def main():
    out_dir = sys.argv[1]
    scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(900)
    rows = []
    n = 0

    def save(picture, kind, group=None, variant="distinct", name=None, **kw):
        nonlocal n
        n += 1
        group = group or f"{kind}{n:03d}"
        path = os.path.join(out_dir, name or f"{kind}-{n:03d}.png")
        picture.save(path, **kw)
        rows.append((path, group, variant))
        return path

    families = list(FAMILIES)
    for i in range(24 * scale):
        save(gradient_screenshot(rng, families[i % 4]), "screen")
    # Gradients with no text: every family in each direction once, so no two share both.
    for family in families:
        dark, light = FAMILIES[family]
        for angle in range(3 if scale > 1 else 2):
            save(linear_gradient(SCREEN, dark, light, angle), "gradient")
    for i in range(16 * scale):
        save(app_screenshot(rng, i % 2), "app")
    for i in range(12 * scale):
        save(photographed_page(rng), "page", name=f"page-{n + 1:03d}.jpg", quality=88)
    # Screens of one chat layout over gradients of other colours, five of each size; each size
    # in colours of its own, since one screen at another size in the same colours is a copy.
    for size, first, step in (((1080, 2400), 200, 18), ((720, 1600), 0, 14), ((1920, 1080), 200, 18),
                              ((1440, 900), 0, 14)):
        for k in range(5 * scale):
            save(chat_screenshot(size, first + k * step, k + 1), "chat", name=f"Screenshot_{n + 1:03d}.png")

    # True near-copies, each an original and its copies in one group.
    for i in range(3 * scale):
        img = gradient_screenshot(rng, families[i % 4]) if i % 2 == 0 else app_screenshot(rng, i % 4 == 1)
        group = f"copy{i:03d}"
        save(img, "copy", group, "original", name=f"{group}-original.png")
        save(img, "copy", group, "jpeg", name=f"{group}-q85.jpg", quality=85)
        save(img.resize((img.width // 2, img.height // 2), Image.LANCZOS), "copy", group, "half",
             name=f"{group}-half.png")
    img = chat_screenshot((1080, 2400), 326, 8)
    save(img, "copy", "chatcopy", "original", name="chatcopy-original.png")
    save(img, "copy", "chatcopy", "jpeg", name="chatcopy-q85.jpg", quality=85)
    save(img.resize((img.width // 2, img.height // 2), Image.LANCZOS), "copy", "chatcopy", "half",
         name="chatcopy-half.png")
    for i in range(2 * scale):
        img = photographed_page(rng)
        group = f"pagecopy{i:03d}"
        save(img, "copy", group, "original", name=f"{group}-original.jpg", quality=92)
        save(img, "copy", group, "jpeg", name=f"{group}-q70.jpg", quality=70)

    with open(os.path.join(out_dir, "truth.tsv"), "w") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")
    distinct = sum(1 for r in rows if r[2] == "distinct")
    print(f"{len(rows)} pictures: {distinct} distinct and {len(rows) - distinct} in near-copy groups")


if __name__ == "__main__":
    main()
