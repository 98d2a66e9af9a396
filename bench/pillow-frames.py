#!/usr/bin/python3
"""Every frame of a GIF as an RGBA PNG with Pillow, the way a Python user
writes it: the whole-job benchmark's Pillow peer.

    pillow-frames.py IN.gif OUT_PATTERN     (OUT_PATTERN with %04d)
"""

import sys

from PIL import Image, ImageSequence


def main():
    source, pattern = sys.argv[1], sys.argv[2]
    with Image.open(source) as gif:
        for number, frame in enumerate(ImageSequence.Iterator(gif), start=1):
            frame.convert("RGBA").save(pattern % number)


if __name__ == "__main__":
    main()
