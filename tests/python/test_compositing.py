"""The compositing models through the Python module: "standard", the
default, gives the frames Pillow gives where Pillow follows the GIF89a rules,
in any order, and on animations as ImageMagick and gifsicle optimise them;
"indexed" gives the reader's own model; a value no reader takes is a
ValueError."""

import pickle

import numpy
import pytest
from PIL import Image as PillowImage

import caldric

# Pillow 9 differs from the GIF89a rules (and from giflib, ImageMagick
# -coalesce and the browsers) on the others: it paints the background colour
# under disposal 2 without transparency, keeps the first image under
# restore-to-previous and under disposals 4-7, and draws images running past
# the screen's edges otherwise. The plug-in's tests hold every fixture to
# giflib's compositor.
AGREED = ["disposal_0_opaque", "disposal_0_transparent", "disposal_1_opaque",
          "disposal_1_transparent", "disposal_2_transparent", "disposal_3_transparent",
          "local_table_kept", "interlaced_tall"]


def pillow_frames(path):
    with PillowImage.open(path) as image:
        frames = []
        for index in range(image.n_frames):
            image.seek(index)
            frames.append(numpy.asarray(image.convert("RGBA")))
        return frames


def as_rgba(frame):
    if frame.shape[2] == 4:
        return frame
    return numpy.dstack([frame, numpy.full(frame.shape[:2], 255, numpy.uint8)])


def assert_same(ours, theirs, what):
    """Alpha everywhere, colours where Pillow's pixel is opaque."""
    assert ours.shape == theirs.shape, what
    assert (ours[..., 3] == theirs[..., 3]).all(), what
    opaque = theirs[..., 3] == 255
    assert (ours[..., :3][opaque] == theirs[..., :3][opaque]).all(), what


@pytest.mark.parametrize("name", AGREED)
def test_standard_gives_pillows_frames_in_any_order(gifs, name):
    path = gifs / f"compositing_{name}.gif"
    expected = pillow_frames(path)
    count = len(expected)
    orders = [list(range(1, count + 1)), list(range(count, 0, -1)),
              [count, 1, (count + 1) // 2, count]]
    for order in orders:
        with caldric.open(path, compositing="standard") as image:
            assert image.last_frame == count
            for frame in order:
                assert_same(as_rgba(image.read(index=frame - 1, dtype=numpy.uint8)),
                            expected[frame - 1],
                            f"{name}, frame {frame} of {order}")


def test_standard_is_the_default_and_indexed_is_told_of_it(gifs):
    path = gifs / "compositing_local_table_kept.gif"
    with caldric.open(path, compositing="indexed") as indexed, \
            caldric.open(path, compositing=None) as reader_default:
        assert indexed.metadata["suggest/compositing"] == "standard"
        # No hint at all is the reader's own model.
        for frame in range(1, indexed.last_frame + 1):
            assert (reader_default.read(index=frame - 1) == indexed.read(index=frame - 1)).all()
    with caldric.open(path) as default, caldric.open(path, compositing="standard") as standard:
        assert "suggest/compositing" not in default.metadata
        for frame in range(1, default.last_frame + 1):
            assert (default.read(index=frame - 1) == standard.read(index=frame - 1)).all()
        assert (caldric.imread(path) == numpy.stack(list(standard))).all()
        assert not (caldric.imread(path, compositing="indexed") == caldric.imread(path)).all()
        expected = standard.read(index=1, dtype=numpy.uint8)
        # Every source takes it, and a pickled image keeps it.
        again = pickle.loads(pickle.dumps(standard))
        with open(path, "rb") as file, caldric.open(file, compositing="standard") as by_file:
            for image in (again, by_file, caldric.open(path.read_bytes(), compositing="standard")):
                assert (image.read(index=1, dtype=numpy.uint8) == expected).all()
                image.close()


def test_render_takes_compositing(gifs, tmp_path):
    path = gifs / "compositing_restore_first.gif"
    written = caldric.render(path, tmp_path / "f.#.png", frames=[2], compositing="standard")
    assert written == 1
    with caldric.open(path, compositing="standard") as image:
        expected = image.read(index=1, dtype=numpy.uint8)
    from conftest import pixels
    assert (pixels(tmp_path / "f.2.png") == expected).all()


@pytest.mark.parametrize("call", ["open", "render"])
def test_a_value_no_reader_takes_is_a_value_error(gifs, tmp_path, call):
    path = gifs / "compositing_local_table_kept.gif"
    with pytest.raises(ValueError, match='the hint "compositing" takes indexed, standard'):
        if call == "open":
            caldric.open(path, compositing="browser")
        else:
            caldric.render(path, tmp_path / "f.#.png", compositing="browser")


def scene(count=6, width=96, height=64):
    """An animation as a person makes one: a still sky of many blues, green
    hills turning greener, a yellow sun crossing the sky; each frame's
    colours differ, so each has a table of its own."""
    y, x = numpy.mgrid[0:height, 0:width]
    frames = []
    for k in range(count):
        frame = numpy.zeros((height, width, 3), numpy.uint8)
        frame[..., 2] = 120 + (y * 2) % 130
        frame[..., 1] = 60 + x % 40
        hills = y > height * 0.6 + 6 * numpy.sin(x / 9)
        frame[hills] = [30, 150 + k * 12, 40]
        sun = (x - 12 - k * 13) ** 2 + (y - 16) ** 2 < 64
        frame[sun] = [250, 220, 30]
        frames.append(frame)
    return frames


def optimised_animations(folder):
    """The scene as ImageMagick's OptimizeTransparency and gifsicle -O3 write
    it, with the tools installed (scripts/deps), by name."""
    import shutil
    import subprocess
    from conftest import SUBPROCESS_TIMEOUT
    made = {}
    pngs = []
    for k, frame in enumerate(scene()):
        pngs.append(folder / f"scene{k}.png")
        PillowImage.fromarray(frame).save(pngs[-1])
    convert = shutil.which("convert-im6.q16") or shutil.which("convert")
    if convert:
        made["imagemagick"] = folder / "imagemagick.gif"
        subprocess.run([convert, "-delay", "10", *map(str, pngs), "-layers", "OptimizeTransparency",
                        str(made["imagemagick"])], check=True, timeout=SUBPROCESS_TIMEOUT)
    gifsicle = shutil.which("gifsicle")
    if gifsicle:
        # Pillow writes each frame whole with a table of its own; gifsicle
        # then keeps only what changes, transparent elsewhere.
        whole = folder / "whole.gif"
        images = [PillowImage.fromarray(f).quantize(255) for f in scene()]
        images[0].save(whole, save_all=True, append_images=images[1:], duration=100,
                       optimize=False)
        made["gifsicle"] = folder / "gifsicle.gif"
        subprocess.run([gifsicle, "-O3", "--no-extensions", str(whole), "-o",
                        str(made["gifsicle"])], check=True, timeout=SUBPROCESS_TIMEOUT)
    return made


def test_a_newcomers_imread_of_optimised_animations_is_pillows_picture(tmp_path):
    made = optimised_animations(tmp_path)
    assert made, "neither ImageMagick nor gifsicle is installed (scripts/deps)"
    for tool, path in made.items():
        expected = pillow_frames(path)
        frames = caldric.imread(path)  # no option
        assert len(frames) == len(expected), tool
        for k, (ours, theirs) in enumerate(zip(frames, expected)):
            assert_same(as_rgba(ours), theirs, f"{tool}, frame {k}")
        # The reader's own model differs here, which is why it is not the default.
        indexed = caldric.imread(path, compositing="indexed")
        assert any((as_rgba(a) != b).any() for a, b in zip(indexed, expected)), tool
