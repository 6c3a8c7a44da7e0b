#!/usr/bin/python3
"""Grade and PNG encoding against OpenCV, on the same frames, in the same run.

Runs bench_look and bench_png (release build) and the same work in OpenCV
(single thread), then prints each figure and the ratio peer / ours
(above 1: we are faster). Usage: bench/peers/look_png.py [BUILD_DIR]
"""
import json
import subprocess
import sys
import time
from pathlib import Path

import cv2
import numpy as np

cv2.setNumThreads(1)
build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/release")


def ours(program, filt):
    out = subprocess.run([str(build / "bench" / program), f"--benchmark_filter={filt}",
                          "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def timed(fn, seconds=0.5):
    fn()
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        fn()
        n += 1
    return (time.perf_counter() - start) / n * 1e3


def test_frame(noisy):
    """The same frames as bench/frames.hpp (noise differs, same amplitude)."""
    x = np.arange(1920)[None, :, None]
    y = np.arange(1080)[:, None, None]
    c = np.arange(3)[None, None, :]
    v = 128 + 100 * np.sin(x * 0.01 * (c + 1)) * np.cos(y * 0.013)
    if noisy:
        v = v + np.random.default_rng(1).integers(-20, 21, size=v.shape)
    return np.clip(v, 0, 255).astype(np.uint8)


def main():
    rows = []
    look = ours("bench_look", "BM_Grade1080p$|BM_Copy1080p")
    frame = test_frame(True)
    # The worked-example look as a 3×4 matrix (rows: outputs; last column: offset × 255).
    m = np.array([[1.086851, 0.184522, 0.018628, -0.035833 * 255],
                  [0.051024, 1.131648, 0.017328, -0.033333 * 255],
                  [0.047197, 0.158774, 0.904028, -0.030833 * 255]], dtype=np.float32)
    grade_ms = look["BM_Grade1080p"]["real_time"]
    copy_ms = look["BM_Copy1080p"]["real_time"]
    cv_ms = timed(lambda: cv2.transform(frame, m))
    rows.append(("Grade 1920×1080 vs cv2.transform 3×4", grade_ms, cv_ms))
    rows.append(("Grade 1920×1080 vs our plain copy", grade_ms, copy_ms))

    png = ours("bench_png", "BM_EncodePNG1080p")
    for arg, label in ((0, "clean"), (1, "noisy")):
        b = png[f"BM_EncodePNG1080p/{arg}"]
        img = test_frame(arg == 1)
        size = len(cv2.imencode(".png", img)[1])
        cv = timed(lambda: cv2.imencode(".png", img))
        rows.append((f"PNG encode {label} ({int(b['bytes'])} B vs OpenCV {size} B)", b["real_time"], cv))

    print(f"{'work':58} {'ours ms':>9} {'peer ms':>9} {'peer/ours':>9}")
    for name, a, p in rows:
        print(f"{name:58} {a:9.3f} {p:9.3f} {p / a:9.2f}")


if __name__ == "__main__":
    main()
