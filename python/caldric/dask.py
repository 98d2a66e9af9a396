"""Many files rendered on a Dask cluster, one task per file.

    from distributed import Client
    import caldric.dask

    with Client("tcp://scheduler:8786"):
        reports = caldric.dask.render_many(paths, "out/{stem}/f.####.exr")

Each task calls caldric.render() on a worker, so the files are the ones
`caldric render` writes, each written under a temporary name and renamed into
place when complete. A file that fails is reported and the others go on. When
a worker dies, Dask gives its files to another worker, which writes them again
from the start; outputs the dead worker had finished are whole, and the one it
was writing never appears under its own name.

From a shell:

    python3 -m caldric.dask --local 4 in/*.gif -o 'out/{stem}/f.####.png'
    python3 -m caldric.dask --scheduler tcp://host:8786 in/*.gif -o 'out/{stem}/f.####.exr'
"""

import argparse
import dataclasses
import math
import os
import sys
import warnings
from typing import List, Optional, Tuple

import distributed
import distributed.comm

import caldric
from caldric import _caldric


@dataclasses.dataclass(frozen=True)
class FileReport:
    """What became of one input: frames written, or why it failed, and the
    damage the file showed."""

    path: str  # as given
    output: str  # the frame-file pattern, absolute, placeholders filled in
    frames: Optional[int] = None  # frames written; None when it failed
    error: Optional[str] = None  # the message, naming the file
    threads: Optional[int] = None  # the threads the task rendered with
    # The file's damage as caldric info tells it, one line each ("image 7
    # ends early at byte 48124"); empty for a sound file.
    damage: Tuple[str, ...] = ()

    @property
    def rendered(self) -> bool:
        """Its frames were written, damaged or not."""
        return self.error is None

    @property
    def ok(self) -> bool:
        """Written from a sound file: neither failed nor damaged."""
        return self.error is None and not self.damage

    @property
    def status(self) -> str:
        """"ok", "damaged" (written as far as the file goes) or "failed"."""
        return "failed" if self.error is not None else "damaged" if self.damage else "ok"


def output_pattern(pattern: str, path) -> str:
    """The pattern for one input: {stem} is its name without the extension,
    {name} its whole name and {parent} the name of the folder holding it,
    filled in literally, as caldric.render() fills them in. The frame number
    (a run of # or %0Nd) is left for render to fill in."""
    return _caldric._fill_input_names(pattern, os.path.abspath(os.fsdecode(path)))


def _cpus() -> int:
    """The CPUs this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _worker_threads() -> int:
    try:
        return distributed.get_worker().state.nthreads
    except ValueError:  # not on a worker
        return _cpus()


def render_file(path: str, pattern: str, frames=None, lut=None, threads=None,
                full_float=False, compositing="standard", max_pixels=None) -> FileReport:
    """The task of one file: caldric.render() through pattern (which may
    hold {stem}, {name} and {parent}), as a report. The outputs' folders are
    made once the file has opened, so a file that fails makes none.

    A worker renders one file at a time (render takes a lock); its rows are
    filled by as many threads as the worker has, unless threads says."""
    output = output_pattern(pattern, path)
    threads = threads or _worker_threads()
    try:
        with warnings.catch_warnings():
            # Told in the report instead, where the caller sees it.
            warnings.simplefilter("ignore", caldric.DamageWarning)
            count, damage = caldric._render(path, pattern, frames, lut, threads, full_float,
                                            False, True, compositing, max_pixels, False)
        return FileReport(path, output, frames=count, threads=threads, damage=tuple(damage))
    except (OSError, ValueError, MemoryError) as failure:
        return FileReport(path, output, error=str(failure), threads=threads)


class Batch:
    """Files submitted to a cluster: their futures, and reports once done."""

    def __init__(self, paths: List[str], outputs: List[str], futures: list):
        self.paths = paths
        self.outputs = outputs
        self.futures = futures

    def reports(self) -> List[FileReport]:
        """Waits for every file; one report per file, in the order submitted."""
        return [self._report(i) for i in range(len(self.futures))]

    def _report(self, i: int) -> FileReport:
        try:
            report = self.futures[i].result()
        except Exception as failure:  # the task itself failed: a worker died too often
            return FileReport(self.paths[i], self.outputs[i],
                              error=f"{self.paths[i]}: {type(failure).__name__}: {failure}")
        # The worker was given the absolute path; the report names the path
        # as it was given here.
        given, absolute = self.paths[i], os.path.abspath(self.paths[i])
        error = report.error
        if error is not None and given != absolute and error.startswith(absolute + ": "):
            error = given + error[len(absolute):]
        return dataclasses.replace(report, path=given, error=error)


def submit_many(paths, pattern, client=None, frames=None, lut=None, *, threads=None,
                full_float=False, compositing="standard", max_pixels=None) -> Batch:
    """Submits one task per file and returns at once; see render_many."""
    paths = [os.fsdecode(p) for p in paths]
    # Workers need not share this process's folder: they get absolute paths.
    pattern = os.path.abspath(os.fsdecode(pattern))
    absolute = [os.path.abspath(p) for p in paths]
    outputs = [output_pattern(pattern, p) for p in absolute]
    if frames is not None and not isinstance(frames, str):
        frames = [int(f) for f in frames]  # a generator would not reach the workers
    # Every frame of every file, before anything is submitted: no file twice,
    # no name written from two files.
    _caldric._check_outputs(absolute, pattern, frames, lut, max_pixels)
    client = client or distributed.get_client()
    futures = client.map(render_file, absolute, [pattern] * len(absolute),
                         frames=frames, lut=lut, threads=threads, full_float=full_float,
                         compositing=compositing, max_pixels=max_pixels, pure=False)
    return Batch(paths, outputs, futures)


def render_many(paths, pattern, client=None, frames=None, lut=None, *, threads=None,
                full_float=False, compositing="standard", max_pixels=None) -> List[FileReport]:
    """Renders every file of paths on a Dask cluster, one task per file.

    pattern names the frame files as in caldric.render(), and may hold {stem},
    {name} and {parent} (see output_pattern), e.g. "out/{stem}/f.####.exr";
    its folders are made as needed. client: a distributed.Client (default:
    the current one). frames, lut, threads, full_float, compositing,
    max_pixels: as caldric.render() (max_pixels None: each worker's
    CALDRIC_MAX_PIXELS, else the default).

    Returns one FileReport per file, in order: its status is "ok",
    "damaged" (written as far as the file goes; damage lists what the file
    shows, as caldric info does) or "failed". A file that cannot be read or
    written is reported and fails nothing else; a file whose worker dies is
    rendered again by another, and reported as failed only when Dask gives up
    on it. Raises ValueError, before submitting anything, when a file is
    given twice (under any name), two files would write the same file for
    any of their frames, or a file would write over another file of paths."""
    return submit_many(paths, pattern, client, frames, lut, threads=threads,
                       full_float=full_float, compositing=compositing,
                       max_pixels=max_pixels).reports()


def _seconds(text: str) -> float:
    """--timeout: a finite number of seconds, 0 or more."""
    try:
        seconds = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not math.isfinite(seconds) or seconds < 0:
        raise argparse.ArgumentTypeError(f"needs a finite number of seconds, 0 or more: {text!r}")
    return seconds


def _scheduler(text: str) -> str:
    """--scheduler: an address Dask can connect to, checked before any
    connection is tried so that a typing error is a usage error."""
    try:
        _host, port = distributed.comm.get_address_host_port(text)
    except ValueError as failure:
        raise argparse.ArgumentTypeError(f"{text!r}: {failure}") from None
    if not 0 < port < 65536:
        raise argparse.ArgumentTypeError(f"{text!r}: port {port} is not from 1 to 65535")
    return text


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m caldric.dask",
        description="Renders many files on a Dask cluster, as `caldric render` would one by one.")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS", type=_scheduler,
                       help="the cluster's scheduler")
    where.add_argument("--local", metavar="N", type=int,
                       help="start a cluster of N worker processes on this machine")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("-o", "--output", required=True, metavar="PATTERN",
                        help="frame files: # runs or %%0Nd for the frame number, "
                             "{stem}, {name} and {parent} for the input; .png or .exr")
    parser.add_argument("--frames", metavar="SPEC", help="e.g. 1-10,20 (default: every frame)")
    parser.add_argument("--lut", choices=["srgb", "linear"])
    parser.add_argument("--threads", type=int, metavar="N",
                        help="threads filling rows in each task (default: the worker's threads)")
    parser.add_argument("--float", dest="full_float", action="store_true",
                        help="32-bit float EXR instead of half")
    parser.add_argument("--compositing", metavar="MODEL",
                        help="the reader hint: for GIF, standard (default) or indexed")
    parser.add_argument("--max-pixels", type=int, metavar="N",
                        help="refuse a picture of more pixels than this; 0: no limit "
                             "(default: each worker's CALDRIC_MAX_PIXELS, else 178956970)")
    parser.add_argument("--timeout", type=_seconds, default=10, metavar="SECONDS",
                        help="how long to try to reach the scheduler (default: 10)")
    said = parser.add_mutually_exclusive_group()
    said.add_argument("-q", "--quiet", action="store_true",
                      help="no progress bar; the summary and errors are still shown")
    said.add_argument("-v", "--verbose", action="store_true",
                      help="a line for each file as it is finished")
    arguments = parser.parse_args(argv)
    if arguments.local is not None and arguments.local < 1:
        parser.error("--local needs at least one worker")
    return arguments


def _client(arguments):
    if arguments.scheduler:
        return distributed.Client(arguments.scheduler, timeout=arguments.timeout)
    workers = arguments.local
    # The workers share the CPUs this process may run on (taskset, a cpuset).
    cluster = distributed.LocalCluster(
        n_workers=workers, threads_per_worker=max(1, _cpus() // workers),
        processes=True, host="127.0.0.1")
    return distributed.Client(cluster)


def _say_each_file(batch: Batch) -> None:
    """One line per file as it is finished, in the order they finish."""
    index = {future.key: i for i, future in enumerate(batch.futures)}
    for future in distributed.as_completed(batch.futures):
        report = batch._report(index[future.key])
        if report.rendered:
            damaged = "; damaged: " + "; ".join(report.damage) if report.damage else ""
            print(f"caldric: {report.path}: {report.frames} frames to {report.output}, "
                  f"on {report.threads} threads{damaged}", flush=True)
        else:
            print(f"caldric: {report.path}: failed", flush=True)


def _check_usage(arguments) -> None:
    """Raises ValueError for a pattern or frame list that cannot be used,
    before any cluster is reached; a file that cannot be read fails later, as
    a file of the batch."""
    try:
        _caldric._check_outputs([os.path.abspath(f) for f in arguments.files],
                                os.path.abspath(arguments.output), arguments.frames,
                                arguments.lut, arguments.max_pixels)
    except OSError:
        pass


def main(argv=None) -> int:
    arguments = _arguments(argv)
    try:
        _check_usage(arguments)
    except ValueError as failure:
        print(f"caldric: {failure}", file=sys.stderr)
        return 2
    try:
        client = _client(arguments)
    except (OSError, TimeoutError) as failure:
        # One line, not the connection's traceback.
        print(f"caldric: {arguments.scheduler or 'local cluster'}: cannot reach the scheduler: "
              f"{failure}", file=sys.stderr)
        return 1
    with client:
        try:
            batch = submit_many(arguments.files, arguments.output, client, arguments.frames,
                                arguments.lut, threads=arguments.threads,
                                full_float=arguments.full_float,
                                compositing=arguments.compositing or "standard",
                                max_pixels=arguments.max_pixels)
        except ValueError as failure:
            print(f"caldric: {failure}", file=sys.stderr)
            return 2
        if arguments.verbose:
            _say_each_file(batch)
        elif sys.stdout.isatty() and not arguments.quiet:
            distributed.progress(batch.futures)
            print()
        reports = batch.reports()
    failed = [r for r in reports if not r.rendered]
    damaged = [r for r in reports if r.rendered and r.damage]
    for report in damaged:
        print(f"caldric: warning: {report.path}: damaged: {'; '.join(report.damage)}",
              file=sys.stderr)
    for report in failed:
        print(f"caldric: {report.error}", file=sys.stderr)
    frames = sum(r.frames or 0 for r in reports if r.rendered)
    summary = f"{len(reports) - len(failed)} of {len(reports)} files rendered, {frames} frames"
    print(summary + (f", {len(damaged)} of them damaged" if damaged else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    # Run as `python3 -m caldric.dask`: the tasks must name caldric.dask's
    # functions, which workers import, not those of this __main__ copy.
    from caldric.dask import main as _main

    sys.exit(_main())
