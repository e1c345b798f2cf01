#!/usr/bin/env python3
"""Runs the benchmarks of a release build and prints one table of figures against their goals.

usage: bench_report.py BUILD_DIR
"""
import json
import os
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
program = os.path.join(build, "app", "rirud-uvariza")
rows = []


def run_bench(binary, *extra):
    path = os.path.join(build, "bench", binary)
    out = subprocess.run([path, "--benchmark_format=json", *extra], check=True,
                         capture_output=True, text=True).stdout
    # Names carry their settings ("BM_X/min_time:2.000/real_time"); the part before "/" names them.
    return {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]}


def row(figure, value, goal, ok, command):
    rows.append((figure, value, goal, "yes" if ok else "NO", command))


def exchange():
    b = run_bench("hid/hid_bench")
    for name, label in (("BM_CommandWithAcknowledgement", "exchange, acknowledgement only"),
                        ("BM_QueryWithResponse", "exchange, query with response")):
        r = b[name]
        ms = r["real_time"] if r["time_unit"] == "ms" else r["real_time"] / 1000.0
        over = (ms - 7.0) / 7.0 * 100.0
        cpu = r["cpu_time"] if r["time_unit"] == "ms" else r["cpu_time"] / 1000.0
        row(label, f"{ms:.3f} ms ({over:+.1f} % over 7 ms floor; CPU {cpu * 1000:.0f} us)",
            "within 1.5 % of 7 ms", over <= 1.5, f"{build}/bench/hid/hid_bench")


FLOOR_MS = 2000 + 575 * 7  # the pause after the header and 7 ms per block: 6025 ms


def transfer():
    b = run_bench("engine/engine_transfer_bench")
    r = b["BM_TransferWholeImage"]
    ratio = r["real_time"] / FLOOR_MS  # the mean of the runs, as the time beside it
    cpu = ""
    if "cpu_us_per_block" in r:  # builds of older commits do not count it
        cpu = f"; CPU {r['cpu_us_per_block']:.0f} us per block, {r['cpu_share'] * 100:.1f} % of one core"
    row("575-block transfer, engine only", f"{r['real_time']:.0f} ms, {ratio:.4f} x floor{cpu}",
        "at most 1.01 x floor; CPU under 10 %", ratio <= 1.01 and r.get("cpu_share", 0) < 0.10,
        f"{build}/bench/engine/engine_transfer_bench")
    s = b.get("BM_ProtocolSleepsOnly")
    if s is not None and "earliest_late_us" in s:
        row("protocol waits: end after their deadline by",
            f"{s['earliest_late_us']:.0f} to {s['latest_late_us']:.0f} us ({s['real_time'] / FLOOR_MS:.4f} x floor)",
            "never early (>= 0)", s["earliest_late_us"] >= 0, f"{build}/bench/engine/engine_transfer_bench")


def cpu_seconds(pid):
    """User and system processor time of a running process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def program_transfer_once():
    """One whole-program transfer as a user runs it: from the transfer screen to the full bar."""
    p = subprocess.Popen([program, "--headless", "--yes", "--simulate=keyboard,pid=0074,model=6,version=4.0.197"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    start = cpu_start = None
    try:
        for line in p.stdout:
            now = time.monotonic()
            screen = json.loads(line)
            if start is None and screen.get("message") == "Transfer in progress ...":
                start, cpu_start = now, cpu_seconds(p.pid)
            progress = screen.get("progress")
            if start is not None and progress and progress["high"] == 575 and progress["position"] == 575:
                return (now - start) * 1000.0, (cpu_seconds(p.pid) - cpu_start) * 1000.0
        raise RuntimeError("the program ended before the bar was full")
    finally:
        p.kill()
        p.wait()


def program_transfer():
    runs = sorted(program_transfer_once() for _ in range(3))
    wall, cpu = runs[1]  # the median run
    ratios = [w / FLOOR_MS for w, _ in runs]
    row("575-block transfer, whole program (headless)",
        f"{wall:.0f} ms, {wall / FLOOR_MS:.4f} x floor (runs {ratios[0]:.4f} to {ratios[-1]:.4f}); "
        f"CPU {cpu * 1000 / 575:.0f} us per block, {cpu / wall * 100:.1f} % of one core",
        "at most 1.02 x floor; CPU under 10 %", wall / FLOOR_MS <= 1.02 and cpu / wall < 0.10,
        f"{program} --headless --yes --simulate=keyboard,pid=0074,model=6,version=4.0.197")


def image_and_text():
    b = run_bench("image/image_bench")
    r = next(iter(b.values()))
    us = r["real_time"] if r["time_unit"] == "us" else r["real_time"] / 1000.0
    row("image build, largest resource (0x8000)", f"{us:.0f} us", "(no goal)", True,
        f"{build}/bench/image/image_bench")
    b = run_bench("localization/localization_bench")
    worst = max(v["real_time"] for v in b.values())
    row("one TranslateText lookup", f"{worst:.0f} ns (slowest case)", "(no goal)", True,
        f"{build}/bench/localization/localization_bench")


def paint():
    b = run_bench("paint/paint_bench")
    r = b["BM_PaintOfferScreen"]
    us = r["real_time"] if r["time_unit"] == "us" else r["real_time"] / 1000.0
    row("full paint of the offer screen", f"{us:.0f} us", "under 2000 us", us < 2000,
        f"{build}/bench/paint/paint_bench")


def replay_arrivals():
    # 2^18 arrival lines (about 22 MiB): linear time, so a long recording loads in seconds.
    out = subprocess.run([os.path.join(build, "bench", "recording/recording_bench"), "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    runs = [r for r in json.loads(out)["benchmarks"] if r.get("run_type") == "iteration"]
    largest = max(runs, key=lambda r: r["mib"])
    scale = 1.0 if largest["time_unit"] == "ms" else 1 / 1000.0
    ms, cpu = largest["real_time"] * scale, largest["cpu_time"] * scale
    row(f"replay load of {largest['mib']:.0f} MiB of arrival lines", f"{ms:.0f} ms (CPU {cpu:.0f} ms)",
        "CPU under 5000 ms", cpu < 5000, f"{build}/bench/recording/recording_bench")


def startup():
    # No --simulate: the real backend finds no device here, so the first screen is "not found".
    times = []
    for _ in range(5):
        start = time.monotonic()
        p = subprocess.Popen([program, "--headless"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        p.stdout.readline()
        times.append((time.monotonic() - start) * 1000.0)
        p.kill()
        p.wait()
    best = min(times)
    row("start-up to first screen (no device, headless)", f"{best:.0f} ms (best of 5; median {sorted(times)[2]:.0f})",
        "under 150 ms", best < 150, f"{program} --headless")


def peak_memory():
    p = subprocess.Popen([program, "--simulate=keyboard,restart-ms=500", "--headless", "--yes"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    mb = usage.ru_maxrss / 1024.0
    row("peak memory, whole simulated upgrade", f"{mb:.1f} MB (exit {os.waitstatus_to_exitcode(status)})",
        "under 40 MB", mb < 40, f"{program} --simulate --headless --yes")


for step in (exchange, transfer, program_transfer, image_and_text, paint, replay_arrivals, startup, peak_memory):
    try:
        step()
    except Exception as error:  # one broken benchmark must not hide the others
        rows.append((step.__name__, f"failed: {error}", "", "NO", ""))

widths = [max(len(r[i]) for r in rows + [("figure", "measured", "goal", "met", "command")]) for i in range(5)]
header = ("figure", "measured", "goal", "met", "command")
print(" | ".join(h.ljust(w) for h, w in zip(header, widths)))
print("-|-".join("-" * w for w in widths))
for r in rows:
    print(" | ".join(c.ljust(w) for c, w in zip(r, widths)))
