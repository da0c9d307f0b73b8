#!/usr/bin/env python3
"""Runs every command of README.md and docs/*.md as a user would, from a copy of a fresh clone's root
that has this build as build/release, and checks what the pages say it prints.

What a page holds for it, in Markdown a reader sees plainly:
  ```sh          a block of shell commands: run in order with bash -e -o pipefail in the page's own
                 working directory (one per page, shared by its blocks), each block at most 120 s;
                 it must end with status 0
  ```text        right after a ```sh block: lines the block prints, in order; "…" stands for any
                 text within a line
  ```python, ```c, ```ld, ```asm with the HTML comment <!-- file: NAME --> just before it: written
                 to NAME in the page's directory before the blocks after it run
and HTML comments just before a ```sh block, which the rendered page does not show:
  <!-- status: N -->        the block ends with status N (a refusal shown on purpose)
  <!-- not run: REASON -->  not run here, for the reason given (a build, the whole test suite)

Usage: doc_commands_check.py SOURCE_DIR BUILD_DIR [PAGE...]
Prints one line per block and "OK", or what went wrong; exits 1 on a failure.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

BLOCK_TIMEOUT_S = 120
FENCE = re.compile(r"^```(\w*)\s*$")
COMMENT = re.compile(r"^<!--\s*(file|status|not run):\s*(.*?)\s*-->\s*$")


def blocks(text):
    """(kind, body, marks) for each fenced block, marks being the comments just before it."""
    lines = text.split("\n")
    found, marks, at = [], {}, 0
    while at < len(lines):
        line = lines[at]
        comment = COMMENT.match(line)
        fence = FENCE.match(line)
        if comment:
            marks[comment.group(1)] = comment.group(2)
        elif fence and fence.group(1):
            end = at + 1
            while end < len(lines) and lines[end].strip() != "```":
                end += 1
            found.append((fence.group(1), "\n".join(lines[at + 1:end]) + "\n", marks))
            marks, at = {}, end
        elif line.strip():
            marks = {}
        at += 1
    return found


def clone_root(source, build, where):
    """A directory that looks like a fresh clone's root after the build: every entry of the source
    tree, and build/release the build tree."""
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(os.path.abspath(source), name), os.path.join(where, name))
    os.makedirs(os.path.join(where, "build"))
    os.symlink(os.path.abspath(build), os.path.join(where, "build", "release"))


def matches(expected, output):
    """Every expected line appears in the output, in order; "…" stands for any text in a line."""
    lines = output.splitlines()
    at = 0
    for want in (line for line in expected.splitlines() if line.strip()):
        pattern = re.compile(".*".join(re.escape(piece) for piece in want.strip().split("…")))
        while at < len(lines) and not pattern.search(lines[at]):
            at += 1
        if at == len(lines):
            return "no line like %r (in order)" % want
        at += 1
    return None


def environment():
    """The user's environment, without a Tolvi token (the pages' sessions are written without one)."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("TOLVI_TCP_ACCESS_TOKEN", None)
    return env


def end_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_page(source, build, page):
    problems, said = [], []
    with tempfile.TemporaryDirectory() as where:
        clone_root(source, build, where)
        with open(os.path.join(source, page), encoding="utf-8") as f:
            found = blocks(f.read())
        last = None
        for number, (kind, body, marks) in enumerate(found, 1):
            where_said = "%s block %d" % (page, number)
            if "file" in marks:
                with open(os.path.join(where, marks["file"]), "w", encoding="utf-8") as f:
                    f.write(body)
                continue
            if kind == "text" and last is not None:
                problem = matches(body, last)
                if problem:
                    problems.append("%s: %s\n--- output:\n%s" % (where_said, problem, last))
                last = None
                continue
            last = None
            if kind != "sh":
                continue
            if "not run" in marks:
                said.append("%s: not run (%s)" % (where_said, marks["not run"]))
                continue
            want = int(marks.get("status", "0"))
            # A group of its own: whatever the block leaves running (a simulator it started in the
            # background) ends with it, also when it passes its time.
            process = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", body], cwd=where,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                       start_new_session=True, env=environment())
            try:
                output, _ = process.communicate(timeout=BLOCK_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                end_group(process)
                process.communicate()
                problems.append("%s: still running after %d s:\n%s" % (where_said, BLOCK_TIMEOUT_S, body))
                continue
            end_group(process)
            result = subprocess.CompletedProcess(process.args, process.returncode, output)
            said.append("%s: status %d" % (where_said, result.returncode))
            if result.returncode != want:
                problems.append("%s: status %d, not %d:\n%s--- output:\n%s" % (where_said, result.returncode, want,
                                                                              body, result.stdout[-4000:]))
            last = result.stdout
    return problems, said


def main():
    source, build = sys.argv[1], sys.argv[2]
    pages = sys.argv[3:] or ["README.md"] + sorted(
        os.path.join("docs", name) for name in os.listdir(os.path.join(source, "docs")) if name.endswith(".md"))
    # The pages run the bundled program, which needs the cross compiler (scripts/deps.sh installs it).
    if not os.path.exists(os.path.join(build, "bin", "default_program.elf")):
        print("SKIPPED: no default program in %s (aarch64-linux-gnu-gcc missing at the build)" % build)
        return 77
    problems = []
    for page in pages:
        found, said = run_page(source, build, page)
        problems += found
        print("\n".join(said))
    print("\n\n".join(problems) if problems else "OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
