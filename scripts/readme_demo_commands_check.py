#!/usr/bin/env python3
"""The README's demonstration commands against the demonstrations CTest runs.

Usage: readme_demo_commands_check.py SOURCE_DIR BUILD_DIR CTEST

The README gives each demonstration as a command run from the top of the
tree, `SCRIPT BUILD [WORDS] OUT` (BUILD the build folder, OUT a folder for
what it leaves). The demonstrations that the build registers (label demo,
zel_demo_test in cmake/ZelHelpers.cmake) run those scripts by the same
relative path, from the top of the tree. This check reads both and fails
when a command of the README is not run by any of them, or one of them runs
a command the README does not give, so that a script that moves, a README
path that is wrong or a demonstration the README forgets shows here.

README forms: every inline code span (it may run over a line end) whose
first word is a path ending in ".sh" and whose second word is BUILD (or
`build`, the build folder as the README names it); benchmark scripts
(bench*) measure and are left to be run by hand. In a form `a|b|c` stands
for each of the words and MODE for each mode of the demo table (the first
column of the table under "## The demo"); an optional word adds no form of
its own: [MODE] stands for the modes (left out, the script takes its
default, which is one of them), any other is left out. Registered forms: each demo test whose command is `env SCRIPT
ARGS...` with a relative SCRIPT; the build folder's relative path stands
for BUILD and a folder inside it for OUT.
"""
import json
import os
import re
import subprocess
import sys


def readme_modes(text):
    """The modes in the first column of the table under "## The demo"."""
    section = text.split("\n## The demo", 1)
    if len(section) < 2:
        return []
    modes = []
    for line in section[1].split("\n## ", 1)[0].splitlines():
        m = re.match(r"\|\s*`([^`]+)`", line)
        if m and m.group(1) != "mode":
            modes.append(m.group(1))
    return modes


def readme_forms(text):
    """The demonstration commands of the README, each as a tuple of words."""
    modes = readme_modes(text)
    forms = set()
    for span in re.findall(r"`([^`]+)`", text):
        words = span.split()
        if len(words) < 2 or "/" not in words[0] or not words[0].endswith(".sh"):
            continue
        if words[1] not in ("BUILD", "build") or os.path.basename(words[0]).startswith("bench"):
            continue
        expanded = [[words[0], "BUILD"]]
        for w in words[2:]:
            if w.startswith("[") and w.endswith("]"):
                w = w[1:-1]
                if w != "MODE":
                    continue
            choices = modes if w == "MODE" else w.split("|")
            expanded = [e + [c] for e in expanded for c in choices]
        forms.update(tuple(e) for e in expanded)
    return forms


def registered_forms(build_dir, source_dir, ctest):
    """The commands of the registered demonstrations, by test name."""
    listing = subprocess.run([ctest, "--test-dir", build_dir, "-L", "^demo$", "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    build_rel = os.path.relpath(os.path.realpath(build_dir), os.path.realpath(source_dir))
    forms = {}
    for test in json.loads(listing).get("tests", []):
        command = test.get("command") or []
        if len(command) < 2 or os.path.basename(command[0]) != "env" or command[1].startswith("/"):
            continue
        words = [command[1]]
        for arg in command[2:]:
            if arg == build_rel:
                words.append("BUILD")
            elif arg.startswith(build_rel + "/"):
                words.append("OUT")
            else:
                words.append(arg)
        forms[test["name"]] = tuple(words)
    return forms


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    source_dir, build_dir, ctest = argv[1:]
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        readme = readme_forms(f.read())
    registered = registered_forms(build_dir, source_dir, ctest)
    run = set(registered.values())
    faults = 0
    for form in sorted(readme):
        if not os.path.isfile(os.path.join(source_dir, form[0])):
            print(f"README gives {' '.join(form)}: there is no {form[0]}")
            faults += 1
        elif form not in run:
            print(f"README gives {' '.join(form)}: no demonstration test (label demo) runs it")
            faults += 1
    for name, form in sorted(registered.items()):
        if form not in readme:
            print(f"test {name} runs {' '.join(form)}: the README gives no such command")
            faults += 1
    print(f"{len(readme)} README demonstration commands, {len(registered)} demonstration tests, {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
