#!/usr/bin/env python3
"""Prints the benchmark table from gif_bench's JSON output (and the peak
memory lines of gif_bench_memory and the caldric timings of time-caldric,
one JSON object a line).

    table.py RESULTS.json [MEMORY.jsonl [CALDRIC.jsonl]]

Rates are frame megapixels per second: frames x canvas pixels over the
median wall time of the repetitions, so every pipeline is credited with the
same work.
"""

import json
import sys

INPUTS = ["still-4k", "still-1080i", "pan-800x600", "screencast", "two-colour"]
TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def rates(results):
    """{(path, input): Mpx/s}, from the median repetition."""
    runs = {}
    medians = {}
    for b in results["benchmarks"]:
        if b.get("error_occurred"):
            continue
        path, name = b["run_name"].split("/")[:2]
        seconds = b["real_time"] * TO_SECONDS[b["time_unit"]]
        rate = b["Mpx"] / seconds
        if b["run_type"] == "aggregate":
            if b["aggregate_name"] == "median":
                medians[(path, name)] = rate
        else:
            runs.setdefault((path, name), []).append(rate)
    for key, values in runs.items():
        if key not in medians:
            values.sort()
            medians[key] = values[len(values) // 2]
    return medians


def spreads(results):
    """{run_name: coefficient of variation of the wall time} over repetitions."""
    return {b["run_name"]: b["real_time"] for b in results["benchmarks"]
            if b.get("aggregate_name") == "cv"}


def frames(results):
    out = {}
    for b in results["benchmarks"]:
        if "frames" in b and b.get("aggregate_name", "median") == "median":
            out[b["run_name"].split("/")[1]] = int(b["frames"])
    return out


def megapixels(results, name):
    """Frame megapixels of one whole run over the input."""
    for b in results["benchmarks"]:
        if b["run_name"].split("/")[1] == name and "Mpx" in b:
            return b["Mpx"]
    return None


def number(value, digits=0):
    return "-" if value is None else f"{value:,.{digits}f}"


def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i == 0 else "---:" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)
    r = rates(results)
    counts = frames(results)
    inputs = [i for i in INPUTS if any(name == i for _, name in r)]
    get = lambda path, name: r.get((path, name))

    print("Full pipeline, frame megapixels per second (higher is faster)\n")
    rows = []
    with_wuffs = any(path == "wuffs" for path, _ in r)
    for name in inputs:
        ours, giflib, stb = get("ours", name), get("giflib", name), get("stb", name)
        mt4, wuffs = get("ours_mt4", name), get("wuffs", name)
        row = [name, str(counts.get(name, "-")), number(ours), number(mt4), number(giflib),
               number(stb)]
        if with_wuffs:
            row.append(number(wuffs))
        row += [ratio(ours, giflib), ratio(ours, stb)]
        if with_wuffs:
            row.append(ratio(ours, wuffs))
        row += [ratio(stb, giflib), ratio(mt4, giflib)]
        rows.append(row)
    header = ["input", "frames", "ours", "ours 4 threads", "giflib", "stb_image"]
    if with_wuffs:
        header.append("wuffs")
    header += ["ours / giflib", "ours / stb"]
    if with_wuffs:
        header.append("ours / wuffs")
    header += ["stb / giflib", "ours 4 thr / giflib"]
    print(table(header, rows))

    print("\nDecode only (ours: construction + prepareFrame for every frame; giflib: DGifSlurp)\n")
    rows = []
    for name in inputs:
        ours, giflib = get("ours_decode", name), get("giflib_decode", name)
        rows.append([name, number(ours), number(giflib), ratio(ours, giflib)])
    print(table(["input", "ours", "giflib", "ours / giflib"], rows))

    print("\nRow delivery on a decoded canvas: our fillRow against the bare lookup + to_float\n")
    rows = []
    for name in inputs:
        fill, limit = get("ours_fillrow", name), get("limit", name)
        rows.append([name, number(fill), number(limit), ratio(limit, fill)])
    print(table(["input", "ours fillRow", "limit", "fillRow time / limit time"], rows))

    cv = spreads(results)
    if cv:
        values = sorted(cv.values())
        worst = max(cv, key=cv.get)
        print(f"\nSpread of the wall time over the repetitions (coefficient of variation): "
              f"median {100 * values[len(values) // 2]:.0f} %, largest {100 * cv[worst]:.0f} % "
              f"({worst.removesuffix('/real_time')})")

    if len(sys.argv) > 2:
        memory = {}
        with open(sys.argv[2]) as f:
            for line in f:
                if line.strip():
                    m = json.loads(line)
                    name = m["file"].rsplit("/", 1)[-1].removesuffix(".gif")
                    memory[(m["path"], name)] = m
        print("\nPeak memory of one whole run over the process's baseline, KiB: heap counted "
              "exactly (resident set in brackets)\n")
        rows = []
        kib = lambda b: b / 1024
        for name in inputs:
            ours = memory.get(("ours", name))
            if not ours:
                continue
            canvas = kib(ours["canvas_bytes"])

            def cell(path):
                m = memory.get((path, name))
                if not m:
                    return "-"
                return f"{number(kib(m['heap_peak_bytes']))} ({number(m['rss_peak_kib'])})"

            rows.append([name, str(ours["frames"]), number(canvas), cell("ours"),
                         number(kib(ours["heap_peak_bytes"]) - canvas), cell("giflib"), cell("stb")])
        print(table(["input", "frames", "canvas", "ours", "ours over canvas", "giflib", "stb_image"],
                    rows))

    if len(sys.argv) > 3:
        print("\nWhole processes on the 4K still (start, plug-in, decode, every row, exit), "
              "milliseconds: `caldric render --null` against giflib's one-thread pipeline, "
              "both as a process of its own and as timed in the benchmark above\n")
        with open(sys.argv[3]) as f:
            runs = [json.loads(line) for line in f if line.strip()]
        ms = {m["label"]: m["median_ms"] for m in runs}
        name = runs[0]["file"].rsplit("/", 1)[-1].removesuffix(".gif") if runs else ""
        giflib = get("giflib", name)
        in_benchmark = megapixels(results, name) / giflib * 1000 if giflib else None
        rows = []
        for label in ("caldric 1 thread", "caldric 4 threads"):
            rows.append([label, number(ms.get(label), 1), number(ms.get("giflib process"), 1),
                         ratio(ms.get("giflib process"), ms.get(label)), number(in_benchmark, 1),
                         ratio(in_benchmark, ms.get(label))])
        print(table(["", "ms", "giflib process ms", "giflib process / caldric",
                     "giflib in benchmark ms", "giflib in benchmark / caldric"], rows))


if __name__ == "__main__":
    main()
