#!/usr/bin/env python3
"""Checks that every include block is grouped and sorted as .clang-format says.

Only the include lines are compared: each run of #include and blank lines in
a file must come out of clang-format unchanged. With --fix, the runs are
rewritten in place and nothing else in the file is touched.
Usage: check_include_order.py <root> [--fix] [clang-format binary]
       check_include_order.py --self-test <.clang-format> [clang-format binary]
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

INCLUDE = re.compile(r'^\s*#\s*include\b')
FOLDERS = ('platform', 'context', 'src', 'demo', 'tests', 'bench')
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


def replacements(clang_format, root, paths):
    """For each path, the (offset, length) byte spans clang-format would replace.

    One clang-format process takes many files: starting it costs more than
    reading a file, and the check would otherwise start one per file."""
    result = subprocess.run([clang_format, '--style=file', '--output-replacements-xml', *paths],
                            capture_output=True, cwd=root, check=True)
    documents = result.stdout.split(b"<?xml version='1.0'?>")[1:]
    if len(documents) != len(paths):
        raise RuntimeError(f'clang-format answered {len(documents)} files of {len(paths)}')
    return [[(int(r.get('offset')), int(r.get('length'))) for r in ElementTree.fromstring(d).iter('replacement')]
            for d in documents]


def out_of_order(root, path, spans):
    """The first line of each include run that one of `spans` touches."""
    with open(os.path.join(root, path), 'rb') as f:
        raw = f.read()
    lines = raw.split(b'\n')
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line) + 1)
    found = []
    for a, b in include_runs([line.decode('utf-8') for line in lines]):
        # The run's text, without the newline that ends it: the space before
        # the next line's first token is that line's to format, not the run's.
        first, last = starts[a], starts[b - 1] + len(lines[b - 1])
        if any(offset < last and offset + length > first for offset, length in spans):
            found.append(a)
    return found


def fix_runs(clang_format, root, path):
    """Rewrites the file's include runs as clang-format writes them."""
    with open(os.path.join(root, path), encoding='utf-8') as f:
        text = f.read()
    lines = text.split('\n')
    after = formatted(clang_format, root, path, text).split('\n')
    mine, theirs = include_runs(lines), include_runs(after)
    if len(mine) != len(theirs):
        return [f'{path}: include blocks cannot be matched with the formatted file']
    for (a, b), (c, d) in reversed(list(zip(mine, theirs))):
        lines[a:b] = after[c:d]
    with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))
    return []


def problems_in(root, clang_format, fix):
    """Every include run out of order under root, or with `fix` rewritten."""
    paths = []
    for top in FOLDERS:
        for dirpath, dirnames, files in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d != 'corpus')
            paths += [os.path.relpath(os.path.join(dirpath, n), root) for n in sorted(files)
                      if n.endswith(SOURCE_ENDINGS)]
    workers = os.cpu_count() or 2
    batches = [paths[i::workers] for i in range(workers) if paths[i::workers]]
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        answers = list(pool.map(lambda batch: replacements(clang_format, root, batch), batches))
    problems = []
    for batch, spans in zip(batches, answers):
        for path, file_spans in zip(batch, spans):
            lines = out_of_order(root, path, file_spans)
            if lines and fix:
                problems += fix_runs(clang_format, root, path)
            else:
                problems += [f'{path}:{a + 1}: includes not grouped or sorted as .clang-format says' for a in lines]
    return sorted(problems)


def self_test(style, clang_format):
    """The check on made-up files beside the house style: each case's text,
    the lines expected to be reported, and what --fix leaves."""
    good = '#include "src/a/a.h"\n\n#include <string>\n\n#include "src/b/b.h"\n'
    cases = [
        ('sorted runs', good + 'int x;\n', [], None),
        ('a swapped pair', '#include <vector>\n#include <string>\n', [1], '#include <string>\n#include <vector>\n'),
        ('groups not apart', '#include <string>\n#include "src/b/b.h"\n', [1], None),
        ('a space too many', '#include  <string>\n', [1], None),
        ('only the second run', good + 'int x;\n#include <b.h>\n#include <a.h>\n', [7],
         good + 'int x;\n#include <a.h>\n#include <b.h>\n'),
        ('code out of style beside a run', '#include <string>\n   int   y  =  1 ;\n', [], None),
    ]
    failures = 0
    for name, text, expected, fixed in cases:
        with tempfile.TemporaryDirectory() as root:
            shutil.copy(style, os.path.join(root, '.clang-format'))
            os.makedirs(os.path.join(root, 'src', 'a'))
            path = os.path.join(root, 'src', 'a', 'a.cpp')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
            found = [int(p.split(':')[1]) for p in problems_in(root, clang_format, False)]
            if found != expected:
                print(f'self-test "{name}": reported lines {found}, expected {expected}')
                failures += 1
            if fixed is not None:
                problems_in(root, clang_format, True)
                with open(path, encoding='utf-8') as f:
                    after = f.read()
                if after != fixed:
                    print(f'self-test "{name}": --fix left {after!r}')
                    failures += 1
    print(f'include order self-test: {failures} failure(s) in {len(cases)} cases')
    return 1 if failures else 0


def main(argv):
    if argv[1:2] == ['--self-test']:
        return self_test(argv[2], argv[3] if len(argv) > 3 else 'clang-format')
    root = argv[1]
    fix = '--fix' in argv[2:]
    rest = [a for a in argv[2:] if a != '--fix']
    clang_format = rest[0] if rest else 'clang-format'
    problems = problems_in(root, clang_format, fix)
    for p in problems:
        print(p)
    if problems and not fix:
        print(f'{len(problems)} include blocks out of order; fix with: {argv[0]} {root} --fix')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
