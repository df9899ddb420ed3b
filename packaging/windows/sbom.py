#!/usr/bin/env python3
"""Writes the CycloneDX bill of materials of the Windows program.

Usage: sbom.py BUILD_DIR VERSION EXE COM MSI PLUGIN PLUGIN_PACKAGES.json OUT.json

EXE is the program, COM its console twin; the bill of materials gives the SHA-256 of both and
of the MSI, as given (the signed files when signing).

Each library compiled into the .exe is found on this build machine: its files lead to the
Debian package that holds them (dpkg -S), whose version is read with dpkg-query and whose
licences come from its machine-readable copyright file. utf8proc, compiled from Debian's
source package, is read from that package in BUILD_DIR. Nothing here states a version.

Before writing, every package whose headers the program's objects include (the build's
dependency records, `ninja -t deps`) must be covered by one of the libraries below: a new
library cannot slip into the .exe without entering the bill of materials. The same holds for
the twin, against the libraries it is said to contain (CONSOLE_LIBRARIES).
"""
import datetime
import glob
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import uuid

MINGW_GCC = "x86_64-w64-mingw32-gcc-posix"

# Debian's short licence names that have an SPDX identifier; others are written by name.
SPDX = {"BSL-1.0": "BSL-1.0", "Expat": "MIT", "expat": "MIT", "ZPL-2.1": "ZPL-2.1",
        "BSD-3-clause": "BSD-3-Clause", "BSD-2-clause": "BSD-2-Clause", "Zlib": "Zlib"}

# What the .exe is made of. `probe`: a file of the library on this machine (a path, or a
# file name the MinGW compiler resolves); `stanzas`: the Files patterns of the package's
# copyright file (exactly as written there) whose licences apply to the parts compiled in;
# `covers`: further packages whose headers belong to the same library.
LIBRARIES = [
    {"name": "Boost", "group": "boost.org", "probe": "/usr/include/boost/version.hpp", "stanzas": ["*"]},
    {"name": "nlohmann/json", "probe": "/usr/include/nlohmann/json.hpp", "stanzas": ["*"]},
    {"name": "{fmt}", "probe": "/usr/include/fmt/core.h", "stanzas": ["*"]},
    {"name": "utf8proc", "source_package": "utf8proc", "stanzas": ["*", "utf8proc_data.c"]},
    # The WinHTTP client's gzip, where WinHTTP cannot decode it.
    {"name": "zlib", "probe": "libz.a", "stanzas": ["*"]},
    {"name": "MinGW-w64 runtime", "probe": "libmingwex.a", "stanzas": ["*", "mingw-w64-crt/crt/*"],
     "covers": ["mingw-w64-common"]},
    {"name": "winpthreads", "probe": "libwinpthread.a",
     "stanzas": ["mingw-w64-libraries/winpthreads/*", "mingw-w64-libraries/winpthreads/include/pthread.h",
                 "mingw-w64-libraries/winpthreads/src/clock.c"]},
    {"name": "libstdc++", "probe": "libstdc++.a", "licence": "GPL-3.0-or-later WITH GCC-exception-3.1",
     "evidence": "GCC RUNTIME LIBRARY EXCEPTION"},
    {"name": "libgcc", "probe": "libgcc.a", "licence": "GPL-3.0-or-later WITH GCC-exception-3.1",
     "evidence": "GCC RUNTIME LIBRARY EXCEPTION"},
]
# The console twin is one source file of its own, linked statically with the toolchain's
# runtime alone.
CONSOLE_LIBRARIES = ["MinGW-w64 runtime", "winpthreads", "libstdc++", "libgcc"]
# Tools whose versions are recorded beside the libraries.
TOOLS = [("MinGW-w64 GCC", "g++-mingw-w64-x86-64-posix"), ("wixl", "wixl"), ("osslsigncode", "osslsigncode")]


def fail(message):
    print(f"sbom: {message}", file=sys.stderr)
    sys.exit(1)


def output(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{' '.join(cmd[:3])} failed: {r.stderr.strip()}")
    return r.stdout


def owners(paths):
    """Debian package of each file (by its real path), from one dpkg -S call."""
    real = sorted({os.path.realpath(p) for p in paths})
    r = subprocess.run(["dpkg", "-S", *real], capture_output=True, text=True)
    found = {}
    for line in r.stdout.splitlines():
        packages, _, path = line.partition(": ")
        if path in real and not packages.startswith("diversion by"):
            found[path] = packages.split(",")[0].strip().split(":")[0]
    return {p: found.get(os.path.realpath(p)) for p in paths}


def package_field(package, field):
    return output(["dpkg-query", "-W", "-f", "${" + field + "}", package]).strip()


def upstream(debian_version):
    """1.81.0-5+deb12u1 -> 1.81.0; 9.1.0+ds1-2 -> 9.1.0; 1:2.0-1 -> 2.0."""
    v = debian_version.split(":", 1)[-1]
    v = v.rsplit("-", 1)[0] if "-" in v else v
    return re.sub(r"[+~](ds|dfsg|repack)\d*$", "", v)


def copyright_stanzas(text):
    """The Files stanzas of a machine-readable (DEP-5) copyright file: (patterns, licence)."""
    if not text.startswith("Format:"):
        return None
    stanzas = []
    for block in re.split(r"\n\s*\n", text):
        files = re.search(r"^Files:(.*(?:\n[ \t].*)*)", block, re.M)
        licence = re.search(r"^License:[ \t]*(.+)$", block, re.M)
        if files and licence:
            stanzas.append((files.group(1).split(), licence.group(1).strip()))
    return stanzas


def licences(lib, copyright_text, where):
    if "licence" in lib:
        if lib["evidence"] not in copyright_text:
            fail(f"{where} no longer mentions {lib['evidence']!r}: check the licence of {lib['name']}")
        return [{"expression": lib["licence"]}]
    stanzas = copyright_stanzas(copyright_text)
    if stanzas is None:
        fail(f"{where} is not a machine-readable copyright file")
    names = []
    for patterns, licence in stanzas:
        if any(p in lib["stanzas"] for p in patterns):
            for name in re.split(r"\s+and\s+", licence):
                if name not in names:
                    names.append(name)
    wanted = {p for patterns, _ in stanzas for p in patterns}
    absent = [p for p in lib["stanzas"] if p not in wanted]
    if absent:
        fail(f"{where} has no stanza for {', '.join(absent)}: check the licences of {lib['name']}")
    return [{"license": {"id": SPDX[n]} if n in SPDX else {"name": n}} for n in names]


def find_file(probe):
    if probe.startswith("/"):
        return probe
    path = output([MINGW_GCC, f"-print-file-name={probe}"]).strip()
    if not os.path.isabs(path):
        fail(f"the MinGW compiler does not know {probe}")
    return path


def library_component(lib, build_dir):
    if "source_package" in lib:
        dsc = sorted(glob.glob(os.path.join(build_dir, f"{lib['source_package']}-source", "*.dsc")))
        if not dsc:
            fail(f"no {lib['source_package']} source package in {build_dir}")
        fields = dict(re.findall(r"^(Source|Version): (.+)$", pathlib.Path(dsc[0]).read_text(), re.M))
        package, version = fields["Source"], fields["Version"]
        unpacked = glob.glob(os.path.join(os.path.dirname(dsc[0]), f"{package}-*", "debian", "copyright"))
        if not unpacked:
            fail(f"the {package} source package in {build_dir} is not unpacked")
        copyright_path, arch, covers = unpacked[0], "source", []
    else:
        probe = find_file(lib["probe"])
        package = owners([probe])[probe]
        if not package:
            fail(f"no Debian package holds {probe}")
        version, arch = package_field(package, "Version"), package_field(package, "Architecture")
        copyright_path = f"/usr/share/doc/{package}/copyright"
        covers = [package] + lib.get("covers", [])
    text = pathlib.Path(copyright_path).read_text(errors="replace")
    purl = f"pkg:deb/debian/{package}@{version}?arch={arch}"
    component = {
        "type": "library",
        # Unique in the document, as references must be: one Debian package may hold two of
        # these libraries (the MinGW-w64 runtime and winpthreads).
        "bom-ref": purl + "#" + re.sub(r"[^A-Za-z0-9+.]+", "-", lib["name"]).strip("-"),
        "name": lib["name"],
        "version": upstream(version),
        "licenses": licences(lib, text, copyright_path),
        "purl": purl,
        "properties": [{"name": "debian:package", "value": package},
                       {"name": "debian:version", "value": version}],
    }
    return component, covers


def included_packages(build_dir, targets):
    """Packages of every system header that the objects of these CMake targets include."""
    r = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"ninja -t deps in {build_dir} failed: {r.stderr.strip()}")
    headers, current = set(), None
    for line in r.stdout.splitlines():
        if not line.startswith(" "):
            current = line.split(":")[0]
            continue
        # Test programs are in no program file.
        if not re.search(r"CMakeFiles/(" + "|".join(map(re.escape, targets)) + r")\.dir/", current or ""):
            continue
        path = os.path.normpath(os.path.join(build_dir, line.strip()))
        real = os.path.realpath(path)
        if real.startswith("/usr/"):
            headers.add(real)
    return {p for p in owners(sorted(headers)).values() if p}, headers


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def plugin_parts(version, plugin, packages_file):
    """The Stream Deck plugin and the npm packages its bundle holds (as the bundler listed them)."""
    ref = f"telvo-companion-streamdeck@{version}"
    component = {"type": "application", "bom-ref": ref, "name": "TELVO Companion Stream Deck plugin",
                 "version": version, "supplier": {"name": "TELVO"},
                 "hashes": [{"alg": "SHA-256", "content": sha256(plugin)}],
                 "properties": [{"name": "file", "value": os.path.basename(plugin)}]}
    packages = json.loads(pathlib.Path(packages_file).read_text())
    if not packages:
        fail(f"{packages_file} lists no npm package")
    libraries = []
    for p in packages:
        lib = {"type": "library", "bom-ref": f"pkg:npm/{p['name']}@{p['version']}", "name": p["name"],
               "group": "npm", "version": p["version"], "purl": f"pkg:npm/{p['name'].replace('@', '%40')}@{p['version']}"}
        if p.get("license"):
            lib["licenses"] = [{"license": {"id": p["license"]}}]
        libraries.append(lib)
    return ref, [component] + libraries


def main():
    if len(sys.argv) != 9:
        fail("usage: sbom.py BUILD_DIR VERSION EXE COM MSI PLUGIN PLUGIN_PACKAGES.json OUT.json")
    build_dir, version, exe, com, msi, plugin, plugin_packages, out = sys.argv[1:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH (seconds since 1970) is not set")

    components, covered = [], {}
    for lib in LIBRARIES:
        component, covers = library_component(lib, build_dir)
        components.append(component)
        covered[lib["name"]] = set(covers)
    for what, targets, libs in (("the .exe", ["telvo", "telvo-companion", "utf8proc"], covered),
                                ("the .com", ["telvo-companion-console"], CONSOLE_LIBRARIES)):
        used, _ = included_packages(build_dir, targets)
        missing = sorted(used - set().union(*(covered[name] for name in libs)))
        if missing:
            fail(f"{what} includes headers of {', '.join(missing)}, which no library here covers")

    app_ref = f"telvo-companion@{version}"
    app = {"type": "application", "bom-ref": app_ref, "name": "TELVO Companion", "version": version,
           "supplier": {"name": "TELVO"},
           "hashes": [{"alg": "SHA-256", "content": sha256(exe)}],
           "properties": [{"name": "file", "value": os.path.basename(exe)}]}
    console_ref = f"{app_ref}-console"
    console = {"type": "application", "bom-ref": console_ref, "name": "TELVO Companion (command line)",
               "version": version, "supplier": {"name": "TELVO"},
               "description": "The console twin of the program: run for the bare name at a prompt, it runs "
                              "the .exe beside it and passes its output and status through.",
               "hashes": [{"alg": "SHA-256", "content": sha256(com)}],
               "properties": [{"name": "file", "value": os.path.basename(com)}]}
    package_ref = f"{app_ref}-msi"
    package = {"type": "file", "bom-ref": package_ref, "name": os.path.basename(msi), "version": version,
               "hashes": [{"alg": "SHA-256", "content": sha256(msi)}]}
    plugin_ref, plugin_components = plugin_parts(version, plugin, plugin_packages)
    by_name = {c["name"]: c["bom-ref"] for c in components}
    tools = [{"type": "application", "name": name, "version": package_field(pkg, "Version")}
             for name, pkg in TOOLS if subprocess.run(["dpkg-query", "-W", pkg], capture_output=True).returncode == 0]
    body = {
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": tools},
            "component": app,
        },
        "components": [package, console] + components + plugin_components,
        "dependencies": [{"ref": app_ref, "dependsOn": [c["bom-ref"] for c in components]},
                         {"ref": console_ref, "dependsOn": [by_name[name] for name in CONSOLE_LIBRARIES]},
                         {"ref": plugin_ref, "dependsOn": [c["bom-ref"] for c in plugin_components[1:]]},
                         {"ref": package_ref, "dependsOn": [app_ref, console_ref, plugin_ref]}],
    }
    # The same inputs give the same serial number, as they give the same file.
    serial = uuid.uuid5(uuid.NAMESPACE_URL, "telvo-companion-sbom:" + json.dumps(body, sort_keys=True))
    bom = {"bomFormat": "CycloneDX", "specVersion": "1.5", "serialNumber": f"urn:uuid:{serial}",
           "version": 1, **body}
    pathlib.Path(out).write_text(json.dumps(bom, indent=2) + "\n")
    print(f"sbom: {out} ({len(components)} libraries)")


if __name__ == "__main__":
    main()
