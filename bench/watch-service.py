#!/usr/bin/env python3
"""The watch service under load: `quillmark --watch` on a data folder of its
own, with one watch, while documents of the benchmark set are dropped into the
watched folder in bursts (each written under a temporary name and renamed, as
a copy tool does). Prints how many were converted, the delay from each drop to
its page (median, 90th percentile, largest), the throughput from the first
drop to the last page, the service process's own memory (without its offices)
after it started and at the end, the pauses in which no page was written (offices
restarting together show there, while documents wait), the office restarts
the service logged, the service's peak memory with its offices, and how long
SIGTERM took to end it.

Usage: bench/watch-service.py [BUILD_DIR] [--files N] [--burst B]
                              [--interval-ms MS] [--jobs J]
                              [--restart-after N] [--set DIR]
  BUILD_DIR      where the program is (default: build); the script does not
                 build it
  --files N      documents dropped (default 90; the set is repeated for more)
  --burst B      documents per burst (default 10)
  --interval-ms  pause between bursts (default 500)
  --jobs J       "Parallel Conversions" of the service (default: its own
                 default, the number of cores, at most 4)
  --restart-after N
                 "Office Restart After" of the service (default: its own, 200)
  --set DIR      the benchmark set's folder (default build/bench-set, made
                 there by bench/make-bench-set.py when missing)
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HTML_FORMAT = "8=Html Files(*.htm;*.html)"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default=os.path.join(REPO, "build"))
    parser.add_argument("--files", type=int, default=90)
    parser.add_argument("--burst", type=int, default=10)
    parser.add_argument("--interval-ms", type=int, default=500)
    parser.add_argument("--jobs", type=int)
    parser.add_argument("--restart-after", type=int)
    parser.add_argument("--set", default=os.path.join(REPO, "build", "bench-set"))
    return parser.parse_args()


def bench_set(folder):
    # The set is made by the office's own Python, as bench/cli.sh makes it.
    subprocess.run(["/usr/bin/python3", os.path.join(REPO, "bench", "make-bench-set.py"), folder],
                   check=True, stdout=subprocess.DEVNULL)
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if name.startswith("bench-") and name.rsplit(".", 1)[-1] in ("doc", "docx", "rtf"))


def write_data_folder(home, watched, pages, jobs, restart_after):
    os.makedirs(home)
    os.makedirs(watched)
    os.makedirs(pages)
    fields = ["1", watched, pages, "*.doc;*.docx;*.rtf", "No", HTML_FORMAT]
    with open(os.path.join(home, "watcher.ini"), "w", newline="") as file:
        file.write("record count2=1\r\n" + "".join(field + "\r\n" for field in fields))
    settings = []
    if jobs:
        settings.append("Parallel Conversions=%d" % jobs)
    if restart_after is not None:
        settings.append("Office Restart After=%d" % restart_after)
    if settings:
        with open(os.path.join(home, "set.ini"), "w", newline="") as file:
            file.write("[Velmora\\Quillmark]\r\n" + "".join(line + "\r\n" for line in settings))


def own_resident_kb(pid):
    """The VmRSS of one process: the service without its offices."""
    try:
        with open("/proc/%d/status" % pid) as file:
            for line in file:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pauses(times, longer_than):
    """The gaps between consecutive moments that last longer than the bound."""
    ordered = sorted(times)
    return [later - earlier for earlier, later in zip(ordered, ordered[1:])
            if later - earlier > longer_than]


def resident_kb(marker):
    """The summed VmRSS of the processes whose command line holds marker."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as file:
                if marker.encode() not in file.read():
                    continue
            with open("/proc/%s/status" % pid) as file:
                for line in file:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def main():
    args = parse_arguments()
    program = os.path.join(os.path.abspath(args.build_dir), "quillmark")
    if not os.access(program, os.X_OK):
        sys.exit("%s: no program %s (build it first)" % (sys.argv[0], program))
    documents = bench_set(os.path.abspath(args.set))
    work = tempfile.mkdtemp(prefix="quillmark-watch-service.")
    try:
        home, watched, pages = (os.path.join(work, name) for name in ("home", "in", "out"))
        write_data_folder(home, watched, pages, args.jobs, args.restart_after)
        os.makedirs(os.path.join(work, "tmp"))
        environment = dict(os.environ, QUILLMARK_HOME=home, TMPDIR=os.path.join(work, "tmp"),
                           LANG="C.UTF-8")
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        service = subprocess.Popen([program, "--watch"], env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        lines = []
        started = threading.Event()

        def read_output():
            for line in service.stdout:
                lines.append(line.rstrip("\n"))
                if "watch service started" in line:
                    started.set()

        reader = threading.Thread(target=read_output, daemon=True)
        reader.start()
        if not started.wait(60):
            service.kill()
            sys.exit("the service did not start:\n" + "\n".join(lines))

        service_after_start = own_resident_kb(service.pid)
        dropped = {}
        peak = 0
        first_drop = time.monotonic()
        for index in range(args.files):
            source = documents[index % len(documents)]
            name = "%04d-%s" % (index, os.path.basename(source))
            temporary = os.path.join(watched, "." + name + ".part")
            shutil.copyfile(source, temporary)
            os.rename(temporary, os.path.join(watched, name))
            dropped[name.rsplit(".", 1)[0] + ".htm"] = time.time()
            if (index + 1) % args.burst == 0:
                peak = max(peak, resident_kb(home))
                time.sleep(args.interval_ms / 1000)

        deadline = time.monotonic() + 120 + args.files * 2
        while time.monotonic() < deadline:
            peak = max(peak, resident_kb(home))
            if sum(os.path.exists(os.path.join(pages, page)) for page in dropped) == len(dropped):
                break
            time.sleep(0.1)
        time.sleep(2)  # any second conversion of a file would come now
        elapsed = time.monotonic() - first_drop

        service_at_end = own_resident_kb(service.pid)
        stop_start = time.monotonic()
        service.send_signal(signal.SIGTERM)
        code = service.wait(60)
        stop_seconds = time.monotonic() - stop_start
        reader.join(5)

        delays = []
        for page, dropped_at in dropped.items():
            path = os.path.join(pages, page)
            if os.path.exists(path):
                delays.append(os.stat(path).st_mtime - dropped_at)
        converted = sum("successfully convert" in line for line in lines)
        errors = sum(line.startswith("Error") for line in lines)
        last_page = max((os.stat(os.path.join(pages, page)).st_mtime for page in dropped
                         if os.path.exists(os.path.join(pages, page))), default=0)
        span = last_page - min(dropped.values()) if delays else 0
        print("watch service: %d documents dropped in bursts of %d every %d ms, Parallel "
              "Conversions %s, Office Restart After %s"
              % (args.files, args.burst, args.interval_ms, args.jobs if args.jobs else "default",
                 "default" if args.restart_after is None else args.restart_after))
        print("pages written: %d of %d; success lines: %d; error lines: %d"
              % (len(delays), len(dropped), converted, errors))
        if delays:
            delays.sort()
            print("delay from drop to page: median %.2f s, 90th percentile %.2f s, largest %.2f s"
                  % (statistics.median(delays), delays[int(0.9 * (len(delays) - 1))], delays[-1]))
            print("throughput: %.1f documents/s (first drop to last page, %.1f s)"
                  % (len(delays) / span if span > 0 else 0, span))
            written = [os.stat(os.path.join(pages, page)).st_mtime for page in dropped
                       if os.path.exists(os.path.join(pages, page))]
            stalls = pauses(written, 1.0)
            print("pauses over 1 s without a page: %d, %.1f s in all (%.0f %% of the run), "
                  "longest %.1f s" % (len(stalls), sum(stalls),
                                      100 * sum(stalls) / span if span > 0 else 0,
                                      max(pauses(written, 0), default=0)))
        print("office restarts logged: %d"
              % sum("LibreOffice restarted after" in line for line in lines))
        print("peak memory of the service and its offices: %.0f MB" % (peak / 1024))
        print("the service process alone: %.1f MB after it started, %.1f MB at the end"
              % (service_after_start / 1024, service_at_end / 1024))
        print("SIGTERM to exit: %.2f s, exit code %d (waited %.1f s in all)"
              % (stop_seconds, code, elapsed))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
