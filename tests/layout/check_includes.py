#!/usr/bin/env python3
"""Checks the layering of the tree's own includes.

platform/ includes nothing of ours above it, context/ only platform/, and
src/ folders include platform/, context/, pages/, assets/ and each other
without a cycle between folders and without a forbidden edge; a header whose
opening comment says "Internal:" is included only from its own folder.
Prints the folder graph; every include that runs upward, closes a cycle,
makes a forbidden edge or reaches into another folder's internal header is
named with its file and line, and the exit code is 1 then.
With --self-test it checks its own rules on small made-up trees instead.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# How a header's opening comment says that only its own folder includes it.
INTERNAL = re.compile(r'^//\s*Internal:')
SOURCE_ENDINGS = ('.h', '.cpp')
# What each top-level part may include besides itself.
ALLOWED = {
    'platform': {'platform'},
    'context': {'platform', 'context'},
    'src': {'platform', 'context', 'pages', 'assets', 'src'},
}
# Folder edges that must not exist even without a cycle, with the reason
# printed beside them. A source of '*' stands for every other folder.
FORBIDDEN = {
    ('src/updater', 'src/tray'): 'the updater gets what it needs of the tray handed in',
    ('src/updater', 'src/window'): 'the updater gets what it needs of the windows handed in',
    ('*', 'src/app'): 'only the application itself includes its wiring',
}
# Folders inside a folder that are rooms of their own: the status icon
# includes the window shell, never the other way round.
ROOMS_WITHIN = {'platform/shell/status_icon'}


def folder_of(path):
    parts = path.split('/')
    if parts[0] == 'src' and len(parts) > 2 and parts[1] == 'runtime':
        return '/'.join(parts[:3])
    if len(parts) > 3 and '/'.join(parts[:3]) in ROOMS_WITHIN:
        return '/'.join(parts[:3])
    if parts[0] in ('src', 'platform') and len(parts) > 2:
        return '/'.join(parts[:2])
    return parts[0]


def find_cycle_edges(graph):
    """Edges that lie on a cycle: both ends in the same strongly connected component."""
    index, low, stack, on_stack, comp = {}, {}, [], set(), {}
    counter = [0]

    def strongconnect(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                strongconnect(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp[w] = v
                if w == v:
                    break

    for v in sorted(graph):
        if v not in index:
            strongconnect(v)
    return {(a, b) for a in graph for b in graph[a] if a != b and comp.get(a) == comp.get(b)}


def is_internal(root, target, cache):
    """Whether the header says, in its opening comment, that it is its folder's own."""
    if target not in cache:
        cache[target] = False
        try:
            with open(os.path.join(root, target), encoding='utf-8') as f:
                for text in f:
                    if text.startswith('#pragma once'):
                        continue
                    if not text.startswith('//'):
                        break
                    if INTERNAL.match(text):
                        cache[target] = True
                        break
        except OSError:
            pass
    return cache[target]


def forbidden_reason(a, b, forbidden):
    return forbidden.get((a, b)) or forbidden.get(('*', b))


def check(root, forbidden=FORBIDDEN):
    """The folder graph and the problems of the tree at root."""
    edges = {}  # (from folder, to folder) -> [(file, line)]
    problems = []
    internal = {}
    for top in ALLOWED:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                with open(os.path.join(root, path), encoding='utf-8') as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        target = m.group(1)
                        target_top = target.split('/')[0]
                        if target_top not in ('platform', 'context', 'pages', 'assets', 'src'):
                            continue  # a header beside it or a generated one
                        if target_top not in ALLOWED[top]:
                            problems.append(f'{path}:{number}: includes {target}, above {top}/')
                            continue
                        a, b = folder_of(path), folder_of(target)
                        if a == b:
                            continue
                        edges.setdefault((a, b), []).append((path, number))
                        if is_internal(root, target, internal):
                            problems.append(f'{path}:{number}: {a} includes {target}, which is internal to {b}')
                        reason = forbidden_reason(a, b, forbidden)
                        if reason:
                            problems.append(f'{path}:{number}: {a} includes {b} ({target}), which is forbidden: {reason}')
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    for a, b in sorted(find_cycle_edges(graph)):
        for path, number in edges[(a, b)]:
            problems.append(f'{path}:{number}: {a} includes {b}, which includes {a} again (a cycle)')
    return graph, problems


def main(root):
    graph, problems = check(root)
    for a in sorted(graph):
        if graph[a]:
            print(f'{a} -> {", ".join(sorted(graph[a]))}')
    for p in problems:
        print(p)
    print(f'include layering: {len(problems)} problem(s)')
    return 1 if problems else 0


def self_test():
    """The rules on made-up trees: each case's files (the header each one
    includes, or its whole text), and the files and lines of the problems
    expected (none for a tree that passes)."""
    forbidden = {
        ('src/updater', 'src/tray'): 'handed in',
        ('*', 'src/app'): 'wiring',
    }
    cases = [
        ('an allowed include', {'src/tray/a.cpp': 'src/window/w.h'}, []),
        ('a forbidden edge', {'src/updater/u.cpp': 'src/tray/t.h'}, ['src/updater/u.cpp:1']),
        ('a forbidden edge from a header', {'src/updater/u.h': 'src/tray/t.h'}, ['src/updater/u.h:1']),
        ('the edge is forbidden for its own folder only', {'src/commands/c.cpp': 'src/tray/t.h'}, []),
        ('every folder may not include the application', {'src/window/w.cpp': 'src/app/a.h'},
         ['src/window/w.cpp:1']),
        ('nor may a runtime part', {'src/runtime/local/l.cpp': 'src/app/lifecycle.h'},
         ['src/runtime/local/l.cpp:1']),
        ('the application includes itself', {'src/app/main.cpp': 'src/app/lifecycle.h'}, []),
        ('the application includes what is below it', {'src/app/main.cpp': 'src/updater/u.h'}, []),
        ('an upward include', {'platform/core/c.cpp': 'src/state/s.h'}, ['platform/core/c.cpp:1']),
        ('a cycle', {'src/tray/a.cpp': 'src/window/w.h', 'src/window/w.cpp': 'src/tray/t.h'},
         ['src/tray/a.cpp:1', 'src/window/w.cpp:1']),
        ('the status icon includes the window shell',
         {'platform/shell/status_icon/s.cpp': 'platform/shell/icon_pixbuf.h'}, []),
        ('the window shell and the status icon in a cycle',
         {'platform/shell/status_icon/s.cpp': 'platform/shell/app_core.h',
          'platform/shell/window.cpp': 'platform/shell/status_icon/s.h'},
         ['platform/shell/status_icon/s.cpp:1', 'platform/shell/window.cpp:1']),
        ('an internal header of its own folder',
         {'platform/shell/core.h': '#pragma once\n// Internal: the core.\n',
          'platform/shell/w.cpp': 'platform/shell/core.h'},
         []),
        ('an internal header of another folder',
         {'platform/shell/core.h': '#pragma once\n// Internal: the core.\n',
          'platform/shell/status_icon/s.cpp': 'platform/shell/core.h'},
         ['platform/shell/status_icon/s.cpp:1']),
    ]
    failures = 0
    for name, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, target in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
                    # A file's text as given, or one include of the target.
                    f.write(target if target.startswith('#') else f'#include "{target}"\n')
            _, problems = check(root, forbidden)
        found = sorted(p.split(': ', 1)[0] for p in problems)
        if found != sorted(expected):
            failures += 1
            print(f'{name}: expected problems at {sorted(expected)}, found {problems}')
    print(f'include layering self-test: {failures} of {len(cases)} case(s) failed')
    return 1 if failures else 0


if __name__ == '__main__':
    if sys.argv[1:] == ['--self-test']:
        sys.exit(self_test())
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')))
