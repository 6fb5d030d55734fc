#!/usr/bin/python3
"""The window as a person drives it, on a screen of its own: started under Xvfb, the unit's
address typed into the target field, the green "连接" pressed, then the leftmost blue button
("查询当前配置") once connected. Run on the control host (tarnel-lab exec); prints one JSON
object: the window's trace and where it found the buttons. Screenshots are left in WORK.

    window.py TARNEL ADDRESS WORK
"""

import json
import os
import re
import subprocess
import sys
import time

SCREEN = (1920, 1080)


def Screenshot(env, path):
    """The root window as (width, height, RGB bytes), kept as path too."""
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env,
                          capture_output=True, check=True, timeout=30).stdout
    with open(path, "wb") as file:
        file.write(shot)
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", shot)
    return int(head[1]), int(head[2]), shot[head.end():]


def Pixels(shot, wanted, top=0):
    """The (x, y) of every pixel from row top down whose colour wanted takes."""
    width, height, rgb = shot
    return [(x, y) for y in range(top, height) for x in range(width)
            if wanted(rgb[3 * (y * width + x)], rgb[3 * (y * width + x) + 1],
                          rgb[3 * (y * width + x) + 2])]


def Green(r, g, b):  # the connect button's scheme
    return r < 20 and g > 55 and g > 2 * b


def Blue(r, g, b):  # an enabled button's scheme, not the log's text
    return r < 35 and g > 110 and b > 140 and b > g


def Button(points, along, least):
    """The bounding box of the rows (along=1) or columns (along=0) holding at least least
    points: a button's solid face, not a lamp's few pixels."""
    counts = {}
    for point in points:
        counts[point[along]] = counts.get(point[along], 0) + 1
    lines = sorted(k for k, n in counts.items() if n >= least)
    if not lines:
        return None
    if along == 0:  # the leftmost run of columns
        run = [lines[0]]
        for k in lines[1:]:
            if k != run[-1] + 1:
                break
            run.append(k)
        inside = [p for p in points if run[0] <= p[0] <= run[-1]]
    else:
        inside = [p for p in points if p[1] in set(lines)]
    xs = [p[0] for p in inside]
    ys = [p[1] for p in inside]
    return [min(xs), min(ys), max(xs), max(ys)]


def Centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def WaitFor(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        found = condition()
        if found:
            return found
        if time.monotonic() > deadline:
            raise SystemExit(f"window.py: {what} not within {seconds} s")
        time.sleep(0.2)


def Traced(path, pattern):
    try:
        with open(path, errors="replace") as file:
            return [line for line in file if re.search(pattern, line)]
    except FileNotFoundError:
        return []


def Drive(tarnel, address, work, env):
    trace = os.path.join(work, "trace.txt")
    app = subprocess.Popen([tarnel, "--trace", trace], cwd=work, env=env,
                           stdout=open(os.path.join(work, "tarnel.log"), "w"),
                           stderr=subprocess.STDOUT)
    try:
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Tarnel$"], env=env,
                       check=True, timeout=30, capture_output=True)

        def Connect():
            shot = Screenshot(env, os.path.join(work, "start.ppm"))
            return Button(Pixels(shot, Green), 1, 40)
        connect = WaitFor(Connect, 20, "the green connect button")
        # Tab takes the focus to the target field, which takes the address as typed.
        subprocess.run(["xdotool", "key", "Tab"], env=env, check=True)
        subprocess.run(["xdotool", "type", "--delay", "40", address], env=env, check=True)
        subprocess.run(["xdotool", "mousemove", *map(str, Centre(connect)), "click", "1"],
                       env=env, check=True)
        WaitFor(lambda: Traced(trace, r"\| connected$"), 20, "connected")

        def Query():
            shot = Screenshot(env, os.path.join(work, "connected.ppm"))
            return Button(Pixels(shot, Blue, connect[3] + 4), 0, 15)
        query = WaitFor(Query, 20, "the blue buttons of a connected window")
        subprocess.run(["xdotool", "mousemove", str(query[0] + 20), str(Centre(query)[1]),
                        "click", "1"], env=env, check=True)
        WaitFor(lambda: Traced(trace, r" RX .*\| config"), 20, "a configuration received")
        Screenshot(env, os.path.join(work, "read.ppm"))
        with open(trace, errors="replace") as file:
            lines = file.read().splitlines()
        return {"connect": connect, "query": query, "trace": lines}
    finally:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def main(tarnel, address, work):
    # Xvfb picks a display no other server holds and says which on the pipe.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_end)
    try:
        display = os.read(read_end, 16).decode().strip()
        if not display:
            raise SystemExit("window.py: Xvfb did not start (see xvfb.log)")
        env = dict(os.environ, DISPLAY=f":{display}", QT_QPA_PLATFORM="xcb",
                   XDG_RUNTIME_DIR=work, HOME=work)
        print(json.dumps(Drive(tarnel, address, work, env)))
    finally:
        server.terminate()
        server.wait(10)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
