#!/usr/bin/env python3
"""Generates the C++ records, enumerations and operations of one platform API client.

    apigen.py --schema schema/dunmor --out build/generated/client/dunmor
    apigen.py --schema schema/dunmor --list-outputs

The schema format is described in schema/README.md. The output is deterministic: the same
schema gives the same files, byte for byte. Files whose content would not change are not
rewritten, so a schema edit rebuilds only what it touches.
"""

import argparse
import os
import re
import sys

import schema as schema_mod
import emit_models
import emit_operations


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema", required=True, help="the client's schema directory")
    parser.add_argument("--out", help="directory for the generated files")
    parser.add_argument("--list-outputs", action="store_true",
                        help="print the names of the files that would be generated")
    args = parser.parse_args(argv)

    # Every fault of a schema, found while reading it or while writing the C++, is reported the
    # same way: "apigen: <file>:<line>: <message>".
    try:
        api = schema_mod.load(args.schema)
        files = {}
        files.update(emit_models.emit(api))
        files.update(emit_operations.emit(api))
    except schema_mod.SchemaError as err:
        print(f"apigen: {err}", file=sys.stderr)
        return 1

    if args.list_outputs:
        for name in sorted(files):
            print(name)
        return 0
    if not args.out:
        print("apigen: --out is required", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    for name in sorted(files):
        path = os.path.join(args.out, name)
        content = files[name]
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == content:
                    continue
        except FileNotFoundError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
    # A stamp that changes whenever the generator runs, for the build's dependency tracking.
    with open(os.path.join(args.out, "apigen.stamp"), "w", encoding="utf-8") as f:
        f.write("\n".join(sorted(files)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
