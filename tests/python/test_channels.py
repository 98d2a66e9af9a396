"""What a frame is made of, whichever call gives it: the channels mode= asks
for (Pillow's convert() as the oracle), positions counted from 0 everywhere
(the file's frame numbers only where named so, their old spellings warning),
and float32 as linear light in 0-1 wherever the dtype is asked for."""

import pickle

import numpy
import pytest
from PIL import Image as PillowImage
from PIL import ImageSequence

import caldric
from conftest import SAMPLE

# Files whose every frame Pillow composes as the reader does: opaque ones
# (still, interlaced) and ones with alpha (the sample, the large animation).
ORACLE_FILES = ["sample.gif", "still.gif", "interlaced.gif", "large_animation.gif"]
# The model each is read in: large_animation's first image leaves part of the
# screen uncovered, which Pillow 9 paints with the background colour as the
# reader's own model does, where the standard model (the default) leaves it
# clear.
MODEL = {"large_animation.gif": "indexed"}


def path_of(gifs, name):
    return SAMPLE if name == "sample.gif" else gifs / name


def pillow_frames(path, mode):
    with PillowImage.open(path) as gif:
        return numpy.stack([numpy.asarray(f.convert(mode)) for f in ImageSequence.Iterator(gif)])


# Every way to ask for frame i in a mode: each must give the same array.
WAYS = {
    "open(mode)[i]": lambda p, i, mode, c, **kw: caldric.open(p, mode=mode, compositing=c).frames(i, **kw),
    "read(index, mode)": lambda p, i, mode, c, **kw: caldric.open(p, compositing=c).read(index=i, mode=mode, **kw),
    "frames(i, mode)": lambda p, i, mode, c, **kw: caldric.open(p, compositing=c).frames(i, mode=mode, **kw),
    "iter(mode)": lambda p, i, mode, c, **kw: list(caldric.open(p, compositing=c).iter(mode=mode, **kw))[i],
    "iter(open(mode))": lambda p, i, mode, c, **kw: list(caldric.open(p, mode=mode, compositing=c).iter(**kw))[i],
    "imread(mode)": lambda p, i, mode, c, **kw: caldric.imread(p, compositing=c, index=i, mode=mode, **kw),
    "asarray(open(mode))": lambda p, i, mode, c, **kw: numpy.asarray(
        caldric.open(p, mode=mode, compositing=c), dtype=kw.get("dtype"))[i],
}


@pytest.mark.parametrize("name", ORACLE_FILES)
@pytest.mark.parametrize("mode", ["RGB", "RGBA"])
def test_every_way_to_a_frame_gives_pillows_convert(gifs, name, mode):
    path = path_of(gifs, name)
    model = MODEL.get(name, "standard")
    expected = pillow_frames(path, mode)
    for index in [0, len(expected) - 1, -1]:
        for way, read in WAYS.items():
            got = read(path, index, mode, model)
            assert got.dtype == numpy.uint8 and got.flags.c_contiguous, way
            numpy.testing.assert_array_equal(got, expected[index], err_msg=f"{way} [{index}]")
    # image[i] and numpy.asarray hold the mode of open()
    image = caldric.open(path, mode=mode, compositing=model)
    assert image.mode == mode and image.channels == len(mode)
    numpy.testing.assert_array_equal(image[-1], expected[-1])
    numpy.testing.assert_array_equal(numpy.asarray(image), expected)
    numpy.testing.assert_array_equal(list(image), list(expected))


@pytest.mark.parametrize("name", ORACLE_FILES)
def test_modes_are_the_files_own_channels_with_alpha_dropped_or_made_opaque(gifs, name):
    path = path_of(gifs, name)
    # The standard model still declares alpha for an opaque interlaced still;
    # the reader's own gives its three channels.
    model = "indexed" if name == "interlaced.gif" else "standard"
    for dtype, opaque in [("uint8", 255), ("float32", 1.0)]:
        own = caldric.open(path, compositing=model).frames(slice(None), dtype=dtype)
        rgb = caldric.open(path, compositing=model).frames(slice(None), dtype=dtype, mode="RGB")
        rgba = caldric.open(path, compositing=model).frames(slice(None), dtype=dtype, mode="RGBA")
        assert caldric.open(path, mode=None).mode is None
        numpy.testing.assert_array_equal(rgb, own[..., :3])
        numpy.testing.assert_array_equal(rgba[..., :3], own[..., :3])
        if own.shape[-1] == 4:
            numpy.testing.assert_array_equal(rgba, own)
            assert (own[..., 3] != opaque).any()  # the fixture has transparent pixels
        else:
            assert (rgba[..., 3] == opaque).all()


def test_the_mode_holds_for_out_pickling_and_premultiplied(gifs):
    image = caldric.open(SAMPLE, mode="RGB")
    with pytest.raises(ValueError, match=r"\(40, 64, 3\) uint8"):
        image.read(out=numpy.empty((40, 64, 4), numpy.uint8))
    out = numpy.empty((40, 64, 4), numpy.uint8)
    assert image.read(index=2, out=out, mode="RGBA") is out
    numpy.testing.assert_array_equal(out, caldric.open(SAMPLE)[2])
    again = pickle.loads(pickle.dumps(image))
    assert again.mode == "RGB"
    numpy.testing.assert_array_equal(again[2], image[2])
    # Without alpha nothing is multiplied by it.
    numpy.testing.assert_array_equal(image.read(index=2, premultiplied=True), image[2])
    opaque = caldric.open(gifs / "still.gif", mode="RGBA")
    numpy.testing.assert_array_equal(opaque.read(premultiplied=True), opaque.read())


@pytest.mark.parametrize("mode, error", [("rgba", ValueError), ("L", ValueError),
                                         (4, TypeError), (b"RGB", TypeError)])
def test_other_modes_are_refused(mode, error):
    with pytest.raises(error, match="mode must be None"):
        caldric.open(SAMPLE, mode=mode)
    with pytest.raises(error, match="mode must be None"):
        caldric.open(SAMPLE).read(mode=mode)
    with pytest.raises(error, match="mode must be None"):
        caldric.open(SAMPLE).iter(mode=mode)


def test_positions_count_from_zero_everywhere():
    image = caldric.open(SAMPLE)
    n = len(image)
    assert image.index == 0
    for index in [0, 3, n - 1, -1, -n]:
        numpy.testing.assert_array_equal(image.read(index=index), caldric.open(SAMPLE)[index])
        assert image.index == index % n
        assert image.frame_info(index=index) == image.frame_info(index=index % n)
    assert image.frame_info(index=0)["offset"] < image.frame_info(index=1)["offset"]
    for index in [n, -n - 1, 2**70]:
        with pytest.raises(IndexError, match=f"index {index} is outside the {n} frames"):
            image.read(index=index)
        with pytest.raises(IndexError):
            image.frame_info(index=index)
    with pytest.warns(UserWarning, match=f"reading index {n - 1}"):
        numpy.testing.assert_array_equal(image.read(index=n + 5, clamp=True), image[-1])
    assert image.index == n - 1
    for wrong in [True, 1.0, "1"]:
        with pytest.raises(TypeError, match="index must be an int"):
            image.read(index=wrong)
    with pytest.raises(TypeError, match="index or frame, not both"):
        image.read(1, index=0)


def test_the_files_frame_numbers_still_work_with_a_warning():
    image = caldric.open(SAMPLE)
    first = image.first_frame
    with pytest.warns(DeprecationWarning, match=r"read\(index=frame - image.first_frame\)"):
        numpy.testing.assert_array_equal(image.read(first + 3), image[3])
    with pytest.warns(DeprecationWarning, match="image.index counts from 0"):
        assert image.frame == first + 3
    assert image.index == 3
    with pytest.warns(DeprecationWarning, match=r"frame_info\(index="):
        assert image.frame_info(first + 3) == image.frame_info(index=3)
    with pytest.warns(DeprecationWarning), pytest.raises(IndexError):
        image.frame_info(first - 1)


def test_damage_entries_name_their_frame_by_index(gifs):
    with caldric.open(gifs / "damaged.gif") as image:
        image.read(index=-1)
        assert image.damage
        for entry in image.damage:
            assert "frame" not in entry
            assert entry["index"] is None or 0 <= entry["index"] < len(image)
            with pytest.raises(KeyError, match="by 'index', counted from 0"):
                entry["frame"]


@pytest.mark.parametrize("name", ORACLE_FILES)
def test_float_dtypes_are_linear_light_wherever_asked_for(gifs, name):
    path = path_of(gifs, name)
    image = caldric.open(path)
    expected = numpy.stack([image.read(index=i, dtype="float32") for i in range(len(image))])
    assert 0 <= expected.min() and expected.max() <= 1
    asarray = numpy.asarray(image, dtype=numpy.float32)
    assert asarray.dtype == numpy.float32
    numpy.testing.assert_array_equal(asarray, expected)
    numpy.testing.assert_array_equal(numpy.asarray(image, dtype=numpy.float64), expected)
    numpy.testing.assert_array_equal(caldric.imread(path, dtype="float32"), expected)
    # integers stay the file's bytes
    numpy.testing.assert_array_equal(numpy.asarray(image, dtype=numpy.int16),
                                     numpy.asarray(image).astype(numpy.int16))


@pytest.mark.parametrize("dtype", ["uint8", "float32"])
def test_premultiplied_is_taken_wherever_frames_come_out(gifs, dtype):
    # Under the reader's own model transparent pixels keep a colour of their own.
    path = gifs / "animation.gif"
    image = caldric.open(path, compositing="indexed")
    expected = numpy.stack([image.read(index=i, dtype=dtype, premultiplied=True)
                            for i in range(len(image))])
    assert not numpy.array_equal(expected, image.frames(slice(None), dtype=dtype))
    numpy.testing.assert_array_equal(
        image.frames(slice(None), dtype=dtype, premultiplied=True), expected)
    numpy.testing.assert_array_equal(image.frames(-1, dtype=dtype, premultiplied=True),
                                     expected[-1])
    numpy.testing.assert_array_equal(list(image.iter(dtype=dtype, premultiplied=True)),
                                     list(expected))
    numpy.testing.assert_array_equal(caldric.imread(path, dtype=dtype, premultiplied=True,
                                                    compositing="indexed"),
                                     expected)
