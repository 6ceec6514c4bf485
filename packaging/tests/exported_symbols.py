#!/usr/bin/env python3
"""Checks that a shared library exports exactly what its public headers declare.

  exported_symbols.py --library LIB.so --compiler CC [--language c|c++] [--marked-only]
                      [--include-dirs "DIR;DIR..."] HEADER...

The headers are run through the compiler's preprocessor, so declarations added later are covered
without editing a list here. Every function and variable that the headers themselves declare
(not what they include from elsewhere) must be a defined dynamic symbol of the library, and the
library may export nothing else. --marked-only counts only declarations that carry a
default-visibility attribute (a C++ header with inline helpers marks its exports that way).
C++ symbols are compared by their demangled names without the parameter list.
"""
import argparse
import os
import re
import subprocess
import sys

# Declarations that never make a symbol of their own.
NOT_EXPORTED = re.compile(r"^(typedef|using|namespace|template|static_assert)\b|\b(inline|static|constexpr)\b")
ATTRIBUTE = re.compile(r"__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)")
DEFAULT_VISIBILITY = re.compile(r'visibility\s*\(\s*"default"\s*\)')
LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}
# What a sanitizer's instrumentation adds (VEK_SANITIZE builds): not part of any interface.
INSTRUMENTATION = re.compile(r"^__(odr_asan|asan|tsan|ubsan|sanitizer|sancov)")


def header_text(headers, compiler, language, include_dirs):
    """The preprocessed lines that come from the headers themselves."""
    command = [compiler, "-E", "-x", language]
    for d in include_dirs + sorted({os.path.dirname(h) for h in headers}):
        command += ["-I", d]
    source = "".join('#include "%s"\n' % h for h in headers)
    out = subprocess.run(command + ["-"], input=source, capture_output=True, text=True, check=True)
    wanted = {os.path.realpath(h) for h in headers}
    keep = False
    lines = []
    for line in out.stdout.splitlines():
        marker = re.match(r'#\s*\d+\s+"([^"]*)"', line)
        if marker:
            keep = os.path.realpath(marker.group(1)) in wanted
        elif keep and not line.lstrip().startswith("#"):
            lines.append(line)
    return " ".join(lines)


def declared_names(text, marked_only):
    text = re.sub(r'extern\s*"C"\s*\{', " ", text)
    # Bodies (records, enumerations, inline functions) become the end of their statement.
    previous = None
    while previous != text:
        previous = text
        text = re.sub(r"\{[^{}]*\}", " ; ", text)
    text = text.replace("}", " ")
    names = set()
    for statement in (s.strip() for s in text.split(";")):
        if not statement or NOT_EXPORTED.search(statement):
            continue
        if marked_only and not DEFAULT_VISIBILITY.search(statement):
            continue
        statement = ATTRIBUTE.sub(" ", statement)
        function = re.search(r"([A-Za-z_]\w*)\s*\(", statement)
        if function:
            names.add(function.group(1))
        elif re.match(r"extern\b", statement):
            variable = re.search(r"([A-Za-z_]\w*)\s*(\[[^\]]*\]\s*)*$", statement)
            if variable:
                names.add(variable.group(1))
    return names


def exported_names(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", library], capture_output=True,
                         text=True, check=True)
    names = set()
    for line in out.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[1] not in "TWDBRVGSiu":
            continue
        # libstdc++ gives its templates default visibility, so a static inside one of its inline
        # functions stays a (unique) dynamic symbol; it is the standard library's, not an API.
        if parts[2].startswith("std::"):
            continue
        name = re.sub(r"\(.*$", "", parts[2]).split("::")[-1].split()[-1]
        if name not in LINKER_SYMBOLS and not INSTRUMENTATION.match(name):
            names.add(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--language", default="c", choices=["c", "c++"])
    parser.add_argument("--marked-only", action="store_true")
    parser.add_argument("--include-dirs", default="", help="a ;-separated list (CMake's)")
    parser.add_argument("headers", nargs="+")
    args = parser.parse_args()

    headers = [os.path.abspath(h) for h in args.headers]
    declared = declared_names(header_text(headers, args.compiler, args.language,
                                          [d for d in args.include_dirs.split(";") if d]),
                              args.marked_only)
    exported = exported_names(args.library)
    name = os.path.basename(args.library)
    if not declared:
        print("FAIL: no declarations found in %s" % " ".join(args.headers))
        return 1
    missing = sorted(declared - exported)
    extra = sorted(exported - declared)
    for n in missing:
        print("FAIL: %s declares %s but %s does not export it" % ("/".join(
            os.path.basename(h) for h in headers), n, name))
    for n in extra:
        print("FAIL: %s exports %s, which no public header declares" % (name, n))
    if missing or extra:
        return 1
    print("%s exports exactly the %d names its headers declare" % (name, len(declared)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
