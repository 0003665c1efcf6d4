#!/usr/bin/env python3
"""Prints one table of the benchmarks' headline figures, each beside its reference measured in the
same run, from the JSON files the benchmark programs wrote (--benchmark_out_format=json).

Usage: benchmark-summary.py RESULT.json...

Times are milliseconds; the ratio is ours over the reference, so lower is better. An aim is shown
only where one has been set; the others print a dash.
"""
import json
import sys

DASH = "\u2014"
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def run_key(name):
    """The benchmark's name and arguments, without the run options the program appends."""
    options = ("iterations:", "min_time:", "repeats:", "threads:")
    parts = [p for p in name.split("/")
             if p not in ("real_time", "process_time", "manual_time") and not p.startswith(options)]
    return "/".join(parts)


def load(paths):
    runs = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for entry in json.load(f).get("benchmarks", []):
                if entry.get("run_type", "iteration") == "iteration":
                    runs[run_key(entry["name"])] = entry
    return runs


class Missing(Exception):
    pass


def entry(runs, key):
    found = runs.get(key)
    if found is None:
        raise Missing(f"{key} did not run")
    if found.get("error_occurred"):
        raise Missing(f"{key}: {found.get('error_message', 'failed')}")
    return found


def time_ms(runs, key):
    found = entry(runs, key)
    return found["real_time"] * TO_MS[found.get("time_unit", "ns")]


def counter(runs, key, name):
    value = entry(runs, key).get(name)
    if not isinstance(value, (int, float)) or value <= 0:
        raise Missing(f"{key} has no {name}")
    return float(value)


# Each row: figure, what the reference is, ours (ms), the reference (ms), and the aim for the
# ratio (None where none has been set). Ours and the reference come from the same program run.
def rows(runs):
    table = []

    def add(figure, reference, ours, theirs, aim=None):
        try:
            table.append((figure, reference, ours(), theirs(), aim, None))
        except Missing as why:
            table.append((figure, reference, None, None, aim, str(why)))

    # The export's aim: 1.5 times the floor of decoding and re-encoding the same photo.
    for orientation, name in ((1, "up"), (6, "EXIF right")):
        key = f"BM_TiledExport/exif_orientation:{orientation}"
        add(f"export 6000x4000, {name} (median)", "djpeg | cjpeg -quality 95",
            lambda key=key: counter(runs, key, "export_median_ms"),
            lambda key=key: counter(runs, key, "djpeg_cjpeg_median_ms"), 1.5)
    for memory, name in ((0, "this machine"), (512, "512 MiB device")):
        key = f"BM_LoadPhotoFromFileBytes/memory_MiB:{memory}"
        add(f"load 24 MP until drawable, {name}", "djpeg -scale 1/2",
            lambda key=key: time_ms(runs, key), lambda key=key: counter(runs, key, "djpeg_half_ms"))
    add("JPEG recompression 24 MP", "djpeg | cjpeg -quality 95",
        lambda: time_ms(runs, "BM_RecompressOurs"), lambda: time_ms(runs, "BM_RecompressDjpegCjpeg"))
    for kind in ("Encode", "Decode"):
        add(f"run-length {kind.lower()}, 4096x3072 mask", "memcpy of the mask",
            lambda kind=kind: time_ms(runs, f"BM_{kind}/worst:0"), lambda: time_ms(runs, "BM_CopyReference"))
    # The frame benchmark's argument: 0 precomputed, 1..4 realtime (bit 0 of kind - 1: adjustments,
    # bit 1: the red overlay).
    compositors = ("precomputed", "realtime, no adjustments", "realtime", "realtime + overlay, no adjustments",
                   "realtime + overlay")
    for kind, label in enumerate(compositors):
        key = f"BM_CompositorFrame2048x1536/{kind}"
        add(f"frame 2048x1536, {label}", "plain textured quad",
            lambda key=key: time_ms(runs, key), lambda: time_ms(runs, "BM_PlainTextureFrame2048x1536"))
    return table


def milliseconds(value):
    return f"{value:.0f}" if value >= 100 else f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    runs = load(paths)
    header = ("figure", "ours ms", "reference", "ref ms", "ratio", "aim", "met?")
    table = rows(runs)
    lines = []
    for figure, reference, ours, theirs, aim, problem in table:
        aim_text = f"<= {aim:g}" if aim is not None else DASH
        if problem:
            lines.append((figure, "n/a", reference, "n/a", "n/a", aim_text, DASH))
            continue
        ratio = ours / theirs
        met = DASH if aim is None else ("yes" if ratio <= aim else "no")
        lines.append((figure, milliseconds(ours), reference, milliseconds(theirs), f"{ratio:.2f}", aim_text, met))
    widths = [max(len(row[i]) for row in [header] + lines) for i in range(len(header))]
    numeric = {1, 3, 4}

    def show(row):
        cells = [cell.rjust(w) if i in numeric else cell.ljust(w) for i, (cell, w) in enumerate(zip(row, widths))]
        return "  ".join(cells).rstrip()

    print()
    print("Summary: ours against its reference, measured in the same run (ratio = ours / reference)")
    print(show(header))
    print(show(tuple("-" * w for w in widths)))
    for row in lines:
        print(show(row))
    for *_, problem in table:
        if problem:
            print(f"n/a: {problem}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
