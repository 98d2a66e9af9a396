"""The compositing models through the Python module: "standard" gives the
frames Pillow gives where Pillow follows the GIF89a rules, in any order;
"indexed" stays the default; a value no reader takes is a ValueError."""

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


def test_indexed_is_the_default_and_standard_is_told(gifs):
    path = gifs / "compositing_local_table_kept.gif"
    with caldric.open(path) as default, caldric.open(path, compositing="indexed") as indexed:
        assert default.metadata["suggest/compositing"] == "standard"
        for frame in range(1, default.last_frame + 1):
            assert (default.read(index=frame - 1, dtype=numpy.uint8) ==
                    indexed.read(index=frame - 1, dtype=numpy.uint8)).all()
    with caldric.open(path, compositing="standard") as standard:
        assert "suggest/compositing" not in standard.metadata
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
