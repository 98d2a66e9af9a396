"""What the file says besides pixels: timing, loop, comments, profile and
damage, against caldric info --json and Pillow's reading of the same files."""

import os

import pytest
from PIL import Image as PillowImage

import caldric
from conftest import PICTURES, SAMPLE, info, tiny_gif


def pillow_facts(path):
    """Pillow's loop, comment and every frame's duration."""
    with PillowImage.open(path) as image:
        loop, comment = image.info.get("loop"), image.info.get("comment")
        durations = []
        for frame in range(image.n_frames):
            image.seek(frame)
            durations.append(image.info.get("duration"))
    return loop, comment, durations


# Pillow's comment holds those before the first image, joined with newlines;
# comments lists every one in the file, each whole.
@pytest.mark.parametrize("name, leading", [("timed.gif", 2), ("animation.gif", 1)])
def test_timing_loop_and_comments_are_pillows(gifs, name, leading):
    loop, comment, durations = pillow_facts(gifs / name)
    with caldric.open(gifs / name) as image:
        assert image.durations == durations
        assert image.loop == loop
        assert "\n".join(image.comments[:leading]).encode() == comment


def test_the_sample_is_read_as_pillow_reads_it():
    loop, comment, durations = pillow_facts(SAMPLE)
    with caldric.open(SAMPLE) as image:
        assert (image.loop, image.durations) == (loop, durations)
        assert image.comments == [comment.decode()]
        assert image.icc_profile is None
        assert image.damage == []


def test_every_fact_of_the_timed_fixture(gifs):
    with caldric.open(gifs / "timed.gif") as image:
        assert image.durations == [0, 10, 70, 500, 655350]
        assert image.loop == 3
        assert image.comments == ["first comment", "second"]
        assert image.icc_profile == bytes(i % 256 for i in range(700))
        assert image.damage == []
        third = image.frame_info(index=2)
        assert {k: third[k] for k in ("delay_ms", "disposal", "transparent_index",
                                      "local_table_size", "damage")} == {
            "delay_ms": 70, "disposal": 1, "transparent_index": 3, "local_table_size": None,
            "damage": None}
        assert (third["left"], third["top"], third["width"], third["height"]) == (0, 0, 4, 2)
        for index in (5, -6):
            with pytest.raises(IndexError):
                image.frame_info(index=index)


@pytest.mark.parametrize("name", PICTURES + ["timed.gif"])
def test_frames_and_damage_are_what_caldric_info_reports(gifs, name):
    expected = info(gifs / name)  # which decodes every frame first
    with caldric.open(gifs / name) as image:
        for index in range(len(image)):
            image.read(index=index)
        frames = [image.frame_info(index=i) for i in range(len(image))]
        assert [{k: v for k, v in f.items() if not k.startswith("damage")} for f in frames] == \
            expected["frames"]
        assert len(image.icc_profile or b"") == expected["icc_profile_bytes"]
        # caldric info numbers images as the file does; Python counts from 0
        assert [{"image": None if d["index"] is None else d["index"] + image.first_frame,
                 "kind": d["kind"], "offset": d["offset"]}
                for d in image.damage] == expected["damage"]
        assert sum(image.durations) == expected["duration_ms"]
        assert image.loop == expected["loop"]


# The fixture is cut inside a comment after its second image.
def test_the_damaged_fixture_ends_without_its_trailer(gifs):
    path = gifs / "damaged.gif"
    with caldric.open(path) as image:
        assert image.damage == [{"index": None, "kind": "no_trailer",
                                 "offset": path.stat().st_size}]
        assert image.frame_info(index=-1)["damage"] is None


@pytest.mark.parametrize("comment, xmp", [
    (b"ab\x00cd", b"<x>\x00\x00abc</x>"),
    (b"caf\xa8 \xff\x00", b"<x>\xa8</x>"),
])
def test_comments_and_metadata_keep_every_byte(tmp_path, comment, xmp):
    path = tmp_path / "text.gif"
    path.write_bytes(tiny_gif(comment=comment, xmp=xmp))
    with caldric.open(path) as image:
        assert [os.fsencode(c) for c in image.comments] == [comment]
        assert os.fsencode(image.metadata["comment"]) == comment
        assert os.fsencode(image.metadata["xmp"]) == xmp
    with PillowImage.open(path) as pillow:
        assert pillow.info["comment"] == comment
