#!/usr/bin/env python3
"""Keeps the README and the guides in docs/ from going stale silently.

- Every relative link leads to a file of the project, and every #anchor to a heading of that file.
- Every command a guide shows (an indented block of commands) is run by a test or a script of the
  project's: the block is marked with an HTML comment `<!-- run by: FILE[, FILE...] -->` just above
  it, each FILE exists, and every command's program appears in one of them.
- What a command names must still be there: the project's scripts it calls, the options of the
  project's programs (in their manual pages) and of its scripts, and the systemd units (systemctl
  and journalctl cannot run in a test; the install test verifies the units they name).

Run from anywhere: python3 scripts/check-docs.py
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = ["README.md"] + sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))
MANUAL = {"hostwarden-service": "packaging/man/hostwarden-service.8",
          "hostwarden-daemon": "packaging/man/hostwarden-daemon.1",
          "Hostwarden": "packaging/man/hostwarden.1", "hostwarden": "packaging/man/hostwarden.1"}
RUN_BY = re.compile(r"<!--\s*run by:\s*(.*?)\s*-->")
LINK = re.compile(r"\]\(([^)\s]+)\)")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation gone, blanks as '-'."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    return {slug(line.lstrip("#")) for line in read(page).split("\n") if re.match(r"#{1,6} ", line)}


def check_links(page, text, problems):
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue  # another site's address
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(os.path.join(ROOT, resolved)):
            problems.append(f"{page}: the link {target} leads to no file")
        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            problems.append(f"{page}: the link {target} leads to no heading of {resolved}")


def command_blocks(text):
    """(line number, lines, the run-by files or None) of each indented block that holds commands."""
    lines = text.split("\n")
    index = 0
    while index < len(lines):
        starts = lines[index].startswith("    ") and (index == 0 or lines[index - 1].strip() == "")
        before = lines[index - 2] if index >= 2 else ""
        if not starts or lines[index - 1:index] and lines[index - 1].lstrip().startswith("-"):
            index += 1
            continue
        block = []
        first = index
        while index < len(lines) and (lines[index].startswith("    ") or lines[index].strip() == ""):
            if lines[index].strip():
                block.append(lines[index].strip())
            index += 1
        commands = join_continued([line for line in block if is_command(line)])
        if commands:
            marked = RUN_BY.search(before)
            yield first + 1, commands, [f.strip() for f in marked.group(1).split(",")] if marked else None


def join_continued(lines):
    joined, pending = [], ""
    for line in lines:
        pending += line
        if line.endswith("\\") or line.endswith("|"):
            pending = pending.rstrip("\\") + " "
            continue
        joined.append(pending)
        pending = ""
    return joined + ([pending] if pending else [])


def is_command(line):
    word = line.split()[0] if line.split() else ""
    return word in {"sudo", "cmake", "ctest", "printf", "journalctl", "systemctl", "pdns_server", "(cd", "(umask"} \
        or re.match(r"(\./)?(scripts|bench|build|build-[\w-]+)/\S", word) is not None \
        or word in MANUAL


def programs(command):
    """The programs a command line runs (each of a pipe or a list), with their arguments; sudo and
    the user it names are left out."""
    found = []
    command = re.sub(r"\s#\s.*$", "", command)  # a comment after the command
    for part in re.split(r"&&|\|\||\||;", command):
        words = part.replace("(", " ").replace(")", " ").split()
        if words and words[0].startswith("-"):
            continue  # a synopsis's alternative ("--help | --version"), not a program
        if words[:2] == ["sudo", "-u"]:
            words = words[3:]
        elif words[:1] == ["sudo"]:
            words = words[1:]
        if words:
            found.append(words)
    return found


def check_command(page, number, words, problems):
    program = os.path.basename(words[0].lstrip("("))
    if re.match(r"(\./)?(scripts|bench)/", words[0]):
        script = words[0].lstrip("./") if words[0].startswith("./") else words[0]
        if not os.path.exists(os.path.join(ROOT, script)):
            problems.append(f"{page}:{number}: {script} is no script of the project")
            return
        for option in re.findall(r"(--[\w-]+)", " ".join(words[1:])):
            if option not in read(script):
                problems.append(f"{page}:{number}: {script} takes no {option}")
    if program in MANUAL:
        manual = read(MANUAL[program]).replace("\\-", "-")
        for option in re.findall(r"(?<![\w-])(--[\w-]+)", " ".join(words[1:])):
            if option not in manual:
                problems.append(f"{page}:{number}: {program} has no option {option} in {MANUAL[program]}")
    if program in ("systemctl", "journalctl"):
        for unit in re.findall(r"(hostwarden[\w-]*)", " ".join(words[1:])):
            unit = unit.removesuffix(".service")
            if not glob.glob(os.path.join(ROOT, "packaging", unit + ".service.in")):
                problems.append(f"{page}:{number}: no unit {unit} in packaging/")
    return program


def check_commands(page, text, problems):
    for number, commands, run_by in command_blocks(text):
        if run_by is None:
            problems.append(f"{page}:{number}: a command block without <!-- run by: FILE --> above it")
            continue
        missing = [f for f in run_by if not os.path.exists(os.path.join(ROOT, f))]
        if missing:
            problems.append(f"{page}:{number}: run by {', '.join(missing)}, which the project does not hold")
            continue
        texts = "\n".join(read(f) for f in run_by)
        for command in commands:
            for words in programs(command):
                program = check_command(page, number, words, problems)
                # systemd's commands cannot run here: the units they name are what is checked.
                if program and program not in ("systemctl", "journalctl") and program not in texts:
                    problems.append(f"{page}:{number}: {program} is run by none of {', '.join(run_by)}")


def main():
    problems = []
    for page in PAGES:
        text = read(page)
        check_links(page, text, problems)
        check_commands(page, text, problems)
    for problem in problems:
        print(problem)
    print(f"docs: {len(PAGES)} pages read, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
