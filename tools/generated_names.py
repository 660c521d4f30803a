#!/usr/bin/env python3
"""Lists the public names of the generated API client headers, one declaration a line, sorted.

    generated_names.py build/generated/client > names.txt

Every class and its public members (data members with their types, methods with their
signatures, nested types) and every declaration at namespace scope (functions, aliases,
variables) of every generated header, as `<namespace>::<Class> | <declaration>`. Bodies, default
member initialisers, comments and blank space are left out, so that two generations of the
clients compare equal exactly when their headers offer the same names with the same types.
"""

import os
import re
import sys


def strip_comments(text):
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = len(text) if j < 0 else j
        elif text.startswith("/*", i):
            i = text.find("*/", i) + 2
        elif text[i] == '"':
            j = skip_string(text, i)
            out.append(text[i:j])
            i = j
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def skip_string(text, i):
    """`text[i]` is the opening quote of a string literal: the index after its closing quote."""
    i += 1
    while text[i] != '"':
        i += 2 if text[i] == "\\" else 1
    return i + 1


def skip_block(text, i):
    """`text[i]` is "{": the index after its matching "}"."""
    depth = 0
    while i < len(text):
        c = text[i]
        if c == '"':
            i = skip_string(text, i)
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise ValueError("unbalanced braces")


def normalise(decl):
    decl = re.sub(r"\[\[[^\]]*\]\]", "", decl)
    decl = re.sub(r"\s+", " ", decl).strip()
    decl = re.sub(r"\s*([(),<>&*{}])\s*", r"\1", decl)
    decl = re.sub(r"\s*=\s*", " = ", decl)
    return decl


def declarations(body):
    """Splits a scope's text into (declaration text, nested block text or None) at depth 0."""
    out = []
    start = 0
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':
            i = skip_string(body, i)
            continue
        if c == ";":
            out.append((body[start:i], None))
            start = i = i + 1
            continue
        if c == "{":
            end = skip_block(body, i)
            head = body[start:i]
            inner = body[i + 1:end - 1]
            # A braced initialiser (`x{}`, `= {...}`) stays part of its declaration.
            if re.search(r"(=\s*|\w\s*)$", head) and not re.search(r"\)\s*(const\s*)?$", head) \
                    and not re.match(r"\s*(namespace|class|struct|enum)\b", head):
                i = end
                continue
            out.append((head, inner))
            # A class body ends with ";".
            j = end
            while j < len(body) and body[j].isspace():
                j += 1
            if j < len(body) and body[j] == ";" and re.match(r"\s*(class|struct|enum)\b", head):
                j += 1
            start = i = j
            continue
        i += 1
    return out


def scope_names(body, scope, lines):
    for head, inner in declarations(body):
        head = head.strip()
        if not head or head.startswith("#"):
            continue
        m = re.match(r"namespace\s+([\w:]+)\s*$", head)
        if m and inner is not None:
            scope_names(inner, f"{scope}::{m.group(1)}" if scope else m.group(1), lines)
            continue
        m = re.match(r"(class|struct)\s+(\w+)(.*)$", head, re.S)
        if m and inner is not None:
            name = f"{scope}::{m.group(2)}"
            lines.append(f"{scope} | {class_head(m)}")
            class_names(inner, name, m.group(1) == "struct", lines)
            continue
        if re.fullmatch(r"(class|struct)\s+\w+", head):
            continue  # a forward declaration names nothing new
        if inner is not None and re.search(r"\w::~?\w+\s*\(", head.split("(")[0] + "("):
            continue  # nor does the definition of a member declared in its class
        lines.append(f"{scope} | {declaration(head)}")


def class_head(m):
    """"class Name final : public Base" from the match of (class|struct), the name and the rest."""
    rest = normalise(m.group(3))
    return f"{m.group(1)} {m.group(2)} {rest}" if rest else f"{m.group(1)} {m.group(2)}"


def class_names(body, name, public, lines):
    # Access specifiers split the body into sections.
    parts = re.split(r"\b(public|private|protected)\s*:(?!:)", body)
    sections = [(public, parts[0])]
    for k in range(1, len(parts), 2):
        sections.append((parts[k] == "public", parts[k + 1]))
    for is_public, text in sections:
        if not is_public:
            continue
        for head, inner in declarations(text):
            head = head.strip()
            if not head:
                continue
            m = re.match(r"(class|struct)\s+(\w+)(.*)$", head, re.S)
            if m and inner is not None:
                lines.append(f"{name} | {class_head(m)}")
                class_names(inner, f"{name}::{m.group(2)}", m.group(1) == "struct", lines)
                continue
            lines.append(f"{name} | {declaration(head)}")


def declaration(head):
    """A declaration without its default initialiser or constructor initialiser list."""
    depth = 0
    for k, c in enumerate(head):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                rest = head[k + 1:]
                m = re.match(r"\s*((?:const|noexcept|override|final|\s)*)\s*(?::.*)?$", rest, re.S)
                if m:
                    head = head[:k + 1] + " " + m.group(1)
                break
    head = re.sub(r"\{\}\s*$", "", head)
    return normalise(head)


def main(argv):
    root = argv[1]
    lines = []
    for dirpath, _, files in os.walk(root):
        for f in sorted(files):
            if not f.endswith(".hpp"):
                continue
            with open(os.path.join(dirpath, f), encoding="utf-8") as handle:
                text = strip_comments(handle.read())
            text = "\n".join(l for l in text.splitlines() if not l.strip().startswith("#"))
            scope_names(text, "", lines)
    for line in sorted(set(lines)):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
