#!/usr/bin/env python3
"""Builds the per-user MSI of TELVO Companion from a built .exe, reproducibly.

Usage: build_msi.py EXE COM PLUGIN ICON VERSION OUT.msi

EXE is the program, COM its console twin (installed beside it as TELVOCompanion.com, so that
the bare name typed at a prompt answers in that console), PLUGIN the Stream Deck plugin
(installed beside them, with a Start-menu entry that opens it in the Stream Deck app).

The same inputs and SOURCE_DATE_EPOCH (seconds; required) give the same bytes: every GUID
is derived from the upgrade code and the inputs, the payload carries the epoch as its date,
wixl and msibuild run with the clock stopped at the epoch (faketime), and custom actions
have explicit sequence numbers. Needs wixl and msibuild (msitools) and faketime.
"""
import datetime
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import uuid

HERE = pathlib.Path(__file__).resolve().parent
WXS = HERE / "telvo-companion.wxs"


def fail(message):
    print(f"build_msi: {message}", file=sys.stderr)
    sys.exit(1)


def upgrade_code(wxs_text):
    m = re.search(r'UpgradeCode="([0-9a-fA-F-]{36})"', wxs_text)
    if not m:
        fail(f"no UpgradeCode in {WXS}")
    return uuid.UUID(m.group(1))


def msi_guid(u):
    return "{" + str(u).upper() + "}"


def main():
    if len(sys.argv) != 7:
        fail("usage: build_msi.py EXE COM PLUGIN ICON VERSION OUT.msi")
    exe, com, plugin, icon, version, out = sys.argv[1:]
    # Windows Installer compares major.minor.build, each part at most 255.255.65535.
    if not re.fullmatch(r"\d{1,3}\.\d{1,3}\.\d{1,5}", version):
        fail(f"version {version!r} is not major.minor.build")
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH (seconds since 1970) is not set")
    for path in (exe, com, plugin, icon):
        if not os.path.isfile(path):
            fail(f"{path} is missing")

    wxs_text = WXS.read_text()
    upgrade = upgrade_code(wxs_text)
    exe_bytes = pathlib.Path(exe).read_bytes()
    com_bytes = pathlib.Path(com).read_bytes()
    icon_bytes = pathlib.Path(icon).read_bytes()
    plugin_bytes = pathlib.Path(plugin).read_bytes()
    inputs = hashlib.sha256()
    for part in (version.encode(), wxs_text.encode(), exe_bytes, com_bytes, icon_bytes, plugin_bytes):
        inputs.update(hashlib.sha256(part).digest())

    # A new product code per version (a major upgrade replaces the older product); the same
    # component GUIDs in every version (the same file in the same place); the package code
    # changes with any input, as each different package must have its own.
    product_code = msi_guid(uuid.uuid5(upgrade, "product " + version))
    package_code = msi_guid(uuid.uuid5(upgrade, "package " + inputs.hexdigest()))
    components = {name: msi_guid(uuid.uuid5(upgrade, "component " + name)) for name in ("Program", "Console", "AutoStart", "StreamDeck")}

    stamp = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    env = dict(os.environ, TZ="UTC")
    frozen = ["faketime", stamp]

    with tempfile.TemporaryDirectory(prefix="telvo-msi-") as tmp:
        stage = pathlib.Path(tmp)
        staged_exe, staged_icon = stage / "TELVOCompanion.exe", stage / "TELVOCompanion.ico"
        staged_com = stage / "TELVOCompanion.com"
        shutil.copyfile(exe, staged_exe)
        shutil.copyfile(com, staged_com)
        shutil.copyfile(icon, staged_icon)
        staged_plugin = stage / "com.telvo.companion.streamDeckPlugin"
        shutil.copyfile(plugin, staged_plugin)
        # The cabinet records each file's modification time.
        for path in (staged_exe, staged_com, staged_icon, staged_plugin):
            os.utime(path, (int(epoch), int(epoch)))
        msi = stage / "package.msi"
        # wixl takes source files relative to its working folder only.
        defines = {"Version": version, "ProductCode": product_code, "Exe": staged_exe.name,
                   "Com": staged_com.name, "Icon": staged_icon.name, "ProgramGuid": components["Program"],
                   "ConsoleGuid": components["Console"], "AutoStartGuid": components["AutoStart"],
                   "Plugin": staged_plugin.name, "StreamDeckGuid": components["StreamDeck"]}
        cmd = frozen + ["wixl", "-a", "x64", "-o", str(msi)]
        for key, value in defines.items():
            cmd += ["-D", f"{key}={value}"]
        run(cmd + [str(WXS)], env, cwd=stage)

        # What wixl cannot express: the Run value only when AUTOSTART="1" (a component
        # condition counts at install; removal removes whatever was installed), and the log
        # files the program writes beside itself, removed with the product so its folder goes.
        queries = [
            "UPDATE `Component` SET `Condition` = 'AUTOSTART=\"1\"' WHERE `Component` = 'AutoStart'",
            "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) "
            "VALUES ('RemoveLog', 'Program', 'companion.log', 'INSTALLDIR', 2)",
            "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) "
            "VALUES ('RemoveOldLog', 'Program', 'companion.old.log', 'INSTALLDIR', 2)",
        ]
        for q in queries:
            run(frozen + ["msibuild", str(msi), "-q", q], env)
        # The summary's package code: wixl makes a random one.
        run(frozen + ["msibuild", str(msi), "-s", "TELVO Companion", "TELVO", "x64;1033", package_code], env)
        shutil.copyfile(msi, out)
    print(f"build_msi: {out} (ProductVersion {version}, ProductCode {product_code})")


def run(cmd, env, cwd=None):
    r = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{' '.join(cmd[:4])}... failed ({r.returncode}): {(r.stderr or r.stdout).strip()}")


if __name__ == "__main__":
    main()
