#!/usr/bin/env python3
"""Checks of the Debian package and of what it tells the system about itself.

  package-check.py package BUILD_DIR TOVICONVERT SOURCE_DIR
      Makes the package with cpack, then checks the files it carries (AppStream
      metadata, copyright, changelog, manual page) against the program and the
      package, that the installed (stripped) program opens its tray module, and
      runs lintian on it.
  package-check.py screenshots METAINFO RENDERS_DIR
      Every screenshot of the metadata is a render of the GUI tests, at the size
      the metadata gives.
"""

import gzip
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

APP_ID = "com.orvane.tovi.convert"
PACKAGE = "toviconvert"
# Warnings that are understood: the package is not uploaded to Debian, so its
# first changelog entry closes no "intent to package" bug.
KNOWN_WARNINGS = {"initial-upload-closes-no-bugs"}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


def run(arguments, **kwargs):
    return subprocess.run(arguments, capture_output=True, text=True, **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def check_screenshots(metainfo, renders):
    root = ET.parse(metainfo).getroot()
    homepage = root.findtext("url[@type='homepage']")
    images = root.findall("screenshots/screenshot/image")
    if not images:
        fail("the metadata has no screenshots")
    for image in images:
        url = image.text.strip()
        if not url.startswith(homepage + "/"):
            fail(f"screenshot {url} is not under the project's page {homepage}")
        render = pathlib.Path(renders) / url.rsplit("/", 1)[-1]
        if not render.is_file():
            fail(f"screenshot {url} names no render in {renders}")
            continue
        size = png_size(render)
        expected = (int(image.get("width", 0)), int(image.get("height", 0)))
        if size != expected:
            fail(f"{render.name} is {size}, the metadata says {expected}")


def check_gzip_9n(path):
    """Compressed as gzip -9n does: no file name, no time, best compression."""
    header = path.read_bytes()[:10]
    flags, mtime, extra = header[3], struct.unpack("<I", header[4:8])[0], header[8]
    if header[:2] != b"\x1f\x8b" or flags & 0x08 or mtime != 0 or extra != 2:
        fail(f"{path.name} is not compressed with gzip -9n (flags {flags}, time {mtime}, level flag {extra})")


def help_facts(binary):
    text = run([binary, "--help"]).stdout
    formats = re.search(r"FORMAT is one of: ([^.]+)\.", text).group(1).split(", ")
    statuses = re.findall(r"(\d+) [a-z]", text.split("Exit status:", 1)[1])
    commands = set(re.findall(r"^  toviconvert ((?:--)?[a-z]+)", text, re.M))
    return formats, statuses, commands


def write_png(path):
    """A 2 x 2 grey picture."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x80" * 2 for _ in range(2))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 0, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def section(page, name):
    match = re.search(r"^\.SH " + name + r"\n(.*?)(?=^\.SH |\Z)", page, re.M | re.S)
    return match.group(1) if match else ""


def check_manual(path, binary):
    check_gzip_9n(path)
    page = gzip.decompress(path.read_bytes()).decode()
    shown = run(["man", "--warnings", "-E", "UTF-8", "-l", str(path)],
                env={"PATH": "/usr/bin:/bin", "MANWIDTH": "80", "LANG": "C.UTF-8"})
    if shown.returncode != 0 or shown.stderr.strip():
        fail(f"man --warnings on the manual page: status {shown.returncode}\n{shown.stderr}")
    whatis = run(["lexgrog", str(path)])
    if whatis.returncode != 0 or f'"{PACKAGE} - ' not in whatis.stdout:
        fail(f"lexgrog finds no NAME line: {whatis.stdout}{whatis.stderr}")

    formats, statuses, commands = help_facts(binary)
    listed = section(page, "FORMATS")
    targets = listed.split(".SS Sources", 1)
    for f in formats:
        if f".B {f}\n" not in targets[0]:
            fail(f"the manual page's targets do not list {f}")
        if len(targets) < 2 or not re.search(r"\\fB" + re.escape(f) + r"\\fR", targets[1]):
            fail(f"no source in the manual page becomes {f}")
    documented = re.findall(r"^\.B (\d+)$", section(page, "EXIT STATUS"), re.M)
    if sorted(documented, key=int) != sorted(statuses, key=int):
        fail(f"the manual page's exit statuses {documented} are not the program's {statuses}")
    # The names the tools command prints for pictures are the page's.
    with tempfile.TemporaryDirectory() as folder:
        pictures = [pathlib.Path(folder) / n for n in ("a.png", "b.png")]
        for picture in pictures:
            write_png(picture)
        printed = run([binary, "tools"] + [str(p) for p in pictures]).stdout.split()
    tools = section(page, "TOOLS")
    if not printed:
        fail("the tools command prints nothing for two pictures")
    for tool in printed:
        if f".B {tool}\n" not in tools:
            fail(f"the manual page's tools do not list {tool}")
    synopsis = section(page, "SYNOPSIS").replace("\\-", "-")
    for command in commands:
        if command not in synopsis:
            fail(f"the synopsis lacks {command}")


def check_copyright(path, third_party, ships_model=True):
    text = path.read_text()
    paragraphs = [p for p in text.split("\n\n") if p.strip()]
    if not paragraphs[0].startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"):
        fail("the copyright file is not in the machine-readable format")
    used, defined, files = set(), set(), []
    for paragraph in paragraphs[1:]:
        fields = dict(re.findall(r"^([A-Za-z-]+):[ ]?(.*)$", paragraph, re.M))
        if "Files" in fields:
            files.append(fields["Files"])
            if not fields.get("Copyright", "").strip():
                fail(f"Files: {fields['Files']} names no copyright holder")
            used.update(re.split(r" and | or ", fields.get("License", "")))
        elif "License" in fields:
            if len(paragraph.splitlines()) < 2:
                fail(f"License: {fields['License']} has no text")
            defined.add(fields["License"])
    for name in sorted(used - defined):
        fail(f"the copyright file uses the licence {name!r} without its text")
    # Every bundled asset of docs/third-party.md has its paragraph (the model
    # only in a build that made it).
    for package in re.findall(r"^\|[^|]+\| `([^`]+)` \|", pathlib.Path(third_party).read_text(), re.M):
        if package == "@imgly/background-removal-data" and not ships_model:
            continue
        if not any(package in f for f in files):
            fail(f"the copyright file does not cover {package}")


def check_tray_module(root):
    """The stripped program finds the tray module where the package puts it and
    binds it: the wheel's request, which runs in the module, answers a call
    without files with its own usage error."""
    program = root / f"usr/bin/{PACKAGE}"
    modules = list((root / "usr/lib").glob(f"**/{PACKAGE}/{PACKAGE}-tray.so"))
    if len(modules) != 1:
        fail(f"the package carries {len(modules)} tray modules")
    answer = run([str(program), "--wheel"], env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}, stdin=subprocess.DEVNULL)
    if answer.returncode != 2 or "--wheel needs at least one file" not in answer.stderr:
        fail(f"the installed program did not run its tray module (status {answer.returncode}): {answer.stderr}")


def check_package(build, binary, source):
    work = pathlib.Path(build) / "package-check"
    shutil.rmtree(work, ignore_errors=True)
    made = run(["cpack", "--config", f"{build}/CPackConfig.cmake", "-G", "DEB", "-B", str(work)])
    debs = list(work.glob("*.deb"))
    if made.returncode != 0 or len(debs) != 1:
        fail(f"cpack made no package:\n{made.stdout}{made.stderr}")
        return
    deb = debs[0]
    try:
        root = work / "root"
        run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
        version = run(["dpkg-deb", "-f", str(deb), "Version"]).stdout.strip()
        description = run(["dpkg-deb", "-f", str(deb), "Description"]).stdout
        usr = root / "usr/share"

        metainfo = usr / f"metainfo/{APP_ID}.metainfo.xml"
        if not metainfo.is_file():
            fail(f"no {metainfo.relative_to(root)}")
        else:
            valid = run(["appstreamcli", "validate", "--no-net", "--no-color", str(metainfo)])
            if valid.returncode != 0:
                fail(f"appstreamcli refuses the metadata:\n{valid.stdout}{valid.stderr}")
            component = ET.parse(metainfo).getroot()
            launchable = component.findtext("launchable[@type='desktop-id']")
            if component.findtext("id") != APP_ID or not (usr / f"applications/{launchable}").is_file():
                fail(f"the metadata's id and launchable {launchable} are not the installed desktop entry")
            release = component.find("releases/release")
            if release is None or release.get("version") != version.split("-")[0]:
                fail(f"the metadata's release is not the package's version {version}")
            if component.findtext("summary") not in description:
                fail("the metadata's summary is not the package's")

        doc = usr / f"doc/{PACKAGE}"
        changelog = doc / "changelog.Debian.gz"
        if not changelog.is_file():
            fail("no changelog.Debian.gz")
        else:
            check_gzip_9n(changelog)
            first = gzip.decompress(changelog.read_bytes()).decode().splitlines()[0]
            if not first.startswith(f"{PACKAGE} ({version}) "):
                fail(f"the changelog's last entry {first!r} is not version {version}")
        if not (doc / "copyright").is_file():
            fail("no copyright file")
        else:
            check_copyright(doc / "copyright", f"{source}/docs/third-party.md", (usr / f"{PACKAGE}/models").is_dir())

        manual = usr / f"man/man1/{PACKAGE}.1.gz"
        if not manual.is_file():
            fail("no manual page")
        else:
            check_manual(manual, binary)

        check_tray_module(root)

        report = run(["lintian", "--no-cfg", "--allow-root", str(deb)])
        for line in report.stdout.splitlines():
            tag = re.match(r"([EW]): \S+: (\S+)", line)
            if tag and (tag.group(1) == "E" or tag.group(2) not in KNOWN_WARNINGS):
                fail("lintian: " + line)
        if report.returncode not in (0, 1, 2):
            fail(f"lintian did not run: {report.stderr}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "package":
        check_package(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "screenshots":
        check_screenshots(*sys.argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
