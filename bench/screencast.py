#!/usr/bin/env python3
"""Writes a synthetic screencast GIF: a 640 x 360 desktop as the first frame,
then small frames that each cover only what changed (a mouse pointer moving,
text being typed, a menu opening and closing), every unchanged pixel of their
rectangle transparent, every frame under disposal 1 ("keep"), as a screen
recorder writes it. Each frame names a transparent index of its own, one that
nothing on the screen shows at that point: so a kept pixel is never taken for
a later frame's transparent one, and every decoder's alpha agrees.

Deterministic: a fixed-seed xorshift drives everything, so the same bytes come
out on every run and every Python version.

    screencast.py OUTPUT [--frames N]
"""

import argparse
import struct

WIDTH, HEIGHT = 640, 360
NOTHING_SHOWN = 255  # palette entry no drawing uses: the screen before the first frame


class Random:
    """xorshift32: the sequence is fixed here, not by the Python release."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n


def palette():
    """A 6x6x6 colour cube, then a grey ramp; entry 255 stays unused."""
    colours = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    colours += [(8 + 6 * i, 8 + 6 * i, 8 + 6 * i) for i in range(39)]
    colours.append((255, 0, 255))
    assert len(colours) == 256
    return colours


def cube(r, g, b):
    return 36 * r + 6 * g + b


def grey(i):
    return 216 + i


# ---------------------------------------------------------------------------
# LZW, as GIF encoders write it (width grows when the next code no longer fits;
# a clear code when the table reaches 4095 entries).


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, code, width):
        self.acc |= code << self.count
        self.count += width
        while self.count >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8

    def finish(self):
        if self.count:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def lzw(pixels, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    width = min_code_size + 1
    next_code = clear + 2
    table = {}
    bits = BitWriter()
    bits.put(clear, width)
    current = pixels[0]
    for pixel in pixels[1:]:
        key = current << 8 | pixel
        code = table.get(key)
        if code is not None:
            current = code
            continue
        bits.put(current, width)
        if next_code >= 1 << width and width < 12:
            width += 1
        if next_code >= 4095:
            bits.put(clear, width)
            table.clear()
            next_code = clear + 2
            width = min_code_size + 1
        else:
            table[key] = next_code
            next_code += 1
        current = pixel
    bits.put(current, width)
    if next_code >= 1 << width and width < 12:
        width += 1
    bits.put(end, width)
    return bits.finish()


def sub_blocks(data):
    out = bytearray()
    for at in range(0, len(data), 255):
        chunk = data[at : at + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def graphic_control(delay, transparent):
    # Disposal 1 (keep), transparency on, the frame's own transparent index.
    packed = 1 << 2 | 1
    return b"\x21\xf9\x04" + struct.pack("<BHB", packed, delay, transparent) + b"\x00"


def image_block(left, top, width, height, pixels):
    descriptor = b"\x2c" + struct.pack("<HHHHB", left, top, width, height, 0)
    return descriptor + b"\x08" + sub_blocks(lzw(pixels, 8))


# ---------------------------------------------------------------------------
# The desktop


class Screen:
    def __init__(self):
        self.content = bytearray(WIDTH * HEIGHT)  # what the applications drew
        # Content with the pointer on top; at first an index nothing draws, so the
        # first frame holds every pixel.
        self.shown = bytearray([NOTHING_SHOWN]) * (WIDTH * HEIGHT)
        self.count = [0] * 256  # pixels shown of each index
        self.count[NOTHING_SHOWN] = WIDTH * HEIGHT
        self.pointer = (300, 200)

    def fill(self, left, top, width, height, index):
        row = bytes([index]) * width
        for y in range(top, top + height):
            at = y * WIDTH + left
            self.content[at : at + width] = row


POINTER = [
    "X...........",
    "XX..........",
    "XOX.........",
    "XOOX........",
    "XOOOX.......",
    "XOOOOX......",
    "XOOOOOX.....",
    "XOOOOOOX....",
    "XOOOOOOOX...",
    "XOOOOOOOOX..",
    "XOOOOOOOOOX.",
    "XOOOOOOXXXXX",
    "XOOOXOOX....",
    "XOOX.XOOX...",
    "XOX..XOOX...",
    "XX....XOOX..",
    "X.....XOOX..",
    ".......XX...",
]
POINTER_W, POINTER_H = len(POINTER[0]), len(POINTER)


def pointer_pixel(screen, x, y):
    """The pointer's pixel at (x, y), or None where the content shows."""
    px, py = screen.pointer
    u, v = x - px, y - py
    if 0 <= u < POINTER_W and 0 <= v < POINTER_H:
        mark = POINTER[v][u]
        if mark == "X":
            return cube(0, 0, 0)
        if mark == "O":
            return cube(5, 5, 5)
    return None


def draw_desktop(screen, rng):
    # Wallpaper: horizontal bands of two greys with a dither-like checker.
    for y in range(HEIGHT):
        band = grey(10 + (y * 12) // HEIGHT)
        other = grey(11 + (y * 12) // HEIGHT)
        at = y * WIDTH
        for x in range(WIDTH):
            screen.content[at + x] = other if (x + y) % 7 == 0 else band
    # A task bar and two windows with title bars and lines of "text".
    screen.fill(0, HEIGHT - 24, WIDTH, 24, grey(6))
    for i in range(6):
        screen.fill(8 + i * 44, HEIGHT - 20, 36, 16, cube(1, 2, 4) if i == 0 else grey(14))
    for left, top, width, height, title in ((24, 20, 360, 250, cube(0, 2, 4)),
                                            (300, 60, 310, 220, cube(1, 3, 1))):
        screen.fill(left, top, width, height, cube(5, 5, 5))
        screen.fill(left, top, width, 18, title)
        for line in range(top + 28, top + height - 14, 14):
            x = left + 8
            while x < left + width - 40:
                word = 4 + rng.below(40)
                draw_glyph_run(screen, x, line, word, rng)
                x += word + 6


def draw_glyph_run(screen, left, top, length, rng):
    """A 'word': random dark strokes, 9 pixels high."""
    ink = cube(0, 0, 1)
    for y in range(top + 1, top + 10):
        at = y * WIDTH
        for x in range(left, left + length):
            if rng.below(3) == 0:
                screen.content[at + x] = ink


def frame_of(screen, number, left, top, width, height):
    """Pixels of a rectangle that differ from what is on screen, the rest
    transparent, and the transparent index: one of those the screen does not
    show, taken in turn by frame number. Updates what is shown."""
    changed = []
    for y in range(top, top + height):
        at = y * WIDTH
        for x in range(left, left + width):
            pointer = pointer_pixel(screen, x, y)
            value = screen.content[at + x] if pointer is None else pointer
            if value == screen.shown[at + x]:
                changed.append(None)
            else:
                changed.append(value)
                screen.count[screen.shown[at + x]] -= 1
                screen.count[value] += 1
                screen.shown[at + x] = value
    unseen = [index for index in range(256) if screen.count[index] == 0]
    transparent = unseen[number % len(unseen)]
    pixels = bytes(transparent if value is None else value for value in changed)
    return pixels, transparent


def frame_block(delay, left, top, width, height, pixels, transparent):
    return graphic_control(delay, transparent) + image_block(left, top, width, height, pixels)


def union(a, b):
    left, top = min(a[0], b[0]), min(a[1], b[1])
    right, bottom = max(a[0] + a[2], b[0] + b[2]), max(a[1] + a[3], b[1] + b[3])
    return left, top, right - left, bottom - top


def clip(rect):
    left, top, width, height = rect
    left, top = max(0, left), max(0, top)
    width = min(width, WIDTH - left)
    height = min(height, HEIGHT - top)
    return left, top, width, height


def screencast(frames, seed):
    rng = Random(seed)
    screen = Screen()
    draw_desktop(screen, rng)
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", WIDTH, HEIGHT, 0xF7, 0, 0)  # global table of 256
    for colour in palette():
        out += bytes(colour)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever

    # First frame: the whole screen, pointer included.
    out += frame_block(10, 0, 0, WIDTH, HEIGHT, *frame_of(screen, 0, 0, 0, WIDTH, HEIGHT))

    caret = [32, 48]  # typing position inside the first window
    menu = None  # rectangle of an open menu, with what it covered
    velocity = [3, 1]
    for index in range(1, frames):
        if index % 2:
            # The pointer drifts; the frame covers where it was and where it is.
            old = (*screen.pointer, POINTER_W, POINTER_H)
            x = screen.pointer[0] + velocity[0]
            y = screen.pointer[1] + velocity[1]
            if not 0 <= x < WIDTH - POINTER_W:
                velocity[0] = -velocity[0]
                x = screen.pointer[0] + velocity[0]
            if not 0 <= y < HEIGHT - POINTER_H - 24:
                velocity[1] = -velocity[1]
                y = screen.pointer[1] + velocity[1]
            if rng.below(8) == 0:
                velocity = [rng.below(9) - 4, rng.below(7) - 3]
            screen.pointer = (x, y)
            rect = union(old, (x, y, POINTER_W, POINTER_H))
        elif index % 60 == 30 and menu is None:
            # A menu drops down from the first window's title bar.
            left, top = 40 + rng.below(200), 38
            saved = bytes(screen.content)
            screen.fill(left, top, 120, 96, grey(30))
            for row in range(top + 6, top + 90, 15):
                draw_glyph_run(screen, left + 8, row, 60 + rng.below(40), rng)
            menu = ((left, top, 120, 96), saved)
            rect = menu[0]
        elif index % 60 == 50 and menu is not None:
            rect, saved = menu
            left, top, width, height = rect
            for y in range(top, top + height):
                at = y * WIDTH + left
                screen.content[at : at + width] = saved[at : at + width]
            menu = None
        else:
            # A word typed at the caret; lines wrap inside the window.
            length = 6 + rng.below(30)
            if caret[0] + length > 290:
                caret = [32, caret[1] + 14]
                if caret[1] > 250:
                    caret[1] = 48
                screen.fill(28, caret[1], 268, 12, cube(5, 5, 5))
                rect = (28, caret[1], 268, 12)
            else:
                screen.fill(caret[0], caret[1], length, 12, cube(5, 5, 5))
                draw_glyph_run(screen, caret[0], caret[1], length, rng)
                rect = (caret[0], caret[1], length, 12)
                caret[0] += length + 5
        rect = clip(rect)
        out += frame_block(4, *rect, *frame_of(screen, index, *rect))
    out += b"\x3b"
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--seed", type=int, default=0x5C4EE7)
    args = parser.parse_args()
    data = screencast(args.frames, args.seed)
    with open(args.output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
