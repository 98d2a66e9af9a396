"""caldric.open(): attributes and frames equal what the caldric program says
and writes for the same file."""

import pathlib

import numpy
import pytest

import caldric
from conftest import PICTURES, SAMPLE, info, rendered


@pytest.mark.parametrize("name", PICTURES + ["no_image.gif", "large_animation.gif"])
def test_attributes_are_those_caldric_info_reports(gifs, name):
    path = gifs / name
    expected = info(path)
    with caldric.open(path) as image:
        assert image.filename == str(path)
        assert image.format == expected["format"]
        assert image.width == (expected["width"] or 0)
        assert image.height == (expected["height"] or 0)
        assert image.channels == (expected["channels"] or 0)
        assert image.first_frame == expected["first_frame"]
        assert image.last_frame == expected["last_frame"]
        assert image.metadata == expected["metadata"]
        assert len(image) == max(0, expected["last_frame"] - expected["first_frame"] + 1)


@pytest.mark.parametrize("name", PICTURES)
@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_every_frame_is_what_caldric_render_writes(gifs, tmp_path, name, direction):
    path = gifs / name
    with caldric.open(path) as image:
        frames = list(range(image.first_frame, image.last_frame + 1))
    if direction == "backward":
        frames.reverse()
    # PNG is straight, EXR premultiplied.
    for extension, dtype, premultiplied in [("png", numpy.uint8, False),
                                            ("exr", numpy.float32, True)]:
        expected = rendered(path, tmp_path / extension, frames, extension)
        with caldric.open(path) as image:  # a fresh reader, as caldric starts with
            for frame, want in zip(frames, expected):
                got = image.read(index=frame - 1, dtype=dtype, premultiplied=premultiplied)
                assert got.dtype == dtype and got.flags.c_contiguous
                assert got.shape == (image.height, image.width, image.channels)
                numpy.testing.assert_array_equal(got, want, err_msg=f"frame {frame}")


@pytest.mark.parametrize("dtype", [None, numpy.uint8, numpy.float32])
def test_iteration_gives_every_frame_in_order_as_read_does(gifs, dtype):
    path = gifs / "animation.gif"
    with caldric.open(path) as image, caldric.open(path) as other:
        frames = list(image) if dtype is None else list(image.iter(dtype=dtype))
        assert len(frames) == image.last_frame
        for frame, pixels in enumerate(frames, start=image.first_frame):
            numpy.testing.assert_array_equal(
                pixels, other.read(index=frame - 1, dtype=dtype or "uint8"))
            assert pixels.dtype == (dtype or numpy.uint8)


# By the file's own numbers, which read(frame) and image.frame still take and
# give for one release, with a DeprecationWarning (see test_channels.py).
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_read_follows_the_current_frame_and_clamps_only_when_asked(gifs):
    with caldric.open(gifs / "animation.gif") as image, caldric.open(gifs / "animation.gif") as ref:
        last = image.last_frame
        numpy.testing.assert_array_equal(image.read(), ref.read(1))  # the first at open
        image.read(3)
        assert image.frame == 3
        numpy.testing.assert_array_equal(image.read(), ref.read(3))
        for frame in [0, -1, last + 1, 2**40, -2**70]:
            with pytest.raises(IndexError, match=f"frame {frame} is outside 1..{last}"):
                image.read(frame)
            assert image.frame == 3
        for frame, nearest in [(last + 50, last), (-4, 1), (2**70, last)]:
            with pytest.warns(UserWarning, match=f"frame {frame} is outside.*reading frame "
                                                 f"{nearest}"):
                numpy.testing.assert_array_equal(image.read(frame, clamp=True), ref.read(nearest))
            assert image.frame == nearest


@pytest.mark.parametrize("dtype", [numpy.float32, numpy.uint8])
def test_read_is_straight_unless_asked_for_premultiplied_colour(gifs, dtype):
    coloured_transparent_pixels = 0
    # The reader's model keeps a transparent pixel's palette colour; the
    # standard one leaves it clear.
    with caldric.open(gifs / "animation.gif", compositing="indexed") as image:
        assert image.channels == 4
        for frame in range(image.first_frame, image.last_frame + 1):
            straight = image.read(index=frame - 1, dtype=dtype)
            assert numpy.array_equal(
                image.read(index=frame - 1, dtype=dtype, premultiplied=False), straight)
            premultiplied = image.read(index=frame - 1, dtype=dtype, premultiplied=True)
            alpha = straight[..., 3:]
            assert set(numpy.unique(alpha).tolist()) <= {0, 255 if dtype == numpy.uint8 else 1}
            coloured_transparent_pixels += straight[..., :3][alpha[..., 0] == 0].any(axis=1).sum()
            numpy.testing.assert_array_equal(premultiplied[..., 3], straight[..., 3])
            numpy.testing.assert_array_equal(premultiplied[..., :3],
                                             numpy.where(alpha == 0, 0, straight[..., :3]))
    assert coloured_transparent_pixels > 0  # what straight colour keeps and premultiplied does not
    with caldric.open(gifs / "still.gif") as opaque:
        assert opaque.channels == 3
        numpy.testing.assert_array_equal(opaque.read(dtype=dtype, premultiplied=True),
                                         opaque.read(dtype=dtype))


def test_arrays_are_new_each_time(gifs):
    with caldric.open(gifs / "animation.gif") as image:
        first = image.read(index=0)
        kept = first.copy()
        first[:] = 0
        second = image.read(index=0)
        assert second is not first and not numpy.shares_memory(first, second)
        numpy.testing.assert_array_equal(second, kept)
        image.read(index=1)
        numpy.testing.assert_array_equal(second, kept)  # not a view of the reader's state


def test_lut_picks_the_table_and_bytes_stay_the_palette(gifs):
    path = gifs / "still.gif"
    with caldric.open(path) as srgb, caldric.open(path, lut="linear") as linear:
        palette = srgb.read()
        assert palette.dtype == numpy.uint8  # the default: the file's bytes
        numpy.testing.assert_array_equal(linear.read(dtype="uint8"), palette)
        numpy.testing.assert_array_equal(linear.read(dtype=numpy.float32),
                                         palette.astype(numpy.float32) / 255)
        assert not numpy.array_equal(srgb.read(dtype="float32"), linear.read(dtype="float32"))


def test_threads_do_not_change_the_result(gifs):
    with caldric.open(gifs / "large_animation.gif") as image:
        for frame in range(1, image.last_frame + 1):
            one = image.read(index=frame - 1, threads=1)
            numpy.testing.assert_array_equal(image.read(index=frame - 1, threads=7), one)


def test_paths_may_be_str_or_path_like():
    for path in [SAMPLE, str(SAMPLE)]:
        with caldric.open(path) as image:
            assert image.filename == str(SAMPLE)
            assert image.read(index=2).shape == (40, 64, 4)


def test_help_says_what_open_does():
    assert "Opens an image file" in caldric.open.__doc__
    assert "(height, width, channels)" in caldric.Image.read.__doc__
    stubs = pathlib.Path(caldric.__file__).with_name("__init__.pyi").read_text()
    assert "def open(source" in stubs and "def imread(source" in stubs
