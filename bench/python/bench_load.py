#!/usr/bin/env python3
"""Loading OBJ files in Python: kel.load beside the C call it wraps
(kelLoadOBJ in a C program, c_load) and beside the Python readers Debian
has (Open3D, meshio, pywavefront), paired in one run on the same files.

    bench_load.py --c-load PATH [--rounds N] [--peers open3d,meshio,pywavefront] FILE...

Each measurement runs in a fresh process; kel and the C call alternate,
round by round, and their best rounds are compared (and their medians). Peers run once per file
(they take seconds to minutes). Printed: one table row per file and reader
with its seconds, the triangles it loaded and its time over kel's. Then,
in one more process per file, the best of the rounds of: making every
0-based index array of a loaded model, over the load's time; and a pickle
of the model and back (pickle.dumps, pickle.loads; and with protocol 5's
buffers out of band, as Dask sends them) beside a save as OBJ and a load
of that file, over the pickle's time.
bench_load.py --make DIR writes two small files of the generator's two
forms (v/vt/vn triangles, positions only) for a quick run.
"""
import argparse
import math
import os
import statistics
import subprocess
import sys

KEL = """
import sys, time, kel
path, rounds = sys.argv[1], int(sys.argv[2])
for _ in range(rounds):
    start = time.perf_counter()
    model = kel.load(path)
    print("%.6f" % (time.perf_counter() - start))
    triangles = len(model.faces)
    del model
print(triangles)
"""

# The 0-based index arrays, and pickling against OBJ, in one process.
KEL_MORE = """
import os, pickle, sys, tempfile, time, kel
path, rounds = sys.argv[1], int(sys.argv[2])
NAMES = ("faces", "corner_normals", "corner_texcoords", "triangle_facetnorms", "line_vertices", "line_texcoords",
         "point_vertices")
loads, indices, pickles, bands, objs = [], [], [], [], []
folder = tempfile.mkdtemp()
try:
    for _ in range(rounds):
        start = time.perf_counter()
        model = kel.load(path)
        loads.append(time.perf_counter() - start)
        start = time.perf_counter()
        made = [getattr(model, name) for name in NAMES]
        indices.append(time.perf_counter() - start)
        del made
        start = time.perf_counter()
        again = pickle.loads(pickle.dumps(model, protocol=pickle.HIGHEST_PROTOCOL))
        pickles.append(time.perf_counter() - start)
        del again
        start = time.perf_counter()
        buffers = []
        data = pickle.dumps(model, protocol=5, buffer_callback=buffers.append)
        again = pickle.loads(data, buffers=buffers)
        bands.append(time.perf_counter() - start)
        del again, data, buffers
        out = os.path.join(folder, "out.obj")
        start = time.perf_counter()
        model.save(out)
        again = kel.load(out)
        objs.append(time.perf_counter() - start)
        del again, model
finally:
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)
print(min(loads), min(indices), min(pickles), min(bands), min(objs))
"""

# Each peer: what it imports (not timed), and the read, which sets triangles.
PEERS = {
    "open3d": ("import open3d", """
mesh = open3d.io.read_triangle_mesh(path)
triangles = len(mesh.triangles)
"""),
    "meshio": ("import meshio", """
mesh = meshio.read(path)
triangles = sum(len(block.data) for block in mesh.cells if block.type == "triangle")
"""),
    "pywavefront": ("import logging, pywavefront; logging.getLogger('pywavefront').setLevel(logging.ERROR)", """
scene = pywavefront.Wavefront(path, collect_faces=True, create_materials=True)
triangles = sum(len(mesh.faces) for mesh in scene.mesh_list)
"""),
}

PEER = """
import sys, time
%s
path = sys.argv[1]
start = time.perf_counter()
%s
print("%%.6f" %% (time.perf_counter() - start))
print(triangles)
"""


def run(command, timeout):
    """The seconds lines and the triangle count a measuring process printed."""
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "status %d" %
                           done.returncode)
    lines = done.stdout.split()
    return [float(x) for x in lines[:-1]], int(lines[-1])


def make(folder):
    """Two small files in the generator's two forms: a torus of quads cut in
    two, with v/vt/vn corners whose indices differ, and positions only."""
    nu, nv = 40, 50
    os.makedirs(folder, exist_ok=True)
    for name, full in (("tri-small.obj", True), ("pos-small.obj", False)):
        out = []
        for j in range(nv):
            for i in range(nu):
                t, p = 2 * math.pi * i / nu, 2 * math.pi * j / nv
                out.append("v %.6f %.6f %.6f" % ((1 + 0.35 * math.cos(p)) * math.cos(t),
                                                  (1 + 0.35 * math.cos(p)) * math.sin(t), 0.35 * math.sin(p)))
        if full:
            out += ["vt %.6f %.6f" % (i / nu, j / nv) for j in range(nv + 1) for i in range(nu + 1)]
            out += ["vn 0 0 1"] * (nu * nv)
        for j in range(nv):
            for i in range(nu):
                a, b = j * nu + i + 1, j * nu + (i + 1) % nu + 1
                c, d = ((j + 1) % nv) * nu + (i + 1) % nu + 1, ((j + 1) % nv) * nu + i + 1
                ta, tb, tc, td = (j * (nu + 1) + i + 1, j * (nu + 1) + i + 2, (j + 1) * (nu + 1) + i + 2,
                                  (j + 1) * (nu + 1) + i + 1)
                for (x, tx), (y, ty), (z, tz) in (((a, ta), (b, tb), (c, tc)), ((a, ta), (c, tc), (d, td))):
                    out.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (x, tx, x, y, ty, y, z, tz, z) if full else
                               "f %d %d %d" % (x, y, z))
        with open(os.path.join(folder, name), "w") as f:
            f.write("\n".join(out) + "\n")
        print(os.path.join(folder, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--c-load", help="the c_load program")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--peers", default="open3d,meshio,pywavefront")
    parser.add_argument("--timeout", type=float, default=1800)
    parser.add_argument("--make", metavar="DIR")
    args = parser.parse_args()
    if args.make:
        make(args.make)
        return 0
    if not args.c_load or not args.files:
        parser.error("give --c-load and at least one FILE")
    peers = [p for p in args.peers.split(",") if p]
    print("%-14s %-12s %10s %12s %9s" % ("file", "reader", "seconds", "triangles", "vs kel"))
    for path in args.files:
        name = os.path.basename(path)
        c_times, python_times = [], []
        for _ in range(args.rounds):  # alternating, one load per process
            seconds, c_triangles = run([args.c_load, path, "1"], args.timeout)
            c_times += seconds
            seconds, triangles = run([sys.executable, "-c", KEL, path, "1"], args.timeout)
            python_times += seconds
        kel_best = min(python_times)
        print("%-14s %-12s %10.4f %12d %9s" % (name, "C kelLoadOBJ", min(c_times), c_triangles,
                                                "%.2f" % (min(c_times) / kel_best)))
        print("%-14s %-12s %10.4f %12d %9s   (kel in Python over C: %.3f best, %.3f median)" % (
            name, "kel", kel_best, triangles, "1.00", kel_best / min(c_times),
            statistics.median(python_times) / statistics.median(c_times)))
        done = subprocess.run([sys.executable, "-c", KEL_MORE, path, str(args.rounds)], capture_output=True,
                              text=True, timeout=args.timeout)
        if done.returncode == 0:
            load, indices, pickled, band, obj = (float(x) for x in done.stdout.split())
            print("%-14s %-12s %10.4f %12s %9s   (index arrays over the load: %.3f)" % (
                name, "kel indices", indices, "", "", indices / load))
            print("%-14s %-12s %10.4f %12s %9s   (save and load as OBJ over pickle and back: %.1f)" % (
                name, "kel pickle", pickled, "", "", obj / pickled))
            print("%-14s %-12s %10.4f %12s %9s   (the same, buffers out of band as Dask sends them: %.1f)" % (
                name, "kel pickle-5", band, "", "", obj / band))
            print("%-14s %-12s %10.4f" % (name, "kel OBJ", obj))
        else:
            print("%-14s %-12s failed: %s" % (name, "kel indices", done.stderr.strip()[-100:]))
        for peer in peers:
            try:
                seconds, count = run([sys.executable, "-c", PEER % PEERS[peer], path], args.timeout)
                print("%-14s %-12s %10.4f %12d %9.1f" % (name, peer, seconds[0], count, seconds[0] / kel_best))
            except (RuntimeError, subprocess.TimeoutExpired) as failure:
                print("%-14s %-12s %10s %12s %9s   failed: %s" % (name, peer, "-", "-", "-", str(failure)[:100]))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
