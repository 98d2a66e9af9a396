"""Python threads: reads of different files run at once with the GIL
released, and one object shared by threads takes turns instead of crashing."""

import multiprocessing
import os
import signal
import threading
import time

import numpy
import pytest
from PIL import Image as PillowImage

import caldric


def every_frame(path):
    with caldric.open(path) as image:
        return [image.read(index=frame - 1, threads=2) for frame in range(1, image.last_frame + 1)]


def run_in_threads(*targets):
    results = [None] * len(targets)
    failures = []

    def run(i, target):
        try:
            results[i] = target()
        except BaseException as failure:  # reported by the main thread
            failures.append(failure)

    threads = [threading.Thread(target=run, args=(i, t), daemon=True)
               for i, t in enumerate(targets)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
        assert not thread.is_alive(), "a thread is still running after two minutes"
    assert not failures, failures
    return results


def assert_same_frames(got, want):
    assert len(got) == len(want)
    for a, b in zip(got, want):
        numpy.testing.assert_array_equal(a, b)


def test_two_files_read_at_once_give_what_they_give_one_after_the_other(gifs):
    first, second = gifs / "large_animation.gif", gifs / "long_animation.gif"
    alone = [every_frame(first), every_frame(second)]
    together = run_in_threads(lambda: every_frame(first), lambda: every_frame(second))
    assert_same_frames(together[0], alone[0])
    assert_same_frames(together[1], alone[1])


def test_threads_sharing_one_image_take_turns(gifs):
    # Every image of this file covers the screen, so what a frame shows does
    # not depend on the frame read before it, whichever thread read that.
    path = gifs / "long_animation.gif"
    expected = every_frame(path)
    with caldric.open(path) as image:
        frames = list(range(1, 21))

        def reader(order):
            return [(frame, image.read(index=frame - 1)) for frame in order for _ in range(3)]

        runs = run_in_threads(lambda: reader(frames), lambda: reader(frames[::-1]),
                              lambda: list(enumerate(image, start=1)))
    for run in runs:
        for frame, pixels in run:
            numpy.testing.assert_array_equal(pixels, expected[frame - 1])


def test_closing_while_other_threads_read_stops_them_cleanly(gifs):
    path = gifs / "long_animation.gif"
    image = caldric.open(path)
    started = threading.Barrier(3, timeout=60)

    def reader():
        started.wait()
        try:
            while True:
                image.read(index=(image.index + 1) % len(image))
        except ValueError as failure:
            return str(failure)

    def closer():
        started.wait()
        image.read(index=4)
        image.close()

    messages = run_in_threads(reader, reader, closer)
    assert messages[:2] == [f"{path}: the image is closed"] * 2


_inherited = {}  # what a forked child finds as its parent left it, not pickled


def read_in_child(frames):
    return [_inherited["image"].read(index=frame - 1, threads=4) for frame in frames]


def read_with_other_threads_and_close_in_child():
    image = _inherited["image"]
    pixels = image.read(index=1, threads=2)
    image.close()
    return pixels


def render_in_child(path, pattern):
    return caldric.render(path, pattern, threads=4)


def test_a_forked_child_reads_and_renders_with_threads_of_its_own(gifs, tmp_path):
    # The parent's row pool and writers have run threads the child does not have.
    path = gifs / "long_animation.gif"
    frames = list(range(1, 11))
    for extension in ["png", "exr"]:
        caldric.render(path, tmp_path / f"parent.####.{extension}", frames="1-3",
                       threads=4)
    with caldric.open(path) as image:
        _inherited["image"] = image
        expected = read_in_child(frames)
        context = multiprocessing.get_context("fork")
        with context.Pool(1) as pool:
            got = pool.apply_async(read_in_child, (frames,)).get(timeout=60)
            written = [pool.apply_async(render_in_child, (path, tmp_path / f"child.####.{e}"))
                       .get(timeout=60) for e in ["png", "exr"]]
    assert_same_frames(got, expected)
    assert written == [image.last_frame] * 2


def test_a_forked_child_changes_thread_count_and_closes_what_its_parent_read(gifs):
    # Both let go of the parent's row pool, whose threads the child does not have.
    path = gifs / "long_animation.gif"
    with caldric.open(path) as image:
        image.read(index=0, threads=4)
        _inherited["image"] = image
        context = multiprocessing.get_context("fork")
        with context.Pool(1) as pool:
            got = pool.apply_async(read_with_other_threads_and_close_in_child).get(timeout=60)
        numpy.testing.assert_array_equal(got, image.read(index=1))


def fork_child(work):
    """Forks a child that runs work() and exits 0 when it returns True."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            code = 0 if work() else 1
        finally:
            os._exit(code)
    return pid


def poll(pid, deadline):
    """(True, exit code) once the child is over; (True, None) once it runs past
    the deadline, when it is killed; (False, None) while it runs."""
    done, status = os.waitpid(pid, os.WNOHANG)
    if done == pid:
        return True, os.waitstatus_to_exitcode(status)
    if time.monotonic() < deadline:
        return False, None
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return True, None


def reap(pid, deadline):
    """The child's exit code, or None for a child that hung: it fails the test
    instead of hanging it."""
    while True:
        over, code = poll(pid, deadline)
        if over:
            return code
        time.sleep(0.001)


@pytest.fixture(scope="module")
def slow_gif(tmp_path_factory):
    """Two frames of 3000 x 2000: a read long enough that a fork lands inside it."""
    path = tmp_path_factory.mktemp("slow") / "slow.gif"
    y, x = numpy.mgrid[0:2000, 0:3000]
    frames = [PillowImage.fromarray(((x ^ y) % 251 + k).astype(numpy.uint8), "L")
              for k in (1, 3)]
    frames[0].save(path, save_all=True, append_images=frames[1:])
    return path


def test_a_child_forked_while_another_thread_reads_the_image_reads_it(slow_gif, gifs):
    # The reading thread holds the image's lock across its read; the child has
    # no such thread to let it go.
    with caldric.open(slow_gif) as image:
        expected = [image.read(index=index) for index in (0, 1)]
        stop = threading.Event()

        def keep_reading():
            while not stop.is_set():
                image.read(index=image.index ^ 1, threads=2)

        def read_in_forked_child():
            frames_match = all(numpy.array_equal(image.read(index=index, threads=threads),
                                                 expected[index])
                               for index, threads in [(0, 4), (1, 1), (0, 1)])
            with caldric.open(gifs / "still.gif") as other:  # the registry's lock is free too
                return frames_match and other.read().size > 0

        reader = threading.Thread(target=keep_reading, daemon=True)
        reader.start()
        try:
            codes = []
            for _ in range(8):
                time.sleep(0.002)  # into the middle of a read, or the next
                codes.append(reap(fork_child(read_in_forked_child), time.monotonic() + 60))
        finally:
            stop.set()
            reader.join(timeout=60)
    assert codes == [0] * 8, "None: a child hung; 1: it read other pixels"


def test_thousands_of_forked_children_read_with_threads_of_their_own(gifs):
    # A child's new workers must take only the child's own runs: one that took
    # the parent's last run for a new one would wait forever, once in hundreds.
    children, at_once = 3000, 12
    with caldric.open(gifs / "long_animation.gif") as image:
        expected = image.read(index=2, threads=4)
        image.read(index=1, threads=4)  # the pool's runs count up in the parent

        def read_in_child():
            return numpy.array_equal(image.read(index=2, threads=4), expected)

        running, codes, started = {}, [], 0  # running: pid -> its deadline
        while started < children or running:
            if started < children and len(running) < at_once:
                running[fork_child(read_in_child)] = time.monotonic() + 30
                started += 1
                continue
            for pid, deadline in list(running.items()):
                over, code = poll(pid, deadline)
                if over:
                    codes.append(code)
                    del running[pid]
            time.sleep(0.0005)
    hung, wrong = codes.count(None), sum(1 for c in codes if c not in (0, None))
    assert (hung, wrong) == (0, 0), f"of {children} children {hung} hung, {wrong} read other pixels"
