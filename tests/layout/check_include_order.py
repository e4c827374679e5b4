#!/usr/bin/env python3
"""Checks that every include block is grouped and sorted as .clang-format says.

Only the include lines are compared: each run of #include and blank lines in
a file must come out of clang-format unchanged. With --fix, the runs are
rewritten in place and nothing else in the file is touched.
Usage: check_include_order.py <root> [--fix] [clang-format binary]
"""
import concurrent.futures
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\b')
FOLDERS = ('platform', 'context', 'src', 'tests', 'bench')
SOURCE_ENDINGS = ('.h', '.cpp')


def include_runs(lines):
    """(start, end) line ranges of each run of include and blank lines holding an include."""
    runs, start, last_include = [], None, None
    for i, line in enumerate(lines + ['//end']):
        if INCLUDE.match(line):
            if start is None:
                start = i
            last_include = i
        elif line.strip() == '' and start is not None:
            continue
        else:
            if start is not None:
                runs.append((start, last_include + 1))
            start = None
    return runs


def formatted(clang_format, root, path, text):
    result = subprocess.run([clang_format, '--style=file', '--assume-filename=' + path],
                            input=text, capture_output=True, text=True, cwd=root, check=True)
    return result.stdout


def check(clang_format, root, path, fix):
    """The file's problems; with `fix`, rewrites its include runs instead."""
    with open(os.path.join(root, path), encoding='utf-8') as f:
        text = f.read()
    lines = text.split('\n')
    after = formatted(clang_format, root, path, text).split('\n')
    mine, theirs = include_runs(lines), include_runs(after)
    if len(mine) != len(theirs):
        return [f'{path}: include blocks cannot be matched with the formatted file']
    problems = []
    for (a, b), (c, d) in reversed(list(zip(mine, theirs))):
        if lines[a:b] != after[c:d]:
            problems.append(f'{path}:{a + 1}: includes not grouped or sorted as .clang-format says')
            lines[a:b] = after[c:d]
    if fix and problems:
        with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
            f.write('\n'.join(lines))
        return []
    return problems


def main(argv):
    root = argv[1]
    fix = '--fix' in argv[2:]
    rest = [a for a in argv[2:] if a != '--fix']
    clang_format = rest[0] if rest else 'clang-format'
    paths = []
    for top in FOLDERS:
        for dirpath, dirnames, files in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d != 'corpus')
            paths += [os.path.relpath(os.path.join(dirpath, n), root) for n in sorted(files)
                      if n.endswith(SOURCE_ENDINGS)]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        found = pool.map(lambda p: check(clang_format, root, p, fix), paths)
    problems = [p for file_problems in found for p in file_problems]
    for p in problems:
        print(p)
    if problems and not fix:
        print(f'{len(problems)} include blocks out of order; fix with: {argv[0]} {root} --fix')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
