#!/usr/bin/python3
"""Where the bridge's round trips spend their time, from the scheduler's own timestamps.

Reads `perf sched timehist -w` output (one clock for every thread of both processes) of a
run of sequential bridge calls and follows each trip's hand-overs between the threads of
the program (UI) and its web content process: who woke whom, how long each woken thread
waited for a CPU (the scheduling delay) and how long it ran. A trip ends when the program's
main thread is woken by its IPC thread with the reply's successor, as the benchmarks time it.

  bridge-hops.py TIMEHIST UI_COMM [SLOW_US]

Other answers the web process sends the program (a script evaluation's result) also end a
trip, so a run with pushes shows a few more, shorter trips than calls.

UI_COMM is the program's process name as the scheduler shows it (cut to 15 characters, for
example "qm_webview_benc"), or its process id where several processes share the name; trips over SLOW_US (1000) are broken down one by one.
"""
import bisect
import collections
import re
import sys

LINE = re.compile(r"\s*([\d.]+)\s+\[(\d+)\]\s+(\S.*?)\s{2,}(.*)$")
TASK = re.compile(r"^(.*)\[(\d+)(?:/(\d+))?\]$")


def parse(path):
    events = []
    with open(path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            m = LINE.match(line)
            if not m:
                continue
            text = m.group(3).strip()
            task = TASK.match(text)
            if task:
                name, tid = task.group(1), int(task.group(2))
                pid = int(task.group(3)) if task.group(3) else tid
            elif text == "<idle>":
                name, tid, pid = text, 0, 0
            else:
                continue
            rest = m.group(4)
            event = {"t": float(m.group(1)), "cpu": int(m.group(2)), "name": name, "tid": tid, "pid": pid}
            woke = re.search(r"awakened:\s*(.*)\[(\d+)(?:/(\d+))?\]", rest)
            if woke:
                event["wakee_tid"] = int(woke.group(2))
                event["wakee_pid"] = int(woke.group(3)) if woke.group(3) else int(woke.group(2))
            else:
                fields = rest.split()
                if len(fields) < 3:
                    continue
                try:
                    event["delay"] = float(fields[1]) * 1000.0  # scheduling delay, us
                    event["run"] = float(fields[2]) * 1000.0    # run time, us
                except ValueError:
                    continue
            events.append(event)
    return events


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))] if ordered else 0.0


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    events = parse(sys.argv[1])
    ui_comm = sys.argv[2][:15]
    slow_us = float(sys.argv[3]) if len(sys.argv) > 3 else 1000.0

    if ui_comm.isdigit():
        ui = int(ui_comm)
    else:
        ui_pids = collections.Counter(e["pid"] for e in events if e["name"] == ui_comm and e["tid"] == e["pid"])
        if not ui_pids:
            sys.exit(f"no thread named {ui_comm} in the trace")
        ui = ui_pids.most_common(1)[0][0]

    # The web content process: the process whose threads wake the program's threads most.
    peers = collections.Counter(e["pid"] for e in events if e.get("wakee_pid") == ui and e["pid"] != ui)
    if not peers:
        sys.exit("no other process woke the program")
    web = peers.most_common(1)[0][0]

    # The program's IPC thread: the thread of the program the web process wakes most.
    ipc = collections.Counter(e["wakee_tid"] for e in events if e["pid"] == web and e.get("wakee_pid") == ui)
    ui_ipc = ipc.most_common(1)[0][0]

    names = {}
    for e in events:
        if e["pid"] in (ui, web):
            names[e["tid"]] = ("ui " if e["pid"] == ui else "web ") + e["name"]

    arrivals = [i for i, e in enumerate(events) if e["tid"] == ui_ipc and e.get("wakee_tid") == ui]
    trips = []
    for a, b in zip(arrivals, arrivals[1:]):
        gap = (events[b]["t"] - events[a]["t"]) * 1e6
        spans = []  # (tid, wake time, start, run, delay, cpu) of the two processes' threads
        for e in events[a + 1:b + 1]:
            if "run" in e and e["pid"] in (ui, web):
                start = e["t"] - e["run"] / 1e6
                spans.append((e["tid"], start - e["delay"] / 1e6, start, e["run"], e["delay"], e["cpu"]))
        trips.append((gap, a, b, spans))

    # The first trips include the page's first calls; leave them out.
    trips = trips[10:]
    if not trips:
        sys.exit("too few trips in the trace")

    gaps = [t[0] for t in trips]
    print(f"program {ui}, web process {web}, program IPC thread {ui_ipc}: {len(trips)} trips")
    print(f"trip median {percentile(gaps, 0.5):.0f} us, p90 {percentile(gaps, 0.9):.0f}, "
          f"p99 {percentile(gaps, 0.99):.0f}, max {max(gaps):.0f}")

    def summary(selected, label):
        if not selected:
            return
        waits = [sum(s[4] for s in t[3]) for t in selected]
        largest = [max((s[4] for s in t[3]), default=0.0) for t in selected]
        web_main = [sum(s[3] for s in t[3] if s[0] == web) for t in selected]
        ui_main = [sum(s[3] for s in t[3] if s[0] == ui) for t in selected]
        print(f"{label}: {len(selected)} trips, median per trip: gap {percentile([t[0] for t in selected], 0.5):.0f} us, "
              f"scheduling delay summed over both processes' threads {percentile(waits, 0.5):.0f} us "
              f"(largest single one {percentile(largest, 0.5):.0f} us), "
              f"program's main thread running {percentile(ui_main, 0.5):.0f} us, "
              f"web process's main thread running {percentile(web_main, 0.5):.0f} us")

    summary([t for t in trips if t[0] <= slow_us], f"trips up to {slow_us:.0f} us")
    slow = [t for t in trips if t[0] > slow_us]
    summary(slow, f"trips over {slow_us:.0f} us")

    # For each slow trip: the thread that waited longest for a CPU, and what held that CPU.
    waiting = collections.Counter()
    holders = collections.Counter()
    by_cpu = collections.defaultdict(list)
    for i, e in enumerate(events):
        if "run" in e:
            by_cpu[e["cpu"]].append(i)
    ends = {cpu: [events[i]["t"] for i in indices] for cpu, indices in by_cpu.items()}
    for gap, a, b, spans in slow:
        if not spans:
            continue
        tid, woken, start, run, delay, cpu = max(spans, key=lambda s: s[4])
        waiting[names.get(tid, str(tid))] += 1
        first = bisect.bisect_right(ends[cpu], woken)
        for i in by_cpu[cpu][first:]:
            e = events[i]
            if e["t"] - e["run"] / 1e6 >= start:
                break
            began = e["t"] - e["run"] / 1e6
            if e["t"] > woken and began < start and e["tid"] != tid:
                holders["idle (a sleeping CPU woken)" if e["tid"] == 0 else
                        ("our " if e["pid"] in (ui, web) else "other: ") + e["name"]] += 1
    if slow:
        print("slow trips: the thread that waited longest for a CPU:", ", ".join(f"{n} {c}" for n, c in waiting.most_common(6)))
        print("what ran on that CPU while it waited:", ", ".join(f"{n} {c}" for n, c in holders.most_common(10)))


if __name__ == "__main__":
    main()
