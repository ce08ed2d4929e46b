#!/usr/bin/env python3
"""Draws the results of one run as charts, one SVG per family.

Usage: charts.py OUTDIR RESULTS.json [PINNED.json] [--built-in BUILTIN.json]

Reads what table.py reads. Each family (array, dict, table, heap, hash,
thread) gets OUTDIR/<family>.svg with one panel per workload: ns per
operation against n on log scales, a line for kiv, one for kiv built in
(dashed) and one per like-for-like peer. A workload measured at one n only
(the threading rows, by number of threads) is drawn as bars instead, kiv
first. memory.svg has the bytes per record of every container at 10^6.
Needs matplotlib (Debian: python3-matplotlib); without it, says so and
draws nothing.
"""
import os
import sys
from collections import OrderedDict

from table import BUILTIN, CPP_FACE, load_run, size_label

FAMILIES = ["array", "dict", "table", "heap", "hash", "thread"]


def peers_of(impls):
    """kiv first, then the like-for-like peers, as table.py counts them."""
    names = [k for k in impls if k not in ("kiv", CPP_FACE) and "+" not in k]
    return (["kiv"] if "kiv" in impls else []) + names


def workloads(rows, family):
    out = OrderedDict()
    for (workload, n), impls in rows.items():
        if workload.split(".")[0] == family:
            out.setdefault(workload, []).append((int(n), impls))
    for points in out.values():
        points.sort(key=lambda p: p[0])
    return out


def draw_family(plt, ticker, family, series, builtin, path):
    count = len(series)
    cols = min(3, count)
    rows = (count + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(4.2 * cols, 3.2 * rows), squeeze=False,
                             layout="constrained")
    for ax, (workload, points) in zip(axes.flat, series.items()):
        names = []
        for _, impls in points:
            names += [k for k in peers_of(impls) if k not in names]
        title = workload.split(".", 1)[1]
        if len(points) == 1:
            n, impls = points[0]
            labels = [k for k in names if k in impls]
            values = [impls[k] for k in labels]
            key = (workload.replace(" [2 CPUs]", ""), str(n))
            if " [2 CPUs]" not in workload and "kiv" in builtin.get(key, {}):
                labels.insert(1, "kiv" + BUILTIN)
                values.insert(1, builtin[key]["kiv"])
            colors = ["tab:red" if k.startswith("kiv") else "tab:gray" for k in labels]
            ax.barh(range(len(labels)), values, color=colors)
            ax.set_yticks(range(len(labels)), labels, fontsize=7)
            ax.invert_yaxis()
            unit = "spurious returns per waiter" if "returns" in workload else "ns per operation"
            ax.set_xlabel(unit, fontsize=7)
            ax.set_title(f"{title}, n = {size_label(n)}", fontsize=9)
        else:
            for name in names:
                xs = [n for n, impls in points if name in impls]
                ys = [impls[name] for n, impls in points if name in impls]
                style = dict(color="tab:red", linewidth=2.2, zorder=3) if name == "kiv" else {}
                ax.plot(xs, ys, marker="o", markersize=3, label=name, **style)
                if name == "kiv":
                    bx = [n for n, _ in points if "kiv" in builtin.get((workload, str(n)), {})]
                    by = [builtin[(workload, str(n))]["kiv"] for n in bx]
                    if bx:
                        ax.plot(bx, by, marker="o", markersize=3, linestyle="--",
                                color="tab:red", label="kiv" + BUILTIN, zorder=3)
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.set_xticks([n for n, _ in points], [size_label(n) for n, _ in points], fontsize=7)
            ax.xaxis.set_minor_locator(ticker.NullLocator())
            ax.tick_params(axis="y", labelsize=7)
            ax.set_ylabel("ns per operation", fontsize=7)
            ax.set_title(title, fontsize=9)
            ax.legend(fontsize=6)
        ax.grid(True, alpha=0.3)
    for ax in list(axes.flat)[count:]:
        ax.set_visible(False)
    fig.suptitle(f"{family}: kiv and its peers (lower is better)", fontsize=11)
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)


def draw_memory(plt, rows, path):
    items = [(w.split(".", 1)[1], impls) for (w, n), impls in rows.items() if w.startswith("memory.")]
    if not items:
        return
    fig, axes = plt.subplots(1, len(items), figsize=(3.4 * len(items), 2.8), squeeze=False,
                             layout="constrained")
    for ax, (container, impls) in zip(axes.flat, items):
        labels = peers_of(impls)
        ax.barh(range(len(labels)), [impls[k] for k in labels],
                color=["tab:red" if k == "kiv" else "tab:gray" for k in labels])
        ax.set_yticks(range(len(labels)), labels, fontsize=7)
        ax.invert_yaxis()
        ax.set_xlabel("bytes per record at 10^6", fontsize=7)
        ax.set_title(container, fontsize=9)
        ax.grid(True, alpha=0.3)
    fig.suptitle("memory: kiv and its peers (lower is better)", fontsize=11)
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)


def main():
    outdir = sys.argv[1]
    rows, builtin, _ = load_run(sys.argv[2:])
    rows.pop(("calibrate.add_chain", "1"), None)
    try:
        import matplotlib
        matplotlib.use("Agg")
        matplotlib.rcParams["svg.hashsalt"] = "kiv"  # the same results draw the same file
        import matplotlib.pyplot as plt
        from matplotlib import ticker
    except ImportError:
        print("charts: matplotlib is missing (Debian: python3-matplotlib); no charts drawn",
              file=sys.stderr)
        return
    os.makedirs(outdir, exist_ok=True)
    for family in FAMILIES:
        series = workloads(rows, family)
        if series:
            draw_family(plt, ticker, family, series, builtin, os.path.join(outdir, f"{family}.svg"))
    draw_memory(plt, rows, os.path.join(outdir, "memory.svg"))
    print(f"charts: {outdir}", file=sys.stderr)


if __name__ == "__main__":
    main()
