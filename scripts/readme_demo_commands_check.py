#!/usr/bin/env python3
"""The README's commands: its demonstrations against those CTest runs, the
programs its commands start by their paths, and its program commands run.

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

Program paths: the README's commands are its inline code spans and the lines
of its indented examples. A command that starts a program by a relative
path (after variable settings and the words that only run the next one:
sudo, env, exec, dbus-run-session --, unshare and their options) must name
a file of the tree, unless the path begins with build/: every word of a
command that begins with build/ (the README's build folder; $B/ where the
example sets B=$PWD/build) must name what the build made, so that a
program the README starts from the tree where the build stages it (or from
a folder it never had) shows here. Benchmark programs (bench*) are left
out, as their scripts are. Placeholders (<name>, *, [...]) are left out.

Program commands: scripts/readme_program_commands.sh runs the README's
serline, host3270 and ctlhost tidemir commands and its serial port map as
written, picked here (program_commands); each that fails or is not there is
a fault.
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


# Words that run the word after them (with their own options).
RUNNERS = {"sudo", "env", "exec", "nohup", "dbus-run-session", "--", "unshare", "taskset", "timeout", "setsid"}
PLACEHOLDER = re.compile(r"[<>*\[\]|]|\.\.\.")


def readme_spans(text):
    """The README's inline code spans, blanks and line ends as one blank."""
    return [" ".join(span.split()) for span in re.findall(r"`([^`]+)`", text)]


def readme_examples(text):
    """The README's indented examples, each without its four-space indent."""
    examples, block = [], []
    for line in text.split("\n") + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block:
            examples.append("\n".join(block))
            block = []
    return examples


def readme_commands(text):
    """The README's commands: inline code spans and the lines of its examples."""
    commands = readme_spans(text)
    for example in readme_examples(text):
        if re.search(r"^B=\$PWD/build\b", example, re.M):
            example = example.replace("$B/", "build/")
        commands.extend(example.split("\n"))
    return commands


def program_commands(text):
    """The README's commands that scripts/readme_program_commands.sh runs, as
    NAME=COMMAND words: the first inline command that starts serline, and
    host3270, by their paths; the first that ends in a desktop's
    .machine/serial (the serial port map); and the one example that runs
    ctlhost tidemir under a session bus. One the README does not give is
    left out (the script names it as a fault)."""
    spans = readme_spans(text)
    picked = []
    for name, path in (("serline", "build/tools/serline/serline"), ("host3270", "build/tools/host3270/host3270")):
        starting = [span for span in spans if span.split()[0] == path]
        if starting:
            picked.append(f"{name}={starting[0]}")
    serial = [span for span in spans if span.endswith(".machine/serial")]
    if serial:
        picked.append(f"serial={serial[0]}")
    tidemir = [e for e in readme_examples(text) if all(w in e for w in ("ctlhost", "tidemir", "dbus-run-session"))]
    if len(tidemir) == 1:
        picked.append(f"tidemir={tidemir[0]}")
    return picked


def started_program(command):
    """The path of the program a command starts, or None."""
    words = command.split()
    i = 0
    while i < len(words) and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[i]) or words[i] in RUNNERS or
                              (i > 0 and words[i - 1] in RUNNERS and words[i].startswith("-"))):
        i += 1
    return words[i] if i < len(words) and "/" in words[i] else None


def path_faults(text, source_dir, build_dir):
    """The paths of the README's commands that name nothing there."""
    tops = {d for d in os.listdir(source_dir) if os.path.isdir(os.path.join(source_dir, d))}
    faults = []
    for command in readme_commands(text):
        paths = set(re.findall(r"(?:^|(?<=[\s='\"(;&|]))build/[^\s'\"`;&|)]+", command))
        program = started_program(command)
        if program and not program.startswith("build/") and program.split("/")[0] in tops:
            if not PLACEHOLDER.search(program) and not os.path.exists(os.path.join(source_dir, program)):
                faults.append(f"README starts {program}: the tree has no such file"
                              + (f" (the build stages build/{program})"
                                 if os.path.exists(os.path.join(build_dir, program)) else ""))
        for path in sorted(paths):
            if PLACEHOLDER.search(path) or os.path.basename(path).startswith("bench"):
                continue
            if not os.path.exists(os.path.join(build_dir, path[len("build/"):])):
                faults.append(f"README names {path}: the build folder has no {path[len('build/'):]}")
    return sorted(set(faults))


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    source_dir, build_dir, ctest = argv[1:]
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        text = f.read()
    readme = readme_forms(text)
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
    for fault in path_faults(text, source_dir, build_dir):
        print(fault)
        faults += 1
    sys.stdout.flush()
    run = subprocess.run([os.path.join(source_dir, "scripts", "readme_program_commands.sh"), build_dir] +
                         program_commands(text))
    if run.returncode != 0:
        faults += 1
    print(f"{len(readme)} README demonstration commands, {len(registered)} demonstration tests, "
          f"the README's program paths and program commands: {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
