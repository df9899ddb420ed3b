#!/usr/bin/env python3
"""Black-box run of telvo-companion.exe under Wine against the Linux CAD simulator.

Usage: black_box.py EXE CAD_SIM WINE_RUN PREFIX

Runs the real .exe in the given Wine prefix (made by WINE_RUN on first use) as a user
would: version, health, handoff and synchronised state, a field action reaching the
simulator, settings saved in the profile, auto-start with Wine's own reg, a second copy,
the log file without standard error, taskkill while an event stream is open, an upgrade
over the running installed copy, the command line typed at cmd.exe (the .com twin), and the
icon, version and manifest resources. Prints
one line per check with its time, and "N passed, N failed" at the end.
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

EXE, CAD_SIM, WINE_RUN, PREFIX = sys.argv[1:5]
FETCH = str(pathlib.Path(EXE).parent / "http_fetch.exe")
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail else ""), flush=True)
    return ok


def wine(*args, timeout=60):
    """Runs a Windows program (or one of Wine's own, by name) to its end."""
    return subprocess.run([WINE_RUN, PREFIX, *args], capture_output=True, timeout=timeout)


def text(b):
    return b.decode("utf-8", "replace").replace("\r\n", "\n")


def http(port, method, path, body=None):
    """One request from a Windows process (http_fetch.exe): the service tells the owner of
    a Windows process only."""
    args = [FETCH, str(port), method, path] + ([json.dumps(body)] if body is not None else [])
    try:
        out = wine(*args, timeout=20)
    except subprocess.TimeoutExpired as e:
        raise OSError("http_fetch did not finish") from e
    if out.returncode != 0:
        raise OSError(f"http_fetch exit {out.returncode}")
    status, _, rest = out.stdout.partition(b"\n")
    return int(status), rest


def pe_subsystem(path):
    """The Subsystem field of a PE file: 2 graphical, 3 console."""
    data = pathlib.Path(path).read_bytes()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[pe + 24 + 68:pe + 24 + 70], "little")


def wait_for(fn, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            v = fn()
            if v:
                return v
        except OSError:
            pass
        time.sleep(0.1)
    return None


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def windows_path(unix_path):
    return text(wine("winepath", "-w", str(unix_path)).stdout).strip()


def unix_path(win_path):
    return pathlib.Path(text(wine("winepath", "-u", win_path).stdout).strip())


def main():
    t0 = time.monotonic()
    out = wine(EXE, "--version")
    check("--version prints the version", out.returncode == 0 and text(out.stdout) == "TELVO Companion 0.1.2\n",
          repr(out.stdout))

    # Typed at a cmd.exe prompt: the bare name runs the console twin (.com), which prints in
    # the console and returns the program's status. The .exe stays a graphical program.
    folder = windows_path(pathlib.Path(EXE).resolve().parent)
    out = wine("cmd", "/c", f"cd /d {folder} && telvo-companion --version")
    check("cmd /c: --version prints the version, status 0",
          out.returncode == 0 and text(out.stdout) == "TELVO Companion 0.1.2\n", repr(out.stdout))
    out = wine("cmd", "/c", f"cd /d {folder} && telvo-companion --help")
    check("cmd /c: --help prints the usage, status 0",
          out.returncode == 0 and text(out.stdout).startswith("Usage: telvo-companion [option]\n") and
          "--install-autostart" in text(out.stdout), text(out.stdout)[:80])
    out = wine("cmd", "/c", f"cd /d {folder} && set LOCALAPPDATA=&& telvo-companion --install-autostart")
    check("cmd /c: a failing option returns status 1 and says why",
          out.returncode == 1 and "LOCALAPPDATA is not available" in text(out.stderr), text(out.stderr).strip())
    com = pathlib.Path(EXE).with_suffix(".com")
    check("the .exe is a graphical program, its .com twin a console one",
          pe_subsystem(EXE) == 2 and pe_subsystem(com) == 3, f"{pe_subsystem(EXE)} {pe_subsystem(com)}")

    # Explorer and the file's properties read these.
    listing = subprocess.run(["wrestool", "-l", EXE], capture_output=True, text=True).stdout
    version = subprocess.run(["wrestool", "-x", "--raw", "--type=16", EXE], capture_output=True).stdout.decode("utf-16-le", "replace")
    manifest = subprocess.run(["wrestool", "-x", "--raw", "--type=24", EXE], capture_output=True).stdout.decode("utf-8", "replace")
    check("the .exe has its icon, version resource and manifest",
          "--type=14" in listing and "--type=3" in listing and
          all(f"{k}\0" in version for k in ("CompanyName", "ProductName", "LegalCopyright")) and
          "0.1.2\0" in version and 'version="0.1.2.0"' in manifest, listing.count("\n"))

    env = text(wine("cmd", "/c", "echo %USERPROFILE%^|%LOCALAPPDATA%").stdout).strip().split("|")
    profile, local = unix_path(env[0]), unix_path(env[1])
    config_dir = profile / ".telvo-companion"
    install_dir = local / "TELVO Companion"
    installed = install_dir / "TELVOCompanion.exe"
    installed_win = env[1] + r"\TELVO Companion\TELVOCompanion.exe"
    # A clean profile: nothing left by an earlier run.
    shutil.rmtree(config_dir, ignore_errors=True)
    shutil.rmtree(install_dir, ignore_errors=True)
    wine("reg", "delete", RUN_KEY, "/v", "TELVOCompanion", "/f")

    port, sim_port = free_port(), free_port()
    config_dir.mkdir(parents=True)
    (config_dir / "config.json").write_text(json.dumps({"listen": f"127.0.0.1:{port}"}))

    # Auto-start: the copy and the Run value, seen by Wine's real reg.
    t = time.monotonic()
    out = wine(EXE, "--install-autostart")
    install_s = time.monotonic() - t
    check("--install-autostart", out.returncode == 0 and
          text(out.stdout) == "TELVO Companion auto-start installed\n", text(out.stdout + out.stderr))
    check("the installed copy is the .exe", installed.is_file() and
          installed.read_bytes() == pathlib.Path(EXE).read_bytes())
    q = wine("reg", "query", RUN_KEY, "/v", "TELVOCompanion")
    expected = f'TELVOCompanion    REG_SZ    "{installed_win}" --background'
    check("reg query shows the Run value", q.returncode == 0 and expected in text(q.stdout), text(q.stdout))

    # The installed copy runs as it would after sign-in; its log goes to a file of ours.
    log = open(pathlib.Path(PREFIX).parent / "black-box-service.log", "wb")
    t = time.monotonic()
    service = subprocess.Popen([WINE_RUN, PREFIX, str(installed), "--background"],
                               stdout=subprocess.DEVNULL, stderr=log)
    ok = wait_for(lambda: http(port, "GET", "/v1/health")[0] == 200, 30)
    health_s = time.monotonic() - t
    check("/v1/health answers", bool(ok), f"{health_s:.2f} s after start")

    out = wine(EXE, "--background")
    check("a second copy on the same port exits 1", out.returncode == 1 and "listen tcp" in text(out.stderr),
          text(out.stderr).strip().replace("\n", " | "))

    # Started as the sign-in Run entry starts it, without standard error: the same lines go to
    # the log file under LOCALAPPDATA.
    out = wine("start", "/wait", windows_path(pathlib.Path(EXE).resolve()), "--background")
    logfile = install_dir / "companion.log"
    logged = logfile.read_text(errors="replace") if logfile.exists() else ""
    check("without standard error the log goes to companion.log",
          out.returncode == 1 and "listening on" in logged and "listen tcp" in logged,
          f"status {out.returncode}: " + logged.strip().replace("\n", " | "))

    # Handoff from the simulator, then a synchronised state.
    sim = subprocess.Popen([CAD_SIM, "--listen", f"127.0.0.1:{sim_port}", "--companion",
                            f"http://127.0.0.1:{port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        t = time.monotonic()

        def synced():
            status, body = http(port, "GET", "/v1/state")
            s = json.loads(body)
            return s if status == 200 and s.get("authenticated") and s.get("units") and \
                s.get("currentAssignment") else None
        state = wait_for(synced, 30)
        sync_s = time.monotonic() - t
        check("handoff leads to a synchronised /v1/state", bool(state) and
              state["selectedUnit"]["callsign"] == "1A12", f"{sync_s:.2f} s after the simulator started")

        t = time.monotonic()
        status, body = http(port, "POST", "/v1/actions", {"action": "unit.status", "value": "out_of_service"})
        action_s = time.monotonic() - t
        with urllib.request.urlopen(f"http://127.0.0.1:{sim_port}/sim/requests", timeout=10) as r:
            sent = r.read()
        check("a field action reaches the simulator", status == 200 and
              {"method": "POST", "path": "/v1/me/units/unit-1a12/status", "body": {"status": "out_of_service"}}
              in json.loads(sent), f"{action_s:.2f} s, {text(body)[:200]}")

        units = [u["id"] for u in state["units"]] if state else []
        chosen = units[-1] if units else "unit-x"
        status, _ = http(port, "POST", "/v1/config", {"selectedUnitId": chosen})
        saved = json.loads((config_dir / "config.json").read_text())
        check(r"settings are saved in %USERPROFILE%\.telvo-companion\config.json",
              status == 200 and saved.get("selectedUnitId") == chosen and
              saved.get("listen") == f"127.0.0.1:{port}" and not (config_dir / "config.json.tmp").exists(),
              json.dumps(saved))
    finally:
        sim.terminate()
        sim.wait()

    # taskkill without /f while an event stream is open: exit status 0 within 3 s.
    stream = subprocess.Popen([WINE_RUN, PREFIX, FETCH, str(port), "STREAM", "/v1/browser/events?surface=mdt"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    head = stream.stdout.readline()
    ready = wait_for(lambda: json.loads(http(port, "GET", "/v1/state")[1])["browser"]["mdt"] == 1, 20)
    check("an event stream is open", head.strip() == b"200" and bool(ready), head)
    t = time.monotonic()
    kill = wine("taskkill", "/im", "TELVOCompanion.exe")
    sent = time.monotonic()
    try:
        code = service.wait(timeout=10)
    except subprocess.TimeoutExpired:
        service.kill()
        code = None
    stop_s, taskkill_s = time.monotonic() - sent, sent - t
    try:
        stream.wait(timeout=10)
    except subprocess.TimeoutExpired:
        stream.kill()
    log.close()
    # From the moment taskkill has delivered WM_CLOSE; starting taskkill.exe itself under Wine
    # takes its own while.
    check("taskkill ends the service with status 0 within 3 s", kill.returncode == 0 and code == 0 and stop_s < 3,
          f"status {code} {stop_s:.2f} s after taskkill returned ({taskkill_s:.2f} s to run it)")

    # Upgrade: installing over a running installed copy asks it to quit (WM_CLOSE to its hidden
    # window), replaces the file and starts it again with --background.
    installed.write_bytes(installed.read_bytes() + b"\0")  # an older file than the .exe
    installed_copy = subprocess.Popen([WINE_RUN, PREFIX, installed_win, "--background"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: http(port, "GET", "/v1/health")[0] == 200, 30)
    t = time.monotonic()
    # Into files, not pipes: under Wine the restarted copy keeps the caller's standard error
    # (a Unix descriptor every Wine process inherits), and a pipe would never end.
    with open(pathlib.Path(PREFIX).parent / "black-box-upgrade.out", "w+b") as o, \
            open(pathlib.Path(PREFIX).parent / "black-box-upgrade.err", "w+b") as e:
        status = subprocess.run([WINE_RUN, PREFIX, EXE, "--install-autostart"], stdout=o, stderr=e,
                                timeout=60).returncode
        o.seek(0)
        e.seek(0)
        out = subprocess.CompletedProcess([], status, o.read(), e.read())
    upgrade_s = time.monotonic() - t
    try:
        old_code = installed_copy.wait(timeout=10)
    except subprocess.TimeoutExpired:
        old_code = None
    back = wait_for(lambda: http(port, "GET", "/v1/health")[0] == 200, 30)
    check("--install-autostart over the running installed copy replaces and restarts it",
          out.returncode == 0 and text(out.stdout) == "TELVO Companion auto-start installed\n" and
          old_code == 0 and installed.read_bytes() == pathlib.Path(EXE).read_bytes() and bool(back),
          f"status {out.returncode} in {upgrade_s:.2f} s, the running copy ended {old_code}; "
          + text(out.stderr).strip().replace("\n", " | "))
    wine("taskkill", "/im", "TELVOCompanion.exe")
    wait_for(lambda: not port_open(port), 10)

    for attempt in (1, 2):
        t = time.monotonic()
        out = wine(EXE, "--remove-autostart")
        remove_s = time.monotonic() - t
        check(f"--remove-autostart ({attempt})", out.returncode == 0 and
              text(out.stdout) == "TELVO Companion auto-start removed\n", text(out.stdout + out.stderr).strip())
    q = wine("reg", "query", RUN_KEY, "/v", "TELVOCompanion")
    check("reg query no longer finds the value", q.returncode == 1, text(q.stdout).strip())

    print(f"figures: health {health_s:.2f} s after start, synchronised {sync_s:.2f} s after the simulator "
          f"started, field action {action_s:.2f} s, install {install_s:.2f} s, upgrade {upgrade_s:.2f} s, "
          f"remove {remove_s:.2f} s, "
          f"taskkill.exe {taskkill_s:.2f} s then exit {stop_s:.2f} s, whole run {time.monotonic() - t0:.1f} s")
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
