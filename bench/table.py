#!/usr/bin/env python3
"""Turns Google Benchmark JSON (aggregates of repetitions) into one table.

Usage: table.py RESULTS.json [PINNED.json] [--built-in BUILTIN.json]
                [--summary SUMMARY.md]

Benchmarks are named "<family>.<workload>/<implementation>/<n>". For each
(workload, n) the table shows the median time of one operation of kiv and of
every peer, the best like-for-like peer (implementations whose name ends in
"+inline" are the usual C++ form with the comparison inlined, shown but not
counted; nor is "+ref": a reference of another design, or a peer outside
the set a target names), and the ratio kiv / best like-for-like peer. Memory rows show bytes per record
instead of ns. Hash rows also show bytes per cycle against the bound of the
function's loop-carried dependency chain, the cycle time being measured by a
chain of dependent adds (calibrate.add_chain) in the same run. PINNED.json,
when given, holds the threading rows of a run pinned to 2 CPUs.
BUILTIN.json holds kiv's rows from the same program linked with the static
library by link-time optimisation; each gets a row "[built in]" below kiv's
row, against the same peers.

The "kiv.hpp" implementation is kiv through its C++ face, not a peer: a
second table shows it beside kiv's C calls, with the ratio kiv.hpp / kiv.

SUMMARY.md, when asked for, gets one line per workload: kiv / each
like-for-like peer at every n, the goal, and the sizes where it is missed.
"""
import json
import sys
from collections import OrderedDict

# Cycles per byte of each hash function's loop-carried dependency chain
# (docs/benchmarks.md shows the derivation).
HASH_BOUND = {"hash.fnv": 4.0, "hash.wang": 3.0, "hash.jenkins": 19.0 / 12.0}

# Memory caps, bytes per record at 10^6 records.
MEMORY_CAP = {"memory.array": 8.6, "memory.dict": 48.0, "memory.table": 26.0,
              "memory.heap": 8.4}

# Ratio targets of kiv / best like-for-like peer; default 1.0.
RATIO_TARGET = {"thread.create_join": 1.2,
                "thread.signal_pingpong": 1.5, "thread.broadcast8": 1.5,
                "thread.handoff_busy6": 1.5}

# Ratio targets against one named peer rather than the best: workload ->
# (peer, limit). The table walk's goal is set against GLib's, the chained
# table that also stores its hashes; the best peer is still shown.
PEER_TARGET = {"table.walk": ("GHashTable", 3.0)}

# Rows that count spurious returns per waiter and broadcast, with their cap.
SPURIOUS_CAP = {"thread.broadcast_returns8": 1.0}

# Targets of the library built into the program, where they differ.
BUILTIN_TARGET = {"array.queue": 1.2, "array.stack": 1.2, "array.get_random": 1.2}
BUILTIN = " [built in]"

# The C++ face against the C calls it makes: kiv.hpp / kiv, time and memory.
CPP_FACE = "kiv.hpp"
CPP_TARGET = 1.05


def load(path, suffix=""):
    with open(path) as f:
        data = json.load(f)
    rows = OrderedDict()
    context = data.get("context", {})
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        parts = name.split("/")
        if len(parts) < 3:
            continue
        workload, impl, n = parts[0] + suffix, parts[1], parts[2]
        if "bytes_per_record" in b:
            value = b["bytes_per_record"]
        elif "spurious_per_waiter" in b:
            value = b["spurious_per_waiter"]
        elif b.get("items_per_second"):
            value = 1e9 / b["items_per_second"]
        else:
            continue
        if workload == "calibrate.add_chain":
            rows.setdefault((workload, n), OrderedDict()).setdefault("cpu", []).append(value)
            continue
        rows.setdefault((workload, n), OrderedDict())[impl] = value
    return rows, context


def fmt(v):
    if v >= 1000:
        return f"{v:,.0f}"
    if v >= 100:
        return f"{v:.0f}"
    if v >= 10:
        return f"{v:.1f}"
    return f"{v:.2f}"


def size_label(n):
    n = int(n)
    for e in range(9, 0, -1):
        if n == 10 ** e:
            return f"10^{e}"
    if n >= 1 << 20 and n % (1 << 20) == 0:
        return f"{n >> 20} MiB"
    if n >= 1024 and n % 1024 == 0:
        return f"{n >> 10} KiB"
    return str(n)


def judge(workload, n, kiv, impls, ghz):
    """kiv's figure against its peers: (peers, inlined, ratio, target, ok,
    note), ok None where no target applies."""
    peers = [(k, v) for k, v in impls.items() if k not in ("kiv", CPP_FACE) and "+" not in k]
    inlined = [(k.split("+")[0], v) for k, v in impls.items() if "+" in k]
    note = ""
    base = workload.replace(" [2 CPUs]", "").replace(BUILTIN, "")
    ok = None
    ratio = None
    if peers:
        best = min(v for _, v in peers)
        ratio = kiv / best if best > 0 else None
    if base in SPURIOUS_CAP:
        cap = SPURIOUS_CAP[base]
        target = f"≤ {cap} spurious"
        ok = kiv <= cap
        ratio = None
        note = "spurious returns per waiter and broadcast"
    elif base in MEMORY_CAP:
        cap = MEMORY_CAP[base]
        target = f"≤ {cap} B"
        ok = kiv <= cap
    elif base in HASH_BOUND and ghz and int(n) >= 4096:
        bpc = int(n) / (kiv * ghz)
        bound = 1.0 / HASH_BOUND[base]
        frac = bpc / bound
        need = 0.95 if base == "hash.jenkins" else 0.97
        target = f"≥ {need} of bound"
        ok = frac >= need
        note = f"{bpc:.3f} B/cycle, bound {bound:.3f} ({frac:.1%})"
    elif base.startswith("hash."):
        target = "≤ 1.0"
        ok = ratio is not None and ratio <= 1.0
        if ghz:
            note = f"{int(n) / (kiv * ghz):.3f} B/cycle"
    elif base in PEER_TARGET and PEER_TARGET[base][0] in impls:
        peer, limit = PEER_TARGET[base]
        against = kiv / impls[peer]
        target = f"≤ {limit} of {peer}"
        ok = against <= limit
        note = f"kiv / {peer} {against:.2f}"
    else:
        limit = RATIO_TARGET.get(base, 1.0)
        if workload.endswith(BUILTIN):
            limit = BUILTIN_TARGET.get(base, limit)
        target = f"≤ {limit}"
        ok = ratio is not None and ratio <= limit
    return peers, inlined, ratio, target, ok, note


def row(workload, n, kiv, impls, ghz):
    """One line of the table and whether its target was met (None: none)."""
    peers, inlined, ratio, target, ok, note = judge(workload, n, kiv, impls, ghz)
    unit = " B" if workload.startswith("memory.") else ""
    line = "| {} | {} | {}{} | {} | {} | {} | {} {} | {} |".format(
        workload, size_label(n), fmt(kiv), unit,
        ", ".join(f"{k} {fmt(v)}" for k, v in peers) or "-",
        ", ".join(f"{k} {fmt(v)}" for k, v in inlined) or "-",
        f"{ratio:.2f}" if ratio is not None else "-",
        target, "✓" if ok else "✗", note)
    return line, ok


def load_run(args):
    """The rows of RESULTS.json [PINNED.json] [--built-in BUILTIN.json]: all
    of them, the built-in ones, and the run's context."""
    args = list(args)
    builtin = {}
    if "--built-in" in args:
        i = args.index("--built-in")
        builtin, _ = load(args[i + 1])
        del args[i:i + 2]
    rows, context = load(args[0])
    if len(args) > 1:
        pinned, _ = load(args[1], " [2 CPUs]")
        rows.update(pinned)
    return rows, builtin, context


def summary(rows, builtin, order, ghz):
    """One line per workload: kiv / each like-for-like peer at every n, the
    goal, and where it is not met."""
    out = ["| workload | n | kiv / each peer, at each n | goal | met |", "|---|---|---|---|---|"]
    groups = OrderedDict()
    for (workload, n), impls in sorted(rows.items(), key=lambda r: (order[r[0][0]], int(r[0][1]))):
        if "kiv" not in impls:
            continue
        groups.setdefault(workload, []).append((n, impls["kiv"], impls))
        if "kiv" in builtin.get((workload, n), {}):
            groups.setdefault(workload + BUILTIN, []).append((n, builtin[(workload, n)]["kiv"], impls))
    for workload, points in groups.items():
        per_peer = OrderedDict()
        targets, missed, judged = [], [], False
        for n, kiv, impls in points:
            peers, _, _, target, ok, _ = judge(workload, n, kiv, impls, ghz)
            for name, v in peers:
                per_peer.setdefault(name, []).append(f"{kiv / v:.2f}" if v > 0 else "-")
            if target not in targets:
                targets.append(target)
            if ok is not None:
                judged = True
                if not ok:
                    missed.append(size_label(n))
        sizes = " · ".join(size_label(n) for n, _, _ in points)
        if workload.startswith("memory.") or "spurious" in " ".join(targets):
            # Absolute figures here: bytes per record, spurious returns.
            unit = " B" if workload.startswith("memory.") else ""
            cells = "; ".join(f"{k} {fmt(points[0][2][k] if k != 'kiv' else points[0][1])}{unit}"
                              for k in ["kiv"] + list(per_peer))
        else:
            cells = "; ".join(f"{k} {' · '.join(v)}" for k, v in per_peer.items()) or "-"
        met = "-" if not judged else "✓" if not missed else "✗ at " + ", ".join(missed)
        out.append(f"| {workload} | {sizes} | {cells} | {', '.join(targets)} | {met} |")
    return "\n".join(out)


def main():
    args = sys.argv[1:]
    summary_path = None
    if "--summary" in args:
        i = args.index("--summary")
        summary_path = args[i + 1]
        del args[i:i + 2]
    rows, builtin, context = load_run(args)
    ghz = None
    cal = rows.pop(("calibrate.add_chain", "1"), None)
    if cal:
        ghz = 1.0 / (sum(cal["cpu"]) / len(cal["cpu"]))
    out = []
    out.append("| workload | n | kiv | like-for-like peers | shown, not counted | kiv / best | target | note |")
    out.append("|---|---|---|---|---|---|---|---|")
    met = failed = 0
    order = {}
    for workload, _ in rows:
        order.setdefault(workload, len(order))
    for (workload, n), impls in sorted(rows.items(), key=lambda r: (order[r[0][0]], int(r[0][1]))):
        if "kiv" not in impls:
            continue
        lines = [row(workload, n, impls["kiv"], impls, ghz)]
        if "kiv" in builtin.get((workload, n), {}):
            lines.append(row(workload + BUILTIN, n, builtin[(workload, n)]["kiv"], impls, ghz))
        for line, ok in lines:
            out.append(line)
            if ok is not None:
                met += ok
                failed += not ok
    print("\n".join(out))
    print()
    print(f"Times are ns per operation (median of the repetitions); memory rows are bytes per record;"
          f" broadcast_returns rows are spurious returns per waiter and broadcast.")
    if builtin:
        print("Rows \"[built in]\": kiv's static library compiled into the benchmark by link-time optimisation.")
    if ghz:
        print(f"Core clock measured by a chain of dependent adds: {ghz:.2f} GHz.")
    print(f"Targets: {met} met, {failed} not met.")
    cpp_face(rows, order)
    if summary_path:
        with open(summary_path, "w") as f:
            f.write(summary(rows, builtin, order, ghz) + "\n")


def cpp_face(rows, order):
    out = ["", f"C++ face: {CPP_FACE} against the C calls, same workloads and callbacks.", "",
           "| workload | n | kiv | kiv.hpp | kiv.hpp / kiv | target |", "|---|---|---|---|---|---|"]
    met = failed = 0
    for (workload, n), impls in sorted(rows.items(), key=lambda r: (order[r[0][0]], int(r[0][1]))):
        if "kiv" not in impls or CPP_FACE not in impls:
            continue
        c, cpp = impls["kiv"], impls[CPP_FACE]
        ratio = cpp / c if c > 0 else None
        ok = ratio is not None and ratio <= CPP_TARGET
        met += ok
        failed += not ok
        unit = " B" if workload.startswith("memory.") else ""
        out.append(f"| {workload} | {size_label(n)} | {fmt(c)}{unit} | {fmt(cpp)}{unit} | "
                   f"{ratio:.2f} | ≤ {CPP_TARGET} {'✓' if ok else '✗'} |")
    if met + failed == 0:
        return
    print("\n".join(out))
    print()
    print(f"C++ face targets: {met} met, {failed} not met.")


if __name__ == "__main__":
    main()
