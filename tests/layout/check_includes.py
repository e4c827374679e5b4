#!/usr/bin/env python3
"""Checks the layering of the tree's own includes.

platform/ includes nothing of ours above it, context/ only platform/, and
src/ folders include platform/, context/, pages/, assets/ and each other
without a cycle between folders. Prints the folder graph; every include that runs
upward or closes a cycle is named with its file and line, and the exit code
is 1 then.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = ('.h', '.cpp')
# What each top-level part may include besides itself.
ALLOWED = {
    'platform': {'platform'},
    'context': {'platform', 'context'},
    'src': {'platform', 'context', 'pages', 'assets', 'src'},
}


def folder_of(path):
    parts = path.split('/')
    if parts[0] == 'src' and len(parts) > 2 and parts[1] == 'runtime':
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


def main(root):
    edges = {}  # (from folder, to folder) -> [(file, line)]
    problems = []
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
                        if a != b:
                            edges.setdefault((a, b), []).append((path, number))
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    for a, b in sorted(find_cycle_edges(graph)):
        for path, number in edges[(a, b)]:
            problems.append(f'{path}:{number}: {a} includes {b}, which includes {a} again (a cycle)')
    for a in sorted(graph):
        if graph[a]:
            print(f'{a} -> {", ".join(sorted(graph[a]))}')
    for p in problems:
        print(p)
    print(f'include layering: {len(problems)} problem(s)')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')))
