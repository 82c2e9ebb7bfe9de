"""Checks that the documents an install and the archives ship name only paths that ship.

    python3 check_named_paths.py <staged install> <source tree> <document>... [--also <path>...]

A path in backquotes (`lib/arbor/`, `bindings/go/example/main.go`) must exist in the
staged install, read from the top of the tree, from share/doc/arbor/, from the
document's own folder there or from a binding's folder (a binding's table names its
files from there), or be one of the --also paths (the other platform's files); a
paragraph that names "the source repository" (or "source tree") may name any path
of it. Exits 1 naming each path that does not ship.
"""
import os
import re
import sys

# A relative path in backquotes: no spaces, no placeholders, at least one folder.
PATH = re.compile(r"`([A-Za-z0-9_.-]+/[A-Za-z0-9_./-]*)`")
SOURCE = re.compile(r"source\s+(repository|tree)")


def shipped_folders(stage, shipped_name):
    doc = os.path.join(stage, "share", "doc", "arbor")
    folders = [stage, doc, os.path.join(doc, os.path.dirname(shipped_name))]
    bindings = os.path.join(stage, "bindings")
    if os.path.isdir(bindings):
        folders += [os.path.join(bindings, name) for name in sorted(os.listdir(bindings))]
    return folders


def unshipped_paths(text, folders, also):
    found = []
    for paragraph in text.split("\n\n"):
        if SOURCE.search(paragraph):
            continue
        for path in PATH.findall(paragraph):
            bare = path.rstrip("/")
            if bare in also or any(os.path.exists(os.path.join(folder, bare)) for folder in folders):
                continue
            found.append(path)
    return found


def main(argv):
    also = set()
    if "--also" in argv:
        at = argv.index("--also")
        also = {path.rstrip("/") for path in argv[at + 1:]}
        argv = argv[:at]
    stage, source, documents = argv[1], argv[2], argv[3:]
    problems = []
    for name in documents:
        # Documents ship under share/doc/arbor/ as the source tree lays them out, but for the
        # archive's README, which is docs/package/README.md there.
        shipped_name = "README.md" if name == "docs/package/README.md" else name
        with open(os.path.join(source, name), encoding="utf-8") as file:
            text = file.read()
        for path in unshipped_paths(text, shipped_folders(stage, shipped_name), also):
            problems.append(f"{name}: `{path}` is not shipped; name a shipped path, or say it is in the source repository")
    for problem in problems:
        print(problem)
    print(f"{len(documents)} documents checked, {len(problems)} paths that do not ship")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
