#!/usr/bin/env python3
"""The Windows package: signed, checked, then installed, upgraded and removed under Wine.

Usage: package_test.py WINE_RUN PREFIX

Runs scripts/package-windows with a throwaway certificate made here, checks the signatures
(and that they fail on a file changed after signing), the checksums, the bill of materials
and the MSI's tables, builds a lower version of the MSI from the same programs, and then,
in the given Wine prefix: a fresh install with AUTOSTART=0 (its console twin typed at cmd),
removal, an install of the older version, an upgrade over a running copy, a refused
downgrade, and removal. Prints one line per check and "N passed, N failed" at the end.
"""
import hashlib
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from ports import free_port

WINE_RUN, PREFIX = sys.argv[1:3]
ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build-windows"
FETCH = str(BUILD / "http_fetch.exe")
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEYS = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
LIBRARIES = ["Boost", "nlohmann/json", "{fmt}", "utf8proc", "zlib", "MinGW-w64 runtime", "winpthreads", "libstdc++", "libgcc"]
results = []
figures = {}


def check(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail and not ok else ""), flush=True)
    return ok


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def wine(*args, timeout=120):
    return subprocess.run([WINE_RUN, PREFIX, *args], capture_output=True, timeout=timeout)


def text(b):
    return b.decode("utf-8", "replace").replace("\r\n", "\n")


def msiexec(*args):
    """msiexec to its end. The copy it starts inherits its standard handles and keeps them
    open, so they go to a file, never to a pipe we would wait on."""
    with open(BUILD / "package-test-msiexec.log", "ab") as log:
        for attempt in (1, 2):
            t = time.monotonic()
            code = subprocess.run([WINE_RUN, PREFIX, "msiexec", *args], stdout=log, stderr=log,
                                  stdin=subprocess.DEVNULL, timeout=180).returncode
            took = time.monotonic() - t
            log.write(f"== msiexec {' '.join(args)}: status {code} in {took:.2f} s\n".encode())
            log.flush()
            # Under load Wine now and then fails to start a program at all; no msiexec run
            # ends within 0.1 s, so such a status is Wine's, and msiexec goes once more.
            if code == 0 or took >= 0.1 or attempt == 2:
                return code, took
            log.write(b"== Wine did not start msiexec: once more\n")


def healthy(port):
    try:
        out = wine(FETCH, str(port), "GET", "/v1/health", timeout=20)
    except subprocess.TimeoutExpired:
        return False
    return out.returncode == 0 and out.stdout.startswith(b"200")


def wait_for(fn, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if fn():
            return True
        time.sleep(0.2)
    return False


def copies_running():
    """Linux PIDs of installed copies running in this Wine prefix."""
    pids = []
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            cmdline = (proc / "cmdline").read_bytes()
            environ = (proc / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"TELVOCompanion.exe" in cmdline and f"WINEPREFIX={PREFIX}".encode() in environ:
            pids.append(int(proc.name))
    return pids


def processes_mapping(path):
    """Linux PIDs of processes that have this program file (its real path) mapped: Wine maps a
    program's image from its file, whatever name its command line gives."""
    pids = []
    for proc in pathlib.Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and f" {path}\n" in (proc / "maps").read_text(errors="replace"):
                pids.append(int(proc.name))
        except OSError:
            continue
    return pids


def reg_query(key, value=None):
    out = wine("reg", "query", key, *(["/v", value] if value else []))
    return out.returncode, text(out.stdout)


def uninstall_entry(product_code):
    """The Apps & features entry (per user on Windows; Wine writes it under HKLM)."""
    for key in UNINSTALL_KEYS:
        code, out = reg_query(key + "\\" + product_code)
        if code == 0:
            return out
    return ""


def msi_property(msi, name):
    out = run("msiinfo", "export", str(msi), "Property").stdout
    for line in out.splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    return None


def lower_version(version):
    major, minor, build = (int(x) for x in version.split("."))
    if build:
        return f"{major}.{minor}.{build - 1}"
    return f"{major}.{minor - 1}.0" if minor else f"{major - 1}.0.0"


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


TSA_CONFIG = """[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = {dir}/serial
crypto_device = builtin
signer_cert = {dir}/tsa.pem
signer_key = {dir}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def start_time_stamp_authority(tmp):
    """An RFC 3161 time-stamp service on a free loopback port (openssl ts), with a throwaway
    certificate of its own. Returns its URL and certificate."""
    made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(tmp / "tsa.key"),
               "-out", str(tmp / "tsa.pem"), "-days", "2", "-subj", "/CN=TELVO Companion test time stamps",
               "-addext", "extendedKeyUsage=critical,timeStamping")
    (tmp / "serial").write_text("01\n")
    (tmp / "tsa.cnf").write_text(TSA_CONFIG.format(dir=tmp))

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            (tmp / "query.tsq").write_bytes(query)
            r = run("openssl", "ts", "-reply", "-config", str(tmp / "tsa.cnf"), "-queryfile", str(tmp / "query.tsq"),
                    "-out", str(tmp / "reply.tsr"))
            body = (tmp / "reply.tsr").read_bytes() if r.returncode == 0 else b""
            self.send_response(200 if body else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return (f"http://127.0.0.1:{server.server_address[1]}/" if made.returncode == 0 else None), tmp / "tsa.pem"


def package_checks(tmp):
    """Builds dist/ signed with a throwaway certificate and checks what IT would check."""
    cert, key = tmp / "cert.pem", tmp / "key.pem"
    made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
               "-days", "2", "-subj", "/CN=TELVO Companion test signing", "-addext", "extendedKeyUsage=codeSigning")
    if not check("a throwaway code-signing certificate", made.returncode == 0, made.stderr):
        return None
    t = time.monotonic()
    # Into a folder of the test's own: dist/ may hold a package signed with the real certificate.
    dist = BUILD / "package-test-dist"
    shutil.rmtree(dist, ignore_errors=True)
    tsa_url, tsa_cert = start_time_stamp_authority(tmp)
    env = dict(os.environ, TELVO_SIGN_CERT=str(cert), TELVO_SIGN_KEY=str(key), TELVO_DIST_DIR=str(dist),
               TELVO_SIGN_TIMESTAMP_URL=tsa_url or "")
    env.pop("TELVO_SIGN_PASSWORD_FILE", None)
    built = run(str(ROOT / "scripts/package-windows"), env=env, cwd=ROOT)
    figures["package"] = time.monotonic() - t
    if not check("scripts/package-windows with a certificate and a time-stamp service",
                 tsa_url and built.returncode == 0, built.stderr[-2000:]):
        return None

    version = run("grep", "-oP", r'kVersion = "\K[^"]+', str(ROOT / "src/core/version.hpp")).stdout.strip()
    exe, msi = dist / "telvo-companion.exe", dist / f"TELVO-Companion-{version}-x64.msi"
    com = dist / "telvo-companion.com"
    plugin = dist / "com.telvo.companion.streamDeckPlugin"
    sbom = dist / f"TELVO-Companion-{version}-x64.cdx.json"
    check("dist/ holds the MSI, the .exe, its .com twin, the Stream Deck plugin, SHA256SUMS and the bill of materials",
          sorted(p.name for p in dist.iterdir()) == sorted([exe.name, com.name, plugin.name, msi.name, sbom.name, "SHA256SUMS"]),
          str(sorted(p.name for p in dist.iterdir())))

    for f in (exe, com, msi):
        v = run("osslsigncode", "verify", "-CAfile", str(cert), "-TSA-CAfile", str(tsa_cert), "-in", str(f))
        check(f"osslsigncode verify passes on the signed and time-stamped {f.suffix}", v.returncode == 0 and
              "Timestamp Server Signature verification: ok" in v.stdout, v.stdout[-1500:])
    # Changed after signing: one byte in the middle of the program; a property in the MSI.
    bad_exe, bad_msi = tmp / "changed.exe", tmp / "changed.msi"
    data = bytearray(exe.read_bytes())
    data[len(data) // 2] ^= 0x01
    bad_exe.write_bytes(data)
    shutil.copyfile(msi, bad_msi)
    changed = run("msibuild", str(bad_msi), "-q", "UPDATE `Property` SET `Value` = '0' WHERE `Property` = 'AUTOSTART'")
    for f in (bad_exe, bad_msi):
        v = run("osslsigncode", "verify", "-CAfile", str(cert), "-TSA-CAfile", str(tsa_cert), "-in", str(f))
        check(f"osslsigncode verify fails on a {f.suffix} changed after signing",
              changed.returncode == 0 and v.returncode != 0 and "MISMATCH" in v.stdout, v.stdout[-800:])

    sums = run("sha256sum", "-c", "SHA256SUMS", cwd=dist)
    check("SHA256SUMS verifies the five files", sums.returncode == 0 and sums.stdout.count(": OK") == 5 and
          f"{plugin.name}: OK" in sums.stdout, sums.stdout)
    bom = json.loads(sbom.read_text())
    names = {c["name"]: c for c in bom["components"] if c["type"] == "library"}
    app_hash = bom["metadata"]["component"]["hashes"][0]["content"]
    msi_hash = [c for c in bom["components"] if c["type"] == "file"][0]["hashes"][0]["content"]
    com_hash = [c["hashes"][0]["content"] for c in bom["components"]
                if c["type"] == "application" and {"name": "file", "value": com.name} in c.get("properties", [])]
    check("the bill of materials lists every library with a version and a licence",
          bom["bomFormat"] == "CycloneDX" and set(LIBRARIES) <= set(names) and
          all(c.get("version") and c.get("licenses") for c in names.values()), json.dumps(list(names)))
    boost = names.get("Boost", {})
    debian = run("dpkg-query", "-W", "-f", "${Version}", "libboost1.81-dev").stdout
    check("its versions are the build machine's packages",
          boost.get("version") and debian.startswith(boost["version"]) and
          {"name": "debian:version", "value": debian} in boost.get("properties", []), json.dumps(boost))
    refs = [c["bom-ref"] for c in [bom["metadata"]["component"]] + bom["components"]]
    dangling = [r for d in bom["dependencies"] for r in [d["ref"]] + d["dependsOn"] if r not in refs]
    check("its references are unique and every dependency names one of its components",
          len(refs) == len(set(refs)) and not dangling, f"{refs} {dangling}")
    check("it describes the signed files", app_hash == sha256(exe) and com_hash == [sha256(com)] and
          msi_hash == sha256(msi), f"{com_hash}")
    plugin_entry = [c for c in bom["components"] if {"name": "file", "value": plugin.name} in c.get("properties", [])]
    npm = {c["name"]: c.get("version") for c in bom["components"] if c.get("group") == "npm"}
    check("it lists the Stream Deck plugin with its hash and the npm packages bundled in it, with versions",
          len(plugin_entry) == 1 and plugin_entry[0]["hashes"][0]["content"] == sha256(plugin) and
          "@elgato/streamdeck" in npm and all(npm.values()), json.dumps(npm))
    with zipfile.ZipFile(plugin) as z:
        manifest = json.loads(z.read("com.telvo.companion.sdPlugin/manifest.json"))
        names = z.namelist()
    check("the plugin is a Stream Deck package of the service's version, its bundle inside",
          manifest["UUID"] == "com.telvo.companion" and manifest["Version"] == f"{version}.0" and
          "com.telvo.companion.sdPlugin/bin/plugin.js" in names and "Debug" not in manifest.get("Nodejs", {}),
          f"{manifest.get('Version')} {names}")
    files = run("msiinfo", "export", str(msi), "File").stdout
    shortcuts = run("msiinfo", "export", str(msi), "Shortcut").stdout
    check("the MSI carries the plugin and a Start-menu entry \"Add TELVO keys to Stream Deck\" that opens it",
          "com.telvo.companion.streamDeckPlugin" in files and any(row.split("\t")[2:4] == ["Add TELVO keys to Stream Deck", "StreamDeck"]
                              for row in shortcuts.splitlines()), shortcuts)

    # The MSI's own tables: per user without elevation, the icon in Apps & features.
    suminfo = run("msiinfo", "suminfo", str(msi)).stdout
    check("the MSI is per user and asks for no elevation (word count 10), ProductVersion follows the program",
          "Source: 10 " in suminfo and msi_property(msi, "ALLUSERS") is None and
          msi_property(msi, "ProductVersion") == version, suminfo)
    # (msiinfo writes the icon's bytes into a folder Icon/ of its working folder.)
    icons = run("msiinfo", "export", str(msi), "Icon", cwd=tmp).stdout
    check("Apps & features shows the icon (ARPPRODUCTICON in the Icon table)",
          msi_property(msi, "ARPPRODUCTICON") == "TELVOCompanion.ico" and "\nTELVOCompanion.ico\t" in icons)

    # A lower version of the same program, for the upgrade; built twice, it is the same file.
    old_version = lower_version(version)
    old = [tmp / "old-a.msi", tmp / "old-b.msi"]
    for out in old:
        r = run(sys.executable, str(ROOT / "packaging/windows/build_msi.py"), str(exe), str(com), str(plugin),
                str(BUILD / "telvo-companion.ico"), old_version, str(out), env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        if not check(f"an MSI of version {old_version} from the same programs", r.returncode == 0, r.stderr):
            return None
    check("two MSIs built from the same inputs are byte-identical", old[0].read_bytes() == old[1].read_bytes())
    return {"version": version, "old_version": old_version, "exe": exe, "com": com, "plugin": plugin, "msi": msi,
            "old_msi": old[0]}


def wine_checks(pkg, tmp):
    env = text(wine("cmd", "/c", "echo %USERPROFILE%^|%LOCALAPPDATA%^|%APPDATA%").stdout).strip().split("|")
    unix = [pathlib.Path(text(wine("winepath", "-u", p).stdout).strip()) for p in env]
    profile, local, appdata = unix
    config_dir = profile / ".telvo-companion"
    install_dir = local / "TELVO Companion"
    installed = install_dir / "TELVOCompanion.exe"
    twin = install_dir / "TELVOCompanion.com"
    shortcut = appdata / "Microsoft/Windows/Start Menu/Programs/TELVO Companion.lnk"
    plugin = install_dir / "com.telvo.companion.streamDeckPlugin"
    plugin_shortcut = appdata / "Microsoft/Windows/Start Menu/Programs/Add TELVO keys to Stream Deck.lnk"
    run_data = f'"{env[1]}\\TELVO Companion\\TELVOCompanion.exe" --background'
    msi_w = text(wine("winepath", "-w", str(pkg["msi"])).stdout).strip()
    old_w = text(wine("winepath", "-w", str(pkg["old_msi"])).stdout).strip()
    new_code = msi_property(pkg["msi"], "ProductCode")
    old_code = msi_property(pkg["old_msi"], "ProductCode")

    # A clean profile: no product, copy, value or settings left by an earlier run.
    for m in (msi_w, old_w):
        msiexec("/x", m, "/qn")
    wine("taskkill", "/im", "TELVOCompanion.exe")
    shutil.rmtree(install_dir, ignore_errors=True)
    shutil.rmtree(config_dir, ignore_errors=True)
    wine("reg", "delete", RUN_KEY, "/v", "TELVOCompanion", "/f")
    port = free_port()
    config_dir.mkdir(parents=True)
    settings = json.dumps({"listen": f"127.0.0.1:{port}", "selectedUnitId": "unit-7"})
    (config_dir / "config.json").write_text(settings)

    def value_present():
        code, out = reg_query(RUN_KEY, "TELVOCompanion")
        return code == 0 and f"TELVOCompanion    REG_SZ    {run_data}" in out

    # 1. Fresh install with AUTOSTART=0: everything but the Run value, and nothing started.
    code, figures["install"] = msiexec("/i", msi_w, "/qn", "AUTOSTART=0")
    entry = uninstall_entry(new_code)
    check("AUTOSTART=0: msiexec /i /qn installs the program, its .com twin, the shortcut and the uninstall entry",
          code == 0 and installed.read_bytes() == pkg["exe"].read_bytes() and
          twin.read_bytes() == pkg["com"].read_bytes() and shortcut.is_file() and
          "DisplayName    REG_SZ    TELVO Companion" in entry and
          f"DisplayVersion    REG_SZ    {pkg['version']}" in entry and "Publisher    REG_SZ    TELVO" in entry,
          f"status {code}, {entry}")
    check("it installs the Stream Deck plugin beside the program, and the Start-menu entry that opens it",
          plugin.is_file() and plugin.read_bytes() == pkg["plugin"].read_bytes() and plugin_shortcut.is_file(),
          f"plugin {plugin.exists()}, entry {plugin_shortcut.exists()}")
    code, out = reg_query(RUN_KEY, "TELVOCompanion")
    check("AUTOSTART=0 writes no Run value and starts nothing", code == 1 and not copies_running(), out)
    # Typed at a prompt as the IT guide (docs/it-guide.md) tells IT, quoted for the blank (Wine quotes the argument):
    # the bare name runs the twin, which answers there.
    bare = env[1] + r"\TELVO Companion\TELVOCompanion"
    t = time.monotonic()
    out = wine("cmd", "/c", bare, "--version")
    check("cmd /c with the installed copy's bare name prints the version, status 0",
          out.returncode == 0 and text(out.stdout) == f"TELVO Companion {pkg['version']}\n",
          f"status {out.returncode}, {text(out.stdout + out.stderr)!r}")
    # Wine's cmd waits for a graphical program too and hands it its handles, so the answer
    # alone does not show that the twin gave it. The service run at the prompt lives long
    # enough to see which program the bare name started: the twin, running the .exe.
    with open(tmp / "console.out", "w+b") as console_out:
        console = subprocess.Popen([WINE_RUN, PREFIX, "cmd", "/c", bare, "--background"], stdout=console_out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        up = wait_for(lambda: healthy(port), 30)
        twins = processes_mapping(twin.resolve())
        wine("taskkill", "/im", "TELVOCompanion.exe")
        try:
            status = console.wait(timeout=30)
        except subprocess.TimeoutExpired:
            console.kill()
            status = None
        console_out.seek(0)
        logged = text(console_out.read())
    figures["twin"] = time.monotonic() - t
    check("cmd /c with the bare name and --background: the twin runs the service, which logs into the console "
          "and stops cleanly with status 0", up and twins and status == 0 and
          f"listening on http://127.0.0.1:{port}" in logged,
          f"health {up}, twin {twins}, status {status}, {logged!r}")
    # The dashboard's auto-start button writes the value itself; removal must take it too.
    out = wine(str(installed), "--install-autostart")
    check("the installed copy's own --install-autostart writes the Run value",
          out.returncode == 0 and value_present(), text(out.stdout + out.stderr))

    # 2. Removal: all of it but the settings, also a Run value the program wrote itself.
    (install_dir / "companion.log").write_text("a line\n")
    (install_dir / "companion.old.log").write_text("older\n")
    code, figures["remove"] = msiexec("/x", msi_w, "/qn")
    code_q, out = reg_query(RUN_KEY, "TELVOCompanion")
    check("msiexec /x /qn removes the folder (the .com and the logs too), the shortcut, the uninstall entry and "
          "the Run value", code == 0 and not twin.exists() and not install_dir.exists() and not shortcut.exists()
          and not plugin_shortcut.exists() and not uninstall_entry(new_code) and code_q == 1, f"status {code}, folder {list(install_dir.glob('*')) if install_dir.exists() else []}, "
          f"shortcut {shortcut.exists()}, value {out.strip()}")
    check("the settings stay", (config_dir / "config.json").read_text() == settings)

    # 3. The older version, installed as IT would: it writes the Run value and starts the copy.
    code, _ = msiexec("/i", old_w, "/qn")
    entry = uninstall_entry(old_code)
    t = time.monotonic()
    check("msiexec /i /qn installs the files, the shortcut, the uninstall entry and the Run value",
          code == 0 and installed.is_file() and twin.is_file() and shortcut.is_file() and
          f"DisplayVersion    REG_SZ    {pkg['old_version']}" in entry and value_present(), f"status {code}, {entry}")
    check("the installed copy answers /v1/health once started", wait_for(lambda: healthy(port), 30))
    figures["started"] = time.monotonic() - t
    # The running copy from here on is one of ours, to see how it ends.
    wine("taskkill", "/im", "TELVOCompanion.exe")
    wait_for(lambda: not copies_running(), 15)
    service = subprocess.Popen([WINE_RUN, PREFIX, str(installed), "--background"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ok = wait_for(lambda: healthy(port), 30)
    check("a copy runs from the installed place", ok)

    # 4. The newer version over the running copy: asked to quit, replaced, started again.
    code, figures["upgrade"] = msiexec("/i", msi_w, "/qn")
    try:
        status = service.wait(timeout=15)
    except subprocess.TimeoutExpired:
        service.kill()
        status = None
    check("upgrading over a running copy: msiexec ends 0 and the copy quits with status 0",
          code == 0 and status == 0, f"msiexec {code}, copy {status}")
    t = time.monotonic()
    running = wait_for(lambda: healthy(port), 30)
    entry_new, entry_old = uninstall_entry(new_code), uninstall_entry(old_code)
    check("a companion is running afterwards, from the newer package", running and copies_running() and
          f"DisplayVersion    REG_SZ    {pkg['version']}" in entry_new and not entry_old and value_present(),
          f"health {running}, old entry {bool(entry_old)}")
    figures["restarted"] = time.monotonic() - t
    # An older package over a newer one is refused (1603; Linux sees its low 8 bits) before it
    # touches anything.
    code, _ = msiexec("/i", old_w, "/qn")
    check("the older package is refused over the newer one, and the copy keeps running",
          code == 1603 & 0xFF and uninstall_entry(new_code) and not uninstall_entry(old_code) and healthy(port),
          f"status {code}")

    # 5. Removal stops the running copy.
    code, _ = msiexec("/x", msi_w, "/qn")
    stopped = wait_for(lambda: not copies_running(), 15)
    check("msiexec /x stops the running copy and removes all of it but the settings",
          code == 0 and stopped and not healthy(port) and not install_dir.exists() and not shortcut.exists()
          and not value_present() and (config_dir / "config.json").read_text() == settings,
          f"status {code}, stopped {stopped}")


def main():
    t0 = time.monotonic()
    (BUILD / "package-test-msiexec.log").unlink(missing_ok=True)
    with tempfile.TemporaryDirectory(prefix="telvo-package-test-") as tmp:
        pkg = package_checks(pathlib.Path(tmp))
        if pkg:
            wine_checks(pkg, pathlib.Path(tmp))
    print("figures: " + ", ".join(f"{k} {v:.1f} s" for k, v in figures.items()) +
          f", whole run {time.monotonic() - t0:.1f} s")
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
