#!/usr/bin/env python3
"""The Windows program on a Wine desktop (Xvfb), as its user meets it: the notification-area
icon and its tooltip, the icon's menu, one running copy per session, a newer copy taking
over from an older one, and a port held by another program.

Usage: desktop.py BUILD_DIR CAD_SIM PREFIX

BUILD_DIR holds telvo-companion.exe, telvo-companion-older.exe (the same program reporting
0.1.1) and window_probe.exe, which reaches the companions' hidden windows and icons from
outside, as Explorer and the menu do. PREFIX is a Wine prefix of this run's own, made on
first use with a virtual desktop that has a taskbar and a notification area. The display is
TELVO_DISPLAY when set (an X server already running there), else an Xvfb of our own on a free
display. TELVO_TRAY_SCREENSHOT=path.png saves the icon's open menu, and beside it
path-waiting.png, -connected.png, -emergency.png and -ended.png, the icon enlarged in each of
its four looks, and -ended-notification.png, the corner of the desktop with the notification
of the ended session. Prints one line per check and "N passed, N failed" at the end.
"""
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

from ports import free_port

BUILD, CAD_SIM, PREFIX = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
EXE, OLDER, PROBE = BUILD / "telvo-companion.exe", BUILD / "telvo-companion-older.exe", BUILD / "window_probe.exe"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
DESKTOP = "telvo"
SCREEN = (1024, 768)
BROWSER_CALLS = PREFIX.parent / (PREFIX.name + "-browser-calls.txt")
results = []
env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
           WINEARCH="win64")


def check(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail else ""), flush=True)
    return ok


def wine(*args, timeout=60):
    return subprocess.run(["wine", *map(str, args)], env=env, capture_output=True, timeout=timeout)


def start(*args, log):
    return subprocess.Popen(["wine", *map(str, args)], env=env, stdout=subprocess.DEVNULL,
                            stderr=open(log, "wb"))


def text(b):
    return b.decode("utf-8", "replace").replace("\r\n", "\n")


def probe(*args):
    return text(wine(PROBE, *args).stdout).strip()


def health(port):
    """The version a companion on `port` reports, or None."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/v1/health", timeout=3) as r:
            return json.loads(r.read())["version"]
    except OSError:
        return None


def wait_for(fn, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        v = fn()
        if v:
            return v
        time.sleep(0.2)
    return None


def exit_status(proc, seconds):
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def start_display():
    """The X display: TELVO_DISPLAY, or an Xvfb of ours on a free display number."""
    if os.environ.get("TELVO_DISPLAY"):
        return os.environ["TELVO_DISPLAY"], None
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    return f":{number.decode().strip()}", xvfb


def make_prefix():
    """A prefix whose programs all open on one virtual desktop with a taskbar, and whose
    browser is a recorder of the addresses it is asked to open."""
    ready = PREFIX / ".telvo-desktop-ready"
    if ready.exists():
        return
    subprocess.run(["wineboot", "--init"], env=env, capture_output=True, timeout=300)
    recorder = PREFIX / "record-browser"
    recorder.write_text(f"#!/bin/sh\necho \"$1\" >> '{BROWSER_CALLS}'\n")
    recorder.chmod(0o755)
    for key, name, kind, data in [
        (r"HKCU\Software\Wine\Explorer", "Desktop", "REG_SZ", DESKTOP),
        (r"HKCU\Software\Wine\Explorer\Desktops", DESKTOP, "REG_SZ", f"{SCREEN[0]}x{SCREEN[1]}"),
        (rf"HKCU\Software\Wine\Explorer\Desktops\{DESKTOP}", "EnableShell", "REG_DWORD", "1"),
        (r"HKCU\Software\Wine\WineBrowser", "Browsers", "REG_SZ", str(recorder)),
    ]:
        wine("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f")
    subprocess.run(["wineserver", "-w"], env=env, timeout=120)
    ready.touch()


def browser_calls():
    return BROWSER_CALLS.read_text().split() if BROWSER_CALLS.exists() else []


def corner(left, top, width, height):
    """A part of the screen as a binary PPM, one byte a sample (xwdtopnm may give two)."""
    return subprocess.run(f"xwd -root -display {env['DISPLAY']} | xwdtopnm 2>/dev/null | "
                          f"pnmcut -left {left} -top {top} -width {width} -height {height} | pnmdepth 255",
                          shell=True, capture_output=True).stdout


def ppm_pixels(ppm):
    """The (r, g, b) pixels of a binary PPM."""
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maximum
        while ppm[at:at + 1].isspace():
            at += 1
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    data = ppm[at + 1:]
    return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]


# The icon's colours (platform/tray_icon.cpp), and how close a screen pixel must come.
LOOK_COLOURS = {"green": (63, 185, 80), "amber": (210, 153, 34), "red": (248, 81, 73), "alarm": (182, 35, 36)}


def icon_colours(path=None):
    """How many pixels of each of the icon's colours the bottom right of the taskbar shows, the
    pointer kept away so that no tooltip covers it; with `path`, the icon enlarged eight times."""
    subprocess.run(["xdotool", "mousemove", "300", "300"], env=env, check=False)
    time.sleep(0.5)
    ppm = corner(SCREEN[0] - 40, SCREEN[1] - 28, 40, 28)
    if path:
        png = subprocess.run("pnmscale 8 | pnmtopng", shell=True, input=ppm, capture_output=True).stdout
        pathlib.Path(path).write_bytes(png)
    near = lambda p, c: sum((a - b) ** 2 for a, b in zip(p, c)) <= 30 ** 2
    counts = {name: 0 for name in LOOK_COLOURS}
    for p in ppm_pixels(ppm):
        for name, c in LOOK_COLOURS.items():
            if near(p, c):
                counts[name] += 1
    return counts


def shows(look, counts):
    """Whether the icon's pixels are those of `look`."""
    g, a, r, alarm = counts["green"], counts["amber"], counts["red"], counts["alarm"]
    return {
        "waiting": a >= 6 and g == 0 and r == 0 and alarm < 6,
        "connected": g >= 6 and a == 0 and r == 0 and alarm < 6,
        "ended": r >= 6 and g == 0 and a == 0 and alarm < 6,
        "emergency": alarm >= 60 and g == 0 and a == 0,
    }[look]


def icon_look(look, seconds=10):
    """Waits until the icon shows `look`; saves its picture when screenshots are asked for."""
    shot = os.environ.get("TELVO_TRAY_SCREENSHOT")
    counts = wait_for(lambda: (lambda c: c if shows(look, c) else None)(icon_colours()), seconds)
    final = icon_colours(f"{shot[:-4]}-{look}.png" if shot else None)
    return check(f"the icon's drawing shows '{look}'", counts and shows(look, final), final)


def post(url, body=None):
    data = json.dumps(body).encode() if body is not None else b""
    req = urllib.request.Request(url, data=data, method="POST", headers={"Content-Type": "application/json"})
    return urllib.request.urlopen(req, timeout=10).read()


def notifications(log):
    return log.read_text(errors="replace").count("notification: CAD session ended: open the CAD page")


def screenshot(path):
    """The icon's open menu, from the bottom right of the desktop."""
    display = env["DISPLAY"]
    icon = (SCREEN[0] - 11, SCREEN[1] - 10)
    xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], env=env, check=False)
    xdo("mousemove", *icon, "click", "3")
    time.sleep(1.5)
    xdo("mousemove", icon[0] - 150, icon[1] - 70)  # onto the menu: the tooltip goes
    time.sleep(1)
    shot = subprocess.run(f"xwd -root -display {display} | xwdtopnm 2>/dev/null | "
                          f"pnmcut -left {SCREEN[0] - 400} -top {SCREEN[1] - 200} -width 400 -height 200 | pnmtopng",
                          shell=True, capture_output=True)
    pathlib.Path(path).write_bytes(shot.stdout)
    xdo("mousemove", 300, 300, "click", "1")  # a click elsewhere closes the menu
    return len(shot.stdout) > 0


def main():
    t0 = time.monotonic()
    display, xvfb = start_display()
    env["DISPLAY"] = display
    try:
        make_prefix()
        return run()
    finally:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        print(f"desktop run {time.monotonic() - t0:.1f} s")


def run():
    profile = pathlib.Path(text(wine("winepath", "-u", text(wine("cmd", "/c", "echo %USERPROFILE%").stdout).strip())
                                .stdout).strip())
    config_dir = profile / ".telvo-companion"
    shutil.rmtree(config_dir, ignore_errors=True)
    config_dir.mkdir(parents=True)
    port, sim_port = free_port(), free_port()
    config = json.dumps({"listen": f"127.0.0.1:{port}"}).encode()
    (config_dir / "config.json").write_bytes(config)
    wine("reg", "delete", RUN_KEY, "/v", "TELVOCompanion", "/f")
    BROWSER_CALLS.unlink(missing_ok=True)
    logs = PREFIX.parent

    service_log = logs / "desktop-service.log"
    service = start(EXE, "--background", log=service_log)
    check("the service answers /v1/health", wait_for(lambda: health(port), 30) == "0.1.2")
    check("its icon is in the notification area", probe("icon") == "registered", probe("icon"))
    icon_look("waiting")

    # The tooltip (also the hidden window's title) follows the state through the simulator.
    title = lambda: probe("title")
    check("tooltip before any session", wait_for(lambda: title() == "TELVO Companion: waiting for CAD sign-in", 10),
          title())
    sim = subprocess.Popen([CAD_SIM, "--listen", f"127.0.0.1:{sim_port}", "--companion", f"http://127.0.0.1:{port}"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        connected = "TELVO Companion: connected, unit 1A12"
        check("tooltip once the CAD session synchronised", wait_for(lambda: title() == connected, 30), title())
        icon_look("connected")
        if os.environ.get("TELVO_TRAY_SCREENSHOT"):
            check("screenshot of the icon's menu", screenshot(os.environ["TELVO_TRAY_SCREENSHOT"]))

        # An emergency raised from any control shows on the icon until it is cleared.
        post(f"http://127.0.0.1:{port}/v1/actions", {"action": "emergency.activate", "source": "desktop test"})
        check("tooltip while the emergency is raised",
              wait_for(lambda: title() == "TELVO Companion: EMERGENCY ACTIVE, unit 1A12", 15), title())
        icon_look("emergency")
        post(f"http://127.0.0.1:{port}/v1/actions", {"action": "emergency.clear", "source": "desktop test"})
        check("tooltip once the emergency is cleared", wait_for(lambda: title() == connected, 15), title())
        icon_look("connected")

        # Each ended session raises one notification, however many polls see it ended.
        ended_title = "TELVO Companion: CAD session ended: open the CAD page"
        for n in (1, 2):
            if n == 2:
                post(f"http://127.0.0.1:{sim_port}/sim/handoff")
                check("a new session connects again", wait_for(lambda: title() == connected, 30), title())
            post(f"http://127.0.0.1:{sim_port}/sim/revoke")
            t = time.monotonic()
            ended = wait_for(lambda: title() == ended_title, 15)
            check(f"tooltip once the CAD service refused the token ({n})", ended,
                  f"{time.monotonic() - t:.1f} s after the revocation; {title()}")
            if n == 1:
                icon_look("ended")
                shot = os.environ.get("TELVO_TRAY_SCREENSHOT")
                if shot:
                    time.sleep(2)  # Wine shows the notification after a moment
                    ppm = corner(SCREEN[0] - 400, SCREEN[1] - 200, 400, 200)
                    png = subprocess.run("pnmtopng", shell=True, input=ppm, capture_output=True).stdout
                    pathlib.Path(f"{shot[:-4]}-ended-notification.png").write_bytes(png)
            time.sleep(5)  # three polls or more, all of them refused
            check(f"one notification for ended session {n}", notifications(service_log) == n,
                  f"{notifications(service_log)} notifications so far")
    finally:
        sim.terminate()
        sim.wait()

    # Explorer restarting forgets every icon and broadcasts TaskbarCreated: the icon comes back.
    probe("forget-icon")
    forgotten = probe("icon")
    probe("taskbar-created")
    check("the icon comes back on TaskbarCreated", forgotten == "absent" and
          wait_for(lambda: probe("icon") == "registered", 10), forgotten)

    # The menu's commands, sent as the menu sends them (WM_COMMAND to the hidden window).
    run_value = lambda: wine("reg", "query", RUN_KEY, "/v", "TELVOCompanion").returncode == 0
    probe("command", 2)
    check("'Start when I sign in' installs the Run value", wait_for(run_value, 20))
    probe("command", 2)
    check("'Start when I sign in' again removes it", wait_for(lambda: not run_value(), 20))
    probe("command", 3)
    check("'Open log folder' opens the log's folder in Explorer",
          wait_for(lambda: "TELVO Companion" in probe("shown").splitlines(), 20), probe("shown"))
    probe("command", 1)
    check("'Open dashboard' opens the dashboard in the browser",
          wait_for(lambda: browser_calls() == [f"http://127.0.0.1:{port}/"], 15), browser_calls())

    # A second start opens the running copy's dashboard and ends with status 1.
    t = time.monotonic()
    second = wine(EXE, timeout=30)
    second_s = time.monotonic() - t
    check("a second start opens the running copy's dashboard and exits 1",
          second.returncode == 1 and "already runs here" in text(second.stderr) and
          wait_for(lambda: len(browser_calls()) == 2, 15),
          f"status {second.returncode} in {second_s:.1f} s, browser {browser_calls()}")

    # The MSI installs the Stream Deck plugin beside the program; the menu opens it with the
    # program its type is registered to, which the Stream Deck app is. Here cmd stands in for
    # the app and writes down the file it was given. (Under HKCR: Wine 8's file associations
    # do not read the per-user HKCU\Software\Classes that the app writes on Windows.)
    plugin = pathlib.Path(EXE).parent / "com.telvo.companion.streamDeckPlugin"
    plugin.write_bytes(b"PK\x05\x06" + bytes(18))
    opened = PREFIX.parent / (PREFIX.name + "-streamdeck-opened.txt")
    opened.unlink(missing_ok=True)
    opened_w = text(wine("winepath", "-w", str(opened)).stdout).strip()
    wine("reg", "add", r"HKCR\.streamDeckPlugin", "/ve", "/d", "TelvoTest.StreamDeckPlugin", "/f")
    wine("reg", "add", r"HKCR\TelvoTest.StreamDeckPlugin\shell\open\command", "/ve", "/d",
         f'cmd.exe /c echo %1>> "{opened_w}"', "/f")
    probe("command", 6)
    read = lambda: opened.read_text(errors="replace") if opened.exists() else ""
    check("'Add TELVO keys to Stream Deck' opens the plugin beside the program with its registered program",
          wait_for(lambda: "com.telvo.companion.streamDeckPlugin" in read(), 20), read())
    plugin.unlink()

    t = time.monotonic()
    probe("command", 5)
    code = exit_status(service, 10)
    log = (logs / "desktop-service.log").read_text(errors="replace")
    check("Quit ends the service with status 0 and the settings intact",
          code == 0 and "stopping: Quit in the notification area" in log and
          (config_dir / "config.json").read_bytes() == config and health(port) is None,
          f"status {code} {time.monotonic() - t:.1f} s after Quit")

    # A newer copy takes over from a running older one.
    older = start(OLDER, "--background", log=logs / "desktop-older.log")
    check("the older copy runs", wait_for(lambda: health(port), 30) == "0.1.1")
    t = time.monotonic()
    newer = start(EXE, "--background", log=logs / "desktop-newer.log")
    took = wait_for(lambda: health(port) == "0.1.2", 20)
    takeover_s = time.monotonic() - t
    older_code = exit_status(older, 10)
    newer_log = (logs / "desktop-newer.log").read_text(errors="replace")
    check("a newer version replaces the running older copy",
          took and older_code == 0 and "took over from TELVO Companion v0.1.1" in newer_log,
          f"{takeover_s:.1f} s, older copy status {older_code}")
    probe("command", 5)
    exit_status(newer, 10)

    # Something else holds the port: said in the log and in a notification from the icon. Wine
    # tells the program nothing of its notifications, so it stays up its longest, 10 s.
    with socket.socket() as blocker:
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        held = blocker.getsockname()[1]
        (config_dir / "config.json").write_text(json.dumps({"listen": f"127.0.0.1:{held}"}))
        blocked_log = logs / "desktop-blocked.log"
        t = time.monotonic()
        blocked = start(EXE, "--background", log=blocked_log)
        named = wait_for(lambda: f"127.0.0.1:{held} is in use by another program" in
                         blocked_log.read_text(errors="replace"), 30)
        time.sleep(3)  # Wine shows the notification after a moment
        shot = os.environ.get("TELVO_TRAY_SCREENSHOT")
        if shot:
            subprocess.run(f"xwd -root -display {env['DISPLAY']} | xwdtopnm 2>/dev/null | pnmtopng > "
                           f"'{shot[:-4]}-notification.png'", shell=True)
        code = exit_status(blocked, 20)
        held_s = time.monotonic() - t
    check("a port held by another program is named in a notification, then status 1",
          named and code == 1, f"status {code} after {held_s:.1f} s")

    print(f"figures: take-over {takeover_s:.1f} s, second start {second_s:.1f} s, port held {held_s:.1f} s")
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
