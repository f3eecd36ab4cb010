#!/usr/bin/env python3
"""Checks the direction of includes between the two sides of the tree.

The hand-held side (terminal/, engine/) must not include a header that lives
under desktop/, and the desktop side (desktop/) must not include one that lives
under terminal/. What both sides speak lives in protocols/ (or platform/).
Tests and benchmarks are exempt: a file under a tests/ folder, or one whose
name starts with bench_, may drive the other side's real code.

Usage: include_direction_check.py SOURCE_DIR BUILD_DIR [NINJA]

How an include is resolved: the way the compiler resolved it in the last
build, without running the compiler again.
  * BUILD_DIR/compile_commands.json gives every translation unit with its
    search path (-iquote, -I, -isystem, -idirafter, in command-line order).
  * `ninja -t deps` gives, for every object, the files the compiler really
    read (the dependency list it wrote while compiling, kept in .ninja_deps).
For each translation unit, every file of that list that lies in the source
tree (or is a generated file in the build tree, which counts as the folder it
was generated for) has its #include lines read and each name resolved with
that unit's search path: a quoted name first in the including file's own
folder, then the -iquote folders, then -I, -isystem and -idirafter in order;
an angle-bracket name from -I on. The first folder that holds the name is
the one the compiler took. A line is reported when the header it resolves to
is across the line and the compiler did read that header for this unit (so
an include in a branch that this build leaves out does not count, and a
name that a later folder also holds is not mistaken). Each header is read
once, each (search path, name) resolved once: the whole tree takes seconds.
Headers that no translation unit includes are not compiled and not checked.
"""
import json
import os
import re
import shlex
import subprocess
import sys

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def side(rel):
    """'device', 'desktop' or None for a path relative to the source tree."""
    top = rel.split('/', 1)[0]
    if top in ('terminal', 'engine'):
        return 'device'
    if top == 'desktop':
        return 'desktop'
    return None


def exempt(rel):
    parts = rel.split('/')
    return 'tests' in parts[:-1] or parts[-1].startswith('bench_')


def crosses(from_rel, to_rel):
    """The device side may not reach into desktop/; the desktop may use the
    host session engine (engine/, which its capture programs and editors are
    built on) but not the hand-held's own programs under terminal/."""
    to_top = to_rel.split('/', 1)[0]
    if side(from_rel) == 'device':
        return to_top == 'desktop'
    if side(from_rel) == 'desktop':
        return to_top == 'terminal'
    return False


def search_path(args, directory):
    """The unit's quoted-only folders and its folders for both kinds."""
    quote, both = [], []
    i = 0
    while i < len(args):
        a = args[i]
        for flag, target in (('-iquote', quote), ('-I', both), ('-isystem', both), ('-idirafter', both)):
            if a == flag and i + 1 < len(args):
                target.append(args[i + 1])
                i += 1
                break
            if a.startswith(flag) and len(a) > len(flag) and not a.startswith('-isysroot'):
                target.append(a[len(flag):])
                break
        i += 1
    norm = lambda d: os.path.normpath(os.path.join(directory, d))
    return tuple(map(norm, quote)), tuple(map(norm, both))


def output_of(args):
    for i, a in enumerate(args):
        if a == '-o' and i + 1 < len(args):
            return args[i + 1]
    return None


def read_deps(build, ninja):
    """{object path: [absolute paths of the files the compiler read]}."""
    text = subprocess.run([ninja, '-C', build, '-t', 'deps'], check=True,
                          capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in text.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(' '):
            current = line.split(':', 1)[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(os.path.normpath(os.path.join(build, line.strip())))
    return deps


def main():
    source = os.path.abspath(sys.argv[1])
    build = os.path.abspath(sys.argv[2])

    roots = [(r, r + os.sep) for r in (build, source)]
    known = {}

    def relative(path):
        """Path relative to the source tree; a generated file counts as the
        folder it was generated for. (The compiler's lists hold normalized
        absolute paths, so a prefix test is enough; the answers are cached,
        since the same headers come back for every unit.)"""
        if path not in known:
            known[path] = next((path[len(prefix):] for root, prefix in roots if path.startswith(prefix)), None)
        return known[path]

    with open(os.path.join(build, 'compile_commands.json')) as f:
        units = json.load(f)
    deps = read_deps(build, sys.argv[3] if len(sys.argv) > 3 else 'ninja')

    includes_of, resolved = {}, {}
    missing, problems = 0, set()
    for unit in units:
        args = unit['arguments'] if 'arguments' in unit else shlex.split(unit['command'])
        obj = output_of(args)
        read = deps.get(obj)
        if read is None:
            missing += 1
            continue
        read_set = set(read)
        quote, both = search_path(args, unit['directory'])
        for path in read:
            rel = relative(path)
            if rel is None or exempt(rel):
                continue
            if side(rel) is None:
                continue
            if path not in includes_of:
                found = []
                try:
                    with open(path, errors='replace') as f:
                        for n, line in enumerate(f, 1):
                            m = INCLUDE_RE.match(line)
                            if m:
                                found.append((n, m.group(1), m.group(2)))
                except OSError:
                    pass
                includes_of[path] = found
            for n, kind, name in includes_of[path]:
                dirs = ((os.path.dirname(path),) + quote + both) if kind == '"' else both
                key = (dirs, name)
                if key not in resolved:
                    resolved[key] = next((os.path.normpath(os.path.join(d, name)) for d in dirs
                                          if os.path.isfile(os.path.join(d, name))), None)
                target = resolved[key]
                if target is None or target not in read_set:
                    continue
                to_rel = relative(target)
                if to_rel is not None and crosses(rel, to_rel):
                    problems.add((rel, n, kind, name, to_rel))

    if missing:
        # A unit the compiler has not built yet has no dependency list: the
        # check would be blind to it, so it does not pass.
        print('%d of %d translation units have no dependency list in %s: build the tree first'
              % (missing, len(units), build), file=sys.stderr)
    for rel, n, kind, name, to_rel in sorted(problems):
        close = '"' if kind == '"' else '>'
        print('%s:%d: includes %s%s%s, which is %s (across the device/desktop line)'
              % (rel, n, kind, name, close, to_rel))
    print('%d translation units checked, %d includes across the line' % (len(units) - missing, len(problems)))
    return 1 if problems or missing else 0


if __name__ == '__main__':
    sys.exit(main())
