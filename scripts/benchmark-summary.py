#!/usr/bin/env python3
"""Prints one table of the benchmarks' headline figures, each beside its reference measured in the
same run, from the JSON files the benchmark programs wrote (--benchmark_out_format=json).

Usage: benchmark-summary.py RESULT.json...

Times are milliseconds, memory MiB; the ratio is ours over the reference, so lower is better.
Where a figure was measured in several processes its range (lowest-highest) follows the median.
An aim is either on the ratio ("<= 2x") or on our own figure ("<= 150 MiB"); rows without one
print a dash. Memory aims are on the whole process at its peak; what a stage adds on its own is
shown as detail, without an aim. The last column is the 1-minute load average the row's program saw
as it started (a busy machine slows every figure, the reference's too).
"""
import json
import sys

DASH = "\u2014"
# The reference column of a row that has none to be measured against.
NO_REFERENCE = "no reference"
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def run_key(name):
    """The benchmark's name and arguments, without the run options the program appends."""
    options = ("iterations:", "min_time:", "repeats:", "threads:")
    parts = [p for p in name.split("/")
             if p not in ("real_time", "process_time", "manual_time") and not p.startswith(options)]
    return "/".join(parts)


# The load average each program saw when it started, by program, for the closing note.
LOAD_AVERAGES = {}
# The programs whose entries the row being made read, for its load column.
PROGRAMS_READ = set()
# Result files that could not be read (a program that stopped while writing one), for the closing note.
UNREADABLE = []


def load(paths):
    runs = {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                results = json.load(f)
        except (OSError, ValueError) as why:
            # One program's broken file leaves its rows without figures; the others still count.
            UNREADABLE.append(f"{path}: {why}")
            continue
        program = results.get("context", {}).get("executable", path).rsplit("/", 1)[-1]
        for entry in results.get("benchmarks", []):
            if entry.get("run_type", "iteration") == "iteration":
                key = run_key(entry["name"])
                earlier = runs.get(key)
                if earlier is not None and earlier["program"] != program:
                    # Two programs' benchmarks of one name: which one a row means cannot be told.
                    entry = dict(entry, error_occurred=True,
                                 error_message=f"measured by both {earlier['program']} and {program}")
                runs[key] = dict(entry, program=program)
        average = results.get("context", {}).get("load_avg")
        if average:
            LOAD_AVERAGES[program] = average
    return runs


class Missing(Exception):
    pass


def entry(runs, key):
    found = runs.get(key)
    if found is None:
        raise Missing(f"{key} did not run")
    PROGRAMS_READ.add(found["program"])
    if found.get("error_occurred"):
        raise Missing(f"{key}: {found.get('error_message', 'failed')}")
    return found


class Figure:
    """A measured value with the range it came from, when there was one."""

    def __init__(self, value, low=None, high=None):
        self.value, self.low, self.high = value, low, high


def time_ms(runs, key):
    found = entry(runs, key)
    return Figure(found["real_time"] * TO_MS[found.get("time_unit", "ns")])


def counter(runs, key, name):
    found = entry(runs, key)
    value = found.get(name)
    if not isinstance(value, (int, float)) or value <= 0:
        raise Missing(f"{key} has no {name}")
    low, high = found.get(name + "_min"), found.get(name + "_max")
    return Figure(float(value), low if isinstance(low, (int, float)) else None,
                  high if isinstance(high, (int, float)) else None)


def allowing_zero(runs, key, name):
    """A counter for which 0 (and, for a growth, a little below) is a figure, with its range."""
    found = entry(runs, key)
    value = found.get(name)
    if not isinstance(value, (int, float)):
        raise Missing(f"{key} has no {name}")
    return Figure(float(value), found.get(name + "_min"), found.get(name + "_max"))


# Each row: figure, what the reference is, ours, the reference, the unit, and the aim: ("ratio", x)
# on ours / reference, ("at most", x) on ours alone, or None. Ours and the reference come from the
# same program run.
def rows(runs):
    table = []

    def add(figure, reference, ours, theirs, unit="ms", aim=None):
        PROGRAMS_READ.clear()
        try:
            table.append((figure, reference, ours(), theirs() if theirs else None, unit, aim, None, program_load()))
        except Missing as why:
            table.append((figure, reference, None, None, unit, aim, str(why), program_load()))

    export = "BM_Export/photo:0"
    floor = "djpeg | cjpeg -quality 95"
    vips = "libvips composite through a mask"
    add("export 24 MP camera JPEG, first in process", floor, lambda: counter(runs, export, "first_export_ms"),
        lambda: counter(runs, export, "floor_ms"), aim=("ratio", 2.0))
    add("export 24 MP camera JPEG, warm", floor, lambda: counter(runs, export, "warm_export_ms"),
        lambda: counter(runs, export, "floor_ms"), aim=("ratio", 1.3))
    add("export 24 MP camera JPEG, first in process", vips, lambda: counter(runs, export, "first_export_ms"),
        lambda: counter(runs, export, "vips_ms"), aim=("ratio", 1.0))
    add("export 24 MP camera JPEG, warm", vips, lambda: counter(runs, export, "warm_export_ms"),
        lambda: counter(runs, export, "vips_ms"), aim=("ratio", 1.0))
    add("export 24 MP camera JPEG, memory the export adds (detail)", floor, lambda: counter(runs, export, "export_peak_MiB"),
        lambda: counter(runs, export, "floor_peak_MiB"), unit="MiB")
    add("export 24 MP camera JPEG, memory the export adds (detail)", vips, lambda: counter(runs, export, "export_peak_MiB"),
        lambda: counter(runs, export, "vips_peak_MiB"), unit="MiB")
    add("export 24 MP camera JPEG, whole process at its peak", vips, lambda: counter(runs, export, "export_resident_peak_MiB"),
        lambda: counter(runs, export, "vips_peak_MiB"), unit="MiB", aim=("at most", 150))
    # The same kind of photo as a smaller file is decoded whole at its load, its mask at the photo's
    # size: the export's peak must hold on that road too.
    small = "BM_Export/photo:4"
    add("export 24 MP camera JPEG of 4 MB (decoded whole), warm", floor, lambda: counter(runs, small, "warm_export_ms"),
        lambda: counter(runs, small, "floor_ms"), aim=("ratio", 1.3))
    add("export 24 MP camera JPEG of 4 MB (decoded whole), memory the export adds (detail)", vips,
        lambda: counter(runs, small, "export_peak_MiB"), lambda: counter(runs, small, "vips_peak_MiB"), unit="MiB")
    add("export 24 MP camera JPEG of 4 MB (decoded whole), whole process at its peak", vips,
        lambda: counter(runs, small, "export_resident_peak_MiB"), lambda: counter(runs, small, "vips_peak_MiB"), unit="MiB",
        aim=("at most", 150))
    add("export 24 MP JPEG with sRGB profile, warm", floor, lambda: counter(runs, "BM_Export/photo:1", "warm_export_ms"),
        lambda: counter(runs, "BM_Export/photo:1", "floor_ms"))
    add("export 24 MP PNG, warm", vips, lambda: counter(runs, "BM_Export/photo:2", "warm_export_ms"),
        lambda: counter(runs, "BM_Export/photo:2", "vips_ms"))
    add("export 24 MP PNG, memory the export adds (detail)", vips, lambda: counter(runs, "BM_Export/photo:2", "export_peak_MiB"),
        lambda: counter(runs, "BM_Export/photo:2", "vips_peak_MiB"), unit="MiB")
    add("export 24 MP PNG, whole process at its peak", vips,
        lambda: counter(runs, "BM_Export/photo:2", "export_resident_peak_MiB"),
        lambda: counter(runs, "BM_Export/photo:2", "vips_peak_MiB"), unit="MiB", aim=("at most", 150))
    add("export 200 MP camera JPEG, memory the export adds (detail)", NO_REFERENCE,
        lambda: counter(runs, "BM_Export/photo:3", "export_peak_MiB"), None, unit="MiB")
    add("export 200 MP camera JPEG, whole process at its peak", NO_REFERENCE,
        lambda: counter(runs, "BM_Export/photo:3", "export_resident_peak_MiB"), None, unit="MiB", aim=("at most", 250))
    sixteen = "BM_SixteenExportsInOneProcess"
    add("16 exports in one process, resident after the last", "resident after the first",
        lambda: counter(runs, sixteen, "resident_after_last_MiB"), lambda: counter(runs, sixteen, "resident_after_first_MiB"),
        unit="MiB", aim=("ratio", 1.02))

    half = "djpeg -scale 1/2"
    for photo, name in ((0, "9 MB"), (4, "4 MB"), (1, "9 MB, sRGB profile")):
        key = f"BM_Load/photo:{photo}"
        for when, figure in (("first", "first in process"), ("warm", "warm")):
            add(f"load 24 MP {name} until drawable, {figure}", half, lambda key=key, when=when: counter(runs, key, f"{when}_load_ms"),
                lambda key=key: counter(runs, key, "djpeg_half_ms"), aim=("ratio", 2.0) if photo != 1 else None)
        # What a fresh program pays: the idle turn after the window's first frame, then the load.
        add(f"load 24 MP {name} until drawable, first with the idle turn", half,
            lambda key=key: counter(runs, key, "first_with_idle_turn_ms"), lambda key=key: counter(runs, key, "djpeg_half_ms"),
            aim=("ratio", 2.0) if photo != 1 else None)

    for photo, name, limit in ((0, "24 MP camera JPEG", 200), (5, "24 MP 8-bit TIFF", 200), (6, "24 MP 16-bit PNG", 200),
                               (3, "200 MP camera JPEG", 250)):
        add(f"load {name}, whole process at its peak", NO_REFERENCE,
            lambda photo=photo: counter(runs, f"BM_Load/photo:{photo}", "load_process_peak_MiB"), None, unit="MiB",
            aim=("at most", limit))
    # A photo file handed over as a second launch hands it, until its first colour frame.
    add("open 24 MP camera JPEG file until its first colour frame", "the session's load of its bytes",
        lambda: counter(runs, "BM_PhotoOpen", "open_ms"), lambda: counter(runs, "BM_PhotoOpen", "session_load_ms"),
        aim=("ratio", 1.25))
    # A PNG pasted from the X clipboard (xclip owning it), until its first colour frame. The editor's
    # "Use clipboard image" takes the clipboard's image (decoded as it comes) and loads it as a decoded
    # photo; against the same load of the same bytes decoded whole, the row is what the clipboard adds.
    paste = "BM_ClipboardPaste/own_owner:0"
    add("paste 24 MP PNG from the clipboard until its first colour frame", "the same load of the bytes decoded whole",
        lambda: counter(runs, paste, "paste_image_ms"), lambda: counter(runs, paste, "image_load_ms"),
        aim=("ratio", 1.25))
    add("paste 24 MP PNG from the clipboard until its first colour frame, against opening its bytes (detail)",
        "the session's load of its bytes", lambda: counter(runs, paste, "paste_image_ms"),
        lambda: counter(runs, paste, "session_load_ms"))
    add("paste 24 MP PNG, its bytes read and loaded as a file's until its first colour frame (detail)",
        "the session's load of its bytes", lambda: counter(runs, paste, "paste_ms"),
        lambda: counter(runs, paste, "session_load_ms"))
    for photo, name in ((5, "24 MP 8-bit TIFF"), (6, "24 MP 16-bit PNG")):
        add(f"load {name} until drawable, first in process", NO_REFERENCE,
            lambda photo=photo: counter(runs, f"BM_Load/photo:{photo}", "first_load_ms"), None)

    add("JPEG recompression 24 MP", floor,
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
    canvas_reference = lambda: time_ms(runs, "BM_CanvasReferencePlainTexture2048x1536")
    add("canvas full frame 2048x1536 (drawView)", "plain textured quad",
        lambda: time_ms(runs, "BM_CanvasFullFrame2048x1536"), canvas_reference, aim=("at most", 16))
    # The same frames against the photo drawn by the plain quad as the canvas draws it: fitted, so
    # minified and read from two mipmap levels. The aims are on these ratios; the 1:1 quad, which
    # reads one level, stays as detail.
    fitted = "plain quad at the canvas's fit, same filtering"
    fitted_reference = lambda: time_ms(runs, "BM_CanvasReferenceFittedTexture2048x1536")
    for key, label, aim in (("BM_CanvasFullFrame2048x1536", "realtime compositor", 1.6),
                            ("BM_CanvasFullFrame2048x1536Precomputed", "precomputed compositor", 1.3)):
        add(f"canvas full frame 2048x1536, {label}", fitted, lambda key=key: time_ms(runs, key), fitted_reference,
            aim=("ratio", aim))
        add(f"canvas full frame 2048x1536, {label} (detail)", "plain textured quad 1:1",
            lambda key=key: time_ms(runs, key), canvas_reference)
    add("canvas partial frame 200x200 points", "plain textured quad",
        lambda: time_ms(runs, "BM_CanvasPartialFrame200x200Points"), canvas_reference, aim=("at most", 3))

    touch = "BM_PaintingFirstTouchEventInAFreshProcess"
    for when, figure in (("first", "first in process"), ("warm", "warm")):
        add(f"touch event, 4 coalesced + 1 predicted sample, {figure}", NO_REFERENCE,
            lambda when=when: counter(runs, touch, f"{when}_event_ms"), None, aim=("at most", 4))
    fast = "BM_PaintingFastStrokeFirstTouchEventInAFreshProcess"
    for when, figure in (("first", "first in process"), ("warm", "warm")):
        add(f"touch event, fast stroke (samples 40 points apart), {figure}", DASH,
            lambda when=when: counter(runs, fast, f"{when}_event_ms"), None, aim=("at most", 4))
    # The first event's two parts, each timed alone in a process of its own (detail), and the idle
    # turn after the first frame that readies them.
    for key, stroke in ((touch, "4 points apart"), (fast, "40 points apart")):
        for part, name in (("first_segments_ms", "dabs into the mask"), ("first_redraw_ms", "partial redraw"),
                           ("idle_turn_ms", "idle turn before it")):
            add(f"first touch event, samples {stroke}: {name} (detail)", DASH,
                lambda key=key, part=part: counter(runs, key, part), None)
    photon = "BM_TouchToPhotonInTheWindow"
    for reference, name in (("whole-window frame, read back", "whole_window_frame_ms"),
                            ("bare window present, read back", "bare_present_ms")):
        add("touch to photon in the window, 24 MP photo, 120 Hz fast stroke", reference,
            lambda: counter(runs, photon, "touch_to_photon_ms"), lambda name=name: counter(runs, photon, name))
    add("touch to photon in the window, 90th percentile", "whole-window frame, read back",
        lambda: counter(runs, photon, "touch_to_photon_p90_ms"), lambda: counter(runs, photon, "whole_window_frame_ms"))
    one_rect = "BM_WindowFrameOneRectangleDamaged"
    add("window frame, one 100x100-point rectangle damaged", "whole-window frame",
        lambda: time_ms(runs, one_rect), lambda: time_ms(runs, "BM_WindowFrameWholeWindowDamaged"), aim=("ratio", 0.2))
    add("window frame, one 100x100-point rectangle damaged", DASH, lambda: time_ms(runs, one_rect), None,
        aim=("at most", 8))
    loupe = "BM_LoupeFirstFrameInAFreshProcess"
    for when, figure in (("first", "first in process"), ("warm", "warm")):
        add(f"loupe frame while the finger moves, {figure}", NO_REFERENCE,
            lambda when=when: counter(runs, loupe, f"{when}_loupe_frame_ms"), None, aim=("at most", 3))
    # The snapshot a rotation lays over the canvas, beside a full canvas frame in the same process.
    rotation = "BM_RotationSnapshot"
    for when, figure in (("first", "first in process"), ("warm", "warm")):
        add(f"rotation snapshot, 2048x2048 view port of a 4096x3072 photo, {figure}", "full canvas frame 2048x1536",
            lambda when=when: counter(runs, rotation, f"{when}_ms"), lambda: counter(runs, rotation, "canvas_frame_ms"),
            aim=("at most", 50))
    # The window dragged between landscape and portrait in 60 steps and back, a photo on the canvas.
    resize = "BM_InteractiveResize"
    add("interactive resize, longest step from new size to its frame", NO_REFERENCE,
        lambda: counter(runs, resize, "max_step_ms"), None, aim=("at most", 33))
    add("interactive resize, steps over 33 ms", NO_REFERENCE, lambda: allowing_zero(runs, resize, "steps_over_33ms"), None,
        unit="steps", aim=("at most", 0))
    add("interactive resize, resident growth over the drags", NO_REFERENCE,
        lambda: Figure(counter(runs, resize, "rss_after_MiB").value - counter(runs, resize, "rss_before_MiB").value), None,
        unit="MiB", aim=("at most", 8))
    add("interactive resize, resident set after the drags (detail)", "before the first drag",
        lambda: counter(runs, resize, "rss_after_MiB"), lambda: counter(runs, resize, "rss_before_MiB"), unit="MiB")
    # The user's "Save session" and "Load saved session", each against the storage work alone.
    for key, name, ours_name, alone, reference, limit in (
            ("BM_SaveSessionFromTapToSessionSaved", "save session, tap to \"Session saved\"", "save_flow", "save_alone",
             "the session's save + the store's copy", 1.5),
            ("BM_LoadSavedSessionToFirstFrame", "load saved session to its first frame", "load_flow", "restore_alone",
             "the session's restore alone", 1.25)):
        for when, label in (("first", "first in process"), ("warm", "warm")):
            add(f"{name}, 24 MP, {label}", reference,
                lambda key=key, ours_name=ours_name, when=when: counter(runs, key, f"{ours_name}_{when}_ms"),
                lambda key=key, alone=alone, when=when: counter(runs, key, f"{alone}_{when}_ms"), aim=("ratio", limit))
    session = "BM_SaveAndRestore"
    load = "load of the same photo"
    for when, figure in (("first", "first in process"), ("warm", "warm")):
        add(f"restore 24 MP session until drawable, {figure}", load,
            lambda when=when: counter(runs, session, f"{when}_restore_ms"),
            lambda when=when: counter(runs, session, f"{when}_load_ms"), aim=("ratio", 1.0))
    add("first undo after a restore (waits for the base checkpoint written in the background)", DASH,
        lambda: counter(runs, session, "first_undo_after_restore_ms"), None)
    add("save 24 MP session, first in process", load, lambda: counter(runs, session, "save_sync_first_ms"),
        lambda: counter(runs, session, "first_load_ms"))
    add("save 24 MP session on entering the background, main thread", load,
        lambda: counter(runs, session, "save_async_main_ms"), lambda: counter(runs, session, "warm_load_ms"))

    # An idle window may well use no measurable CPU at all, so a 0 is a figure here.
    def idle_cpu():
        value = entry(runs, "BM_IdleWindowCPU").get("cpu_percent_of_one_core")
        if not isinstance(value, (int, float)):
            raise Missing("BM_IdleWindowCPU has no cpu_percent_of_one_core")
        return Figure(float(value))
    add("window host idle for 10 s, CPU", NO_REFERENCE, idle_cpu, None, unit="% of a core", aim=("at most", 1))

    launch = "BM_LaunchToFirstFrameNoSession"
    add("tavric launch to first frame, no session", "bare window on the same host",
        lambda: counter(runs, launch, "tavric_ms"), lambda: counter(runs, launch, "bare_window_ms"), aim=("ratio", 1.3))
    restored = "BM_LaunchToFirstFrameWithRestoredSession"
    add("launch to first frame of a restored 24 MP session (headless), beyond bare window + restore alone",
        NO_REFERENCE, lambda: counter(runs, restored, "overhead_ms"), None, aim=("at most", 150))
    add("launch of a restored 24 MP session (headless), to the end of the run-loop turn that presented its first frame",
        DASH, lambda: counter(runs, restored, "launch_turn_ms"), None)

    # Idle may use no measurable CPU and wake no time: 0 is a figure.
    def idle_figure(name):
        found = entry(runs, "BM_IdleWithPhotoLoaded")
        value = found.get(name)
        if not isinstance(value, (int, float)):
            raise Missing(f"BM_IdleWithPhotoLoaded has no {name}")
        return Figure(float(value), found.get(name + "_min"), found.get(name + "_max"))
    add("tavric idle with a photo loaded, CPU", NO_REFERENCE, lambda: idle_figure("cpu_percent_of_one_core"), None,
        unit="% of a core", aim=("at most", 0.5))
    add("tavric idle with a photo loaded, run-loop wake-ups", NO_REFERENCE, lambda: idle_figure("wakeups_per_second"), None,
        unit="per s", aim=("at most", 2))
    second = "BM_SecondInstance"
    add("tavric second instance, exec to exit", NO_REFERENCE, lambda: counter(runs, second, "second_instance_ms"), None,
        aim=("at most", 50))
    add("tavric second instance, exec to exit", "full launch to first frame",
        lambda: counter(runs, second, "second_instance_ms"), lambda: counter(runs, second, "launch_ms"),
        aim=("ratio", 0.1))

    expat = "bare expat parse, empty handlers"
    add("XML reply 2 MiB, 5 000 photos, mapped off the main thread", expat,
        lambda: time_ms(runs, "BM_ReplyMappedOffMainThread/photos:5000"),
        lambda: time_ms(runs, "BM_BareExpatParse/photos:5000"), aim=("ratio", 3.0))
    # The same two timed in turn in each iteration (detail): both see the same moments of the machine.
    paired = "BM_ReplyMappedBesideBareParse"
    add("XML reply 2 MiB, 5 000 photos, mapped off the main thread, in turn with the parse (detail)",
        "bare expat parse, in turn with the mapping", lambda: counter(runs, paired, "mapped_ms"),
        lambda: counter(runs, paired, "bare_parse_ms"))
    add("XML mapping of 10x the input (20 MiB, 50 000 photos)", "the same of 2 MiB",
        lambda: time_ms(runs, "BM_MapperOffMainThread/photos:50000"),
        lambda: time_ms(runs, "BM_MapperOffMainThread/photos:5000"), aim=("ratio", 12.0))

    # The photo-sharing transport. Its upload may add nothing measurable to the resident set: 0 and
    # a little below are figures here.
    def transport_figure(key, name):
        found = entry(runs, key)
        value = found.get(name)
        if not isinstance(value, (int, float)):
            raise Missing(f"{key} has no {name}")
        return Figure(float(value), found.get(name + "_min"), found.get(name + "_max"))
    upload = "BM_TransportUpload64MiB"
    add("transport upload of a 64 MiB body file, plain http", "bare libcurl POST of the file",
        lambda: counter(runs, upload, "upload_ms"), lambda: counter(runs, upload, "bare_curl_ms"), aim=("ratio", 1.2))
    add("transport upload of a 64 MiB body file, peak resident growth", DASH,
        lambda: transport_figure(upload, "upload_peak_growth_MiB"), None, unit="MiB", aim=("at most", 4))
    download = "BM_TransportDownload64MiB"
    add("transport download of 64 MiB into receivedData", "HTTPClient data task",
        lambda: counter(runs, download, "download_ms"), lambda: counter(runs, download, "data_task_ms"), aim=("ratio", 1.3))
    add("transport download, longest gap between display-link ticks", "the same during the data task",
        lambda: counter(runs, download, "longest_tick_gap_ms"),
        lambda: counter(runs, download, "data_task_longest_tick_gap_ms"), aim=("at most", 50))

    # The keychain in a gnome-keyring of its own: six reads, as the sign-in manager makes at start.
    reads = "BM_SixKeychainReads"
    add("six reads through the Secret Service keychain", "six bare libsecret searches",
        lambda: counter(runs, reads, "keychain_six_reads_ms"), lambda: counter(runs, reads, "bare_six_searches_ms"))

    # The upload tap on a 24 MP camera photo until the progress overlay, against the 2048 composite
    # and its JPEG encode; the peak's growth against the composite's pixels, twice the JPEG and 2 MiB.
    tap, tap_reference_first = "BM_UploadStart/reference_first:0", "BM_UploadStart/reference_first:1"
    add("upload start, 24 MP camera photo, first in process", "2048 composite + JPEG, first in process",
        lambda: counter(runs, tap, "first_upload_ms"),
        lambda: counter(runs, tap_reference_first, "first_composite_jpeg_ms"), aim=("ratio", 1.25))
    add("upload start, 24 MP camera photo, warm", "2048 composite + JPEG encode",
        lambda: counter(runs, tap, "upload_ms"), lambda: counter(runs, tap, "composite_jpeg_ms"), aim=("ratio", 1.25))
    for name, label in (("first_upload_peak_MiB", "first in process"), ("upload_peak_MiB", "warm")):
        add(f"upload start, peak resident growth, {label}", "composite pixels + 2 x JPEG + 2 MiB",
            lambda name=name: transport_figure(tap, name), lambda: counter(runs, tap, "peak_budget_MiB"), unit="MiB",
            aim=("ratio", 1.0))

    # The file-hosting service against its fake, every reply held 30 ms: a folder of 500 photos
    # opened cold, against its listing and 24 thumbnail calls through the HTTP client; the return
    # to the folder (no thumbnail call is wanted); the edited 24 MP photo uploaded, against the 2048
    # composite, its JPEG encode at 0.95 and curl --data-binary of the same bytes.
    folder, folder_reference_first = "BM_FileHostingFolder/reference_first:0", "BM_FileHostingFolder/reference_first:1"
    calls = "listing + 24 thumbnail calls, 8 at a time"
    add("file-hosting folder of 500, first 24 tiles, first in process", calls + ", first in process",
        lambda: counter(runs, folder, "first_cold_24_tiles_ms"),
        lambda: counter(runs, folder_reference_first, "first_reference_ms"), aim=("ratio", 1.3))
    add("file-hosting folder of 500, first 24 tiles, warm", calls,
        lambda: counter(runs, folder, "cold_24_tiles_ms"),
        lambda: counter(runs, folder, "reference_listing_and_24_calls_ms"), aim=("ratio", 1.3))
    add("file-hosting return to the folder, listing and 24 tiles", NO_REFERENCE,
        lambda: counter(runs, folder, "return_ms"), None)

    # No call is the figure wanted, so a 0 counts here.
    add("file-hosting return to the folder, thumbnail calls (most in a return)", NO_REFERENCE,
        lambda: transport_figure(folder, "return_thumbnail_calls_most"), None, unit="calls", aim=("at most", 0))
    db_upload, db_upload_reference_first = "BM_FileHostingUpload/reference_first:0", "BM_FileHostingUpload/reference_first:1"
    parts = "2048 composite + JPEG 0.95 + curl --data-binary"
    add("file-hosting upload of the edited 24 MP photo, first in process", parts + ", first in process",
        lambda: counter(runs, db_upload, "first_upload_ms"),
        lambda: counter(runs, db_upload_reference_first, "first_reference_sum_ms"), aim=("ratio", 1.3))
    add("file-hosting upload of the edited 24 MP photo, warm", parts,
        lambda: counter(runs, db_upload, "upload_ms"), lambda: counter(runs, db_upload, "reference_sum_ms"),
        aim=("ratio", 1.3))

    # The pages a user opens: the in-app chooser on a folder of 5 000 files and 40 folders, the
    # saved-session list of 200, the photo-sharing tag list of 9 999 tags (against an ICU sort of
    # the same tags), the "All Photos" page over 20 000 photos.
    chooser = "BM_ImageFileChooserFirstScreen"
    for when, label in (("first", "first in process"), ("warm", "warm")):
        add(f"file chooser, first screen of 5 000 files, {label}", NO_REFERENCE,
            lambda when=when: counter(runs, chooser, f"{when}_screen_ms"), None, aim=("at most", 100))
    sessions = "BM_SessionListFirstScreen"
    for when, label in (("first", "first in process"), ("warm", "warm")):
        add(f"saved-session list of 200, first screen, {label}", NO_REFERENCE,
            lambda when=when: counter(runs, sessions, f"{when}_screen_ms"), None, aim=("at most", 50))
    add("saved-session list scrolled to its end, longest turn", NO_REFERENCE,
        lambda: counter(runs, sessions, "longest_turn_ms"), None, aim=("at most", 16))
    add("photo-sharing tag list of 9 999 tags opens", "ICU sort of the tags",
        lambda: time_ms(runs, "BM_TagListOpens"), lambda: time_ms(runs, "BM_IcuSortOfTheTags"), aim=("ratio", 3.0))
    photos = "AllPhotos"
    add("All Photos, first load of 20 000 photos with a cold walk", "0.2 s + one day's fetch",
        lambda: counter(runs, photos, "first_load_ms"), lambda: counter(runs, photos, "first_load_rule_ms"),
        aim=("ratio", 1.0))
    add("All Photos, first frame after the first load", NO_REFERENCE,
        lambda: counter(runs, photos, "first_frame_in_frames"), None, unit="frames", aim=("at most", 2))
    add("All Photos, full load's turn with its frame", NO_REFERENCE,
        lambda: counter(runs, photos, "full_load_ms"), None, aim=("at most", 50))
    add("All Photos, fling through the grid, longest frame", NO_REFERENCE,
        lambda: counter(runs, photos, "fling_longest_ms"), None, aim=("at most", 33))
    # The photo library's first page over 1 000 folders against the same over 10: its cost must
    # not grow with the folders beyond the list's own arithmetic.
    albums = "BM_AlbumListFirstFrame"
    add("photo library page over 1 000 folders, choice to first frame", "the same over 10 folders",
        lambda: counter(runs, albums, "folders1000_ms"), lambda: counter(runs, albums, "folders10_ms"), aim=("ratio", 3.0))

    # The Save/Share menu's actions on the painted 24 MP session, each against the offscreen
    # renderer's full-size JPEG alone in the same process; the PNG a program asks the clipboard for,
    # against the PNG encoder alone on the same pixels.
    jpeg = "full-size JPEG render alone"
    open_in = "BM_OpenInExport"
    add("Open in: tap to the list shown, 24 MP, warm", jpeg, lambda: counter(runs, open_in, "open_in_ms"),
        lambda: counter(runs, open_in, "reference_ms"), aim=("ratio", 1.2))
    add("Open in: tap to the list shown, 24 MP, first in process (detail)", jpeg,
        lambda: counter(runs, open_in, "first_open_in_ms"), lambda: counter(runs, open_in, "reference_ms"))
    # The file is encoded and written while the list shows; a program picked sooner waits for it.
    add("Open in: tap to the file written, 24 MP, warm (detail)", jpeg,
        lambda: counter(runs, open_in, "open_in_file_ms"), lambda: counter(runs, open_in, "reference_ms"))
    add("Email image: tap to the composer shown, 24 MP", jpeg, lambda: counter(runs, "BM_MailExport", "mail_ms"),
        lambda: counter(runs, "BM_MailExport", "reference_ms"), aim=("ratio", 1.2))
    actions = "BM_ExportActions"
    for when, label in (("first", "first in process"), ("warm", "warm")):
        for name, figure_name, reference, reference_name in (
                ("print", "Print image: tap to the print options", jpeg, "reference"),
                ("clipboard", "Copy to Clipboard: tap to the JPEG held", jpeg, "reference"),
                ("png_serve", "clipboard's PNG served to xclip", "PNG encoder alone", "png_encode")):
            add(f"{figure_name}, 24 MP, {label}", reference,
                lambda name=name, when=when: counter(runs, actions, f"{name}_{when}_ms"),
                lambda reference_name=reference_name, when=when: counter(runs, actions, f"{reference_name}_{when}_ms"),
                aim=("ratio", 1.2))

    # The photo grids' thumbnails: 200 camera JPEGs at 150 pixels on one core, against
    # vipsthumbnail over the same files; the revisit from the thumbnail cache against the first visit.
    thumbnails = "BM_Thumbnails"
    for when, label in (("fresh", "first in process"), ("warm", "warm")):
        add(f"thumbnails of 200 24 MP JPEGs, first visit, {label}", "vipsthumbnail -s 150",
            lambda when=when: counter(runs, thumbnails, f"first_{when}_ms"),
            lambda: counter(runs, thumbnails, "vipsthumbnail_ms"), aim=("ratio", 1.0))
        add(f"thumbnails of 200 24 MP JPEGs, revisit from the cache, {label}", "the first visit",
            lambda when=when: counter(runs, thumbnails, f"revisit_{when}_ms"),
            lambda when=when: counter(runs, thumbnails, f"first_{when}_ms"), aim=("ratio", 0.05))
    # The remote photo grid against a server holding each reply 30 ms.
    grid, scroll = "BM_ExternalGridColdAndWarm", "BM_ExternalGridLongScroll"
    add("remote grid of 600, first 24 tiles, empty cache", "page + 24 thumbnail GETs, 8 at a time",
        lambda: counter(runs, grid, "cold_24_tiles_ms"), lambda: counter(runs, grid, "reference_page_and_24_gets_ms"),
        aim=("ratio", 1.3))
    add("remote grid of 600, first 24 tiles from the disk cache", "decode of the 24 cached files",
        lambda: counter(runs, grid, "warm_24_tiles_ms"), lambda: counter(runs, grid, "imageio_24_files_ms"),
        aim=("ratio", 1.5))
    add("remote grid from the disk cache, thumbnail requests", NO_REFERENCE,
        lambda: allowing_zero(runs, grid, "warm_thumbnail_requests"), None, unit="requests", aim=("at most", 0))
    add("remote grid of 5 000 scrolled to its end, memory thumbnails at most", NO_REFERENCE,
        lambda: counter(runs, scroll, "memory_thumbnails_most_MiB"), None, unit="MiB", aim=("at most", 64))
    add("remote grid of 5 000 scrolled to its end, resident growth", NO_REFERENCE,
        lambda: allowing_zero(runs, scroll, "resident_growth_MiB"), None, unit="MiB", aim=("at most", 96))
    add("remote grid of 5 000 scrolled, longest gap between display-link ticks", NO_REFERENCE,
        lambda: counter(runs, scroll, "longest_tick_gap_ms"), None, aim=("at most", 33))

    # The toolbar's popovers in the window, from the click to the frame that shows them, read back
    # from the X server (against a whole-window frame read back alike), and an adjustment slider
    # dragged for two seconds over the realtime compositor.
    toolbar = "BM_ToolbarClickToPopover"
    for button, label in (("settings", "Settings"), ("brush", "Brush"), ("save_share", "Save/Share"),
                          ("adjustments", "Adjustments")):
        for name, when in ((f"{button}_first_ms", "first"), (f"{button}_ms", "warm")):
            add(f"toolbar {label} click to its popover on screen, {when}", "whole-window frame, read back",
                lambda name=name: counter(runs, toolbar, name), lambda: counter(runs, toolbar, "whole_window_frame_ms"),
                aim=("at most", 33))
    slider = "BM_AdjustmentSliderDrag"
    add("adjustment slider drag, canvas redraw 2048x1536", NO_REFERENCE, lambda: counter(runs, slider, "redraw_ms"), None,
        aim=("at most", 16))
    add("adjustment slider drag, redraws", NO_REFERENCE, lambda: counter(runs, slider, "redraws_per_second"), None,
        unit="per s", aim=("at most", 30))
    add("adjustment slider drag, longest the main loop was blocked", NO_REFERENCE,
        lambda: counter(runs, slider, "loop_blocked_ms"), None, aim=("at most", 33))

    # The Help button until the first frame showing the bundle's help page, and going back to it
    # from its link, the presentation's slide played out on a virtual clock and left out; against
    # litehtml's parse, layout and draw of the same page into a cairo surface of the web view's size.
    help_screen = "BM_HelpScreen"
    litehtml = "litehtml parse + layout + draw"
    for name, label, first in (("open", "opening Help", "cold_reference_ms"),
                               ("back", "going back to the help page", "first_reference_ms")):
        add(f"{label}, first in process, animation excluded", litehtml + ", first in process",
            lambda name=name: counter(runs, help_screen, f"first_{name}_ms"),
            lambda first=first: counter(runs, help_screen, first), aim=("ratio", 1.5))
        add(f"{label}, warm, animation excluded", litehtml,
            lambda name=name: counter(runs, help_screen, f"{name}_ms"),
            lambda: counter(runs, help_screen, "reference_ms"), aim=("ratio", 1.5))

    # The tutorial's movies: CPU per second of movie against ffmpeg's single-threaded decode of the
    # same movie; activateSlide until the first movie frame against a bare libavformat open and
    # first-frame decode (the aim, 2 x that + one display frame, is the bench's own counter); a page
    # turn while the next movie opens; memory after 10 loops and 50 page turns; frames on time in
    # the window. Counters that may well be 0 (later frames, growth) are read as figures.
    def figure(key, name):
        found = entry(runs, key)
        value = found.get(name)
        if not isinstance(value, (int, float)):
            raise Missing(f"{key} has no {name}")
        return Figure(float(value), found.get(name + "_min"), found.get(name + "_max"))
    ffmpeg = "ffmpeg -threads 1 -f null, per s of movie"
    add("tutorial movie playing headless, CPU per s of movie", ffmpeg,
        lambda: counter(runs, "BM_TutorialPlaybackCPU", "cpu_s_per_movie_s"),
        lambda: counter(runs, "BM_TutorialPlaybackCPU", "ffmpeg_cpu_s_per_movie_s"), unit="s", aim=("ratio", 2.0))
    window = "BM_TutorialFramesOnTimeInTheWindow"
    add("tutorial movie playing in the window, CPU per s of movie", ffmpeg,
        lambda: counter(runs, window, "cpu_s_per_movie_s"), lambda: counter(runs, window, "ffmpeg_cpu_s_per_movie_s"),
        unit="s", aim=("ratio", 3.0))
    poster = "BM_TutorialPosterToMovie"
    add("tutorial poster to movie, first in process", "2 x bare libavformat open + first frame, + 16.7 ms",
        lambda: counter(runs, poster, "first_poster_to_movie_ms"), lambda: figure(poster, "first_aim_ms"), aim=("ratio", 1.0))
    add("tutorial poster to movie, warm", "2 x bare libavformat open + first frame, + 16.7 ms",
        lambda: counter(runs, poster, "poster_to_movie_ms"), lambda: figure(poster, "warm_aim_ms"), aim=("ratio", 1.0))
    add("tutorial page turn while the next movie opens, longest frame", NO_REFERENCE,
        lambda: counter(runs, "BM_TutorialPageTurnWhileMovieOpens", "longest_frame_worst_ms"), None, aim=("at most", 16.7))
    add("tutorial page turn while the next movie opens, display frames without a tick", NO_REFERENCE,
        lambda: figure("BM_TutorialPageTurnWhileMovieOpens", "display_frames_missed"), None, unit="frames", aim=("at most", 0))
    memory = "BM_TutorialMemory"
    add("tutorial resident growth after 10 loops and 50 page turns", NO_REFERENCE,
        lambda: figure(memory, "resident_growth_MiB"), None, unit="MiB", aim=("at most", 4))
    add("tutorial resident growth over 100 loops (detail: flat)", NO_REFERENCE,
        lambda: figure(memory, "resident_growth_100_loops_MiB"), None, unit="MiB")
    add("tutorial players holding frames at once", NO_REFERENCE,
        lambda: figure(memory, "ready_players_most"), None, unit="players", aim=("at most", 3))
    add("tutorial movie frames shown within 16.7 ms of their time, in the window", NO_REFERENCE,
        lambda: figure(window, "on_time_percent"), None, unit="%")
    add("tutorial movie frames not within 16.7 ms of their time, in the window", NO_REFERENCE,
        lambda: Figure(100 - figure(window, "on_time_percent").value), None, unit="%", aim=("at most", 5))
    add("tutorial movie frames later than two display frames, in the window", NO_REFERENCE,
        lambda: figure(window, "later_than_two_frames"), None, unit="frames", aim=("at most", 0))
    add("tutorial loop seam lateness, in the window", NO_REFERENCE,
        lambda: figure(window, "loop_seam_ms"), None, aim=("at most", 16.7))
    return table


def program_load():
    """The 1-minute load average the programs of the row saw as they started (the highest)."""
    averages = [LOAD_AVERAGES[name][0] for name in PROGRAMS_READ if LOAD_AVERAGES.get(name)]
    return f"{max(averages):.1f}" if averages else DASH


def number(value):
    return f"{value:.0f}" if value >= 100 else f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def shown(figure):
    if figure is None:
        return DASH
    text = number(figure.value)
    if figure.low is not None and figure.high is not None and figure.high > figure.low:
        text += f" ({number(figure.low)}-{number(figure.high)})"
    return text


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    runs = load(paths)
    header = ("figure", "ours", "reference", "ref", "ratio", "aim", "met?", "load")
    table = rows(runs)
    lines = []
    for figure, reference, ours, theirs, unit, aim, problem, load_average in table:
        aim_text = DASH if aim is None else (f"<= {aim[1]:g}x" if aim[0] == "ratio" else f"<= {aim[1]:g} {unit}")
        label = f"{figure} ({unit})"
        if problem:
            # A row without its figure has not met its aim: it says so rather than passing quietly.
            lines.append((label, "n/a", reference, "n/a", "n/a", aim_text, DASH if aim is None else "no figure",
                          load_average))
            continue
        ratio = ours.value / theirs.value if theirs else None
        if aim is None:
            met = DASH
        elif aim[0] == "ratio":
            met = "yes" if ratio <= aim[1] else "no"
        else:
            met = "yes" if ours.value <= aim[1] else "no"
        lines.append((label, shown(ours), reference, shown(theirs), f"{ratio:.2f}" if ratio else DASH, aim_text, met,
                      load_average))
    widths = [max(len(row[i]) for row in [header] + lines) for i in range(len(header))]
    numeric = {1, 3, 4, 7}

    def show(row):
        cells = [cell.rjust(w) if i in numeric else cell.ljust(w) for i, (cell, w) in enumerate(zip(row, widths))]
        return "  ".join(cells).rstrip()

    print()
    print("Summary: ours against its reference, measured in the same run (ratio = ours / reference;")
    print("medians, with the range over the processes of the run in brackets; load: the 1-minute load")
    print("average as the row's program started)")
    print(show(header))
    print(show(tuple("-" * w for w in widths)))
    for row in lines:
        print(show(row))
    for *_, problem, _load in table:
        if problem:
            print(f"n/a: {problem}")
    for note in UNREADABLE:
        print(f"not read: {note}")
    unmet = [row for row in lines if row[6] not in ("yes", DASH)]
    print(f"Aims: {sum(row[6] == 'yes' for row in lines)} met, {len(unmet)} not met or without a figure.")
    if LOAD_AVERAGES:
        print("Load average (1, 5, 15 min) as each program started: " + "; ".join(
            f"{name} {', '.join(f'{value:.1f}' for value in average)}" for name, average in sorted(LOAD_AVERAGES.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
