"""Damage through the Python module: a damaged file reads as far as it goes
with one caldric.DamageWarning per image, and strict=True refuses it with
caldric.DamagedError, an OSError, on open, imread and render alike."""

import warnings

import numpy
import pytest

import caldric
from conftest import CORRUPT_CODES, tiny_gif


@pytest.fixture
def damaged(gifs, tmp_path):
    """Damaged files by the damage they show: one cut before its trailer, one
    with a corrupt code."""
    corrupt = tmp_path / "corrupt.gif"
    corrupt.write_bytes(tiny_gif(codes=CORRUPT_CODES, width=2))
    return {"no trailer": gifs / "damaged.gif", "corrupt code": corrupt}


def damage_warnings(caught):
    return [w for w in caught if issubclass(w.category, caldric.DamageWarning)]


def test_a_damaged_file_warns_once_per_image_and_a_sound_one_never(damaged, gifs):
    assert issubclass(caldric.DamageWarning, UserWarning)
    for what, path in damaged.items():
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with caldric.open(path) as image:
                for frame in range(image.first_frame, image.last_frame + 1):
                    image.read(frame)
                list(image)
                image[:]
            [told] = damage_warnings(caught)
            assert str(path) in str(told.message) and "damaged" in str(told.message), what
            caldric.imread(path.read_bytes())
            assert len(damage_warnings(caught)) == 2, what  # another image, told again
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        caldric.imread(gifs / "animation.gif")


@pytest.mark.parametrize("call", ["open", "open bytes", "imread", "render", "render image"])
def test_strict_refuses_a_damaged_file_with_an_os_error(damaged, tmp_path, call):
    assert issubclass(caldric.DamagedError, OSError)
    out = tmp_path / "out"
    out.mkdir()
    for what, path in damaged.items():
        with pytest.raises(caldric.DamagedError) as refused:
            if call == "open":
                caldric.open(path, strict=True)
            elif call == "open bytes":
                caldric.open(path.read_bytes(), strict=True)
            elif call == "imread":
                caldric.imread(path, strict=True)
            elif call == "render":
                caldric.render(path, out / "f.####.png", strict=True)
            else:
                with pytest.warns(caldric.DamageWarning), caldric.open(path) as image:
                    caldric.render(image, out / "f.####.png", strict=True)
        assert "damaged: " in str(refused.value), what
        assert not list(out.iterdir()), what


def test_render_writes_a_damaged_file_as_far_as_it_goes_and_warns(damaged, tmp_path):
    path = damaged["no trailer"]
    with pytest.warns(caldric.DamageWarning, match="ends without its trailer"):
        written = caldric.render(path, tmp_path / "f.####.png")
    with pytest.warns(caldric.DamageWarning):
        assert written == len(caldric.open(path))


def test_damage_entries_and_warning_say_the_same(damaged):
    with pytest.warns(caldric.DamageWarning) as caught, caldric.open(damaged["corrupt code"]) as image:
        numpy.asarray(image)
        assert image.damage == [{"index": 0, "kind": "corrupt_code", "offset": 32}]
    assert str(caught[0].message).endswith("damaged: image 1 has a corrupt code at byte 32")
