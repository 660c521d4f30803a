"""Reads a client's schema directory into records, enumerations and services (see schema/README.md)."""

import copy
import os
import re
import shlex

SCALARS = {"string", "bool", "int32", "int64", "float32", "float64", "time", "any", "object"}
PRESENCES = {"required", "optional", "nullable"}
DECODINGS = {"plain", "checked", "strict", "default"}

# Wire names that cannot be builder fields as they are: Go's and C++'s reserved words.
RESERVED = {
    "break", "case", "chan", "const", "continue", "default", "defer", "else", "fallthrough", "for",
    "func", "go", "goto", "if", "import", "interface", "map", "package", "range", "return",
    "select", "struct", "switch", "type", "var",
    "alignas", "alignof", "and", "asm", "auto", "bool", "catch", "char", "class", "delete", "do",
    "double", "enum", "explicit", "export", "extern", "false", "float", "friend", "inline", "int",
    "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or",
    "private", "protected", "public", "register", "requires", "short", "signed", "sizeof",
    "static", "template", "this", "throw", "true", "try", "typedef", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while",
}


class SchemaError(Exception):
    pass


class TypeRef:
    """A property or parameter type: a scalar word, a list, a map or a named record/enum."""

    def __init__(self, kind, name=None, elem=None):
        self.kind = kind  # "scalar", "list", "map", "named"
        self.name = name
        self.elem = elem

    @staticmethod
    def parse(text, where):
        if text.startswith("[]"):
            return TypeRef("list", elem=TypeRef.parse(text[2:], where))
        m = re.fullmatch(r"map\[(.+)\]", text)
        if m:
            return TypeRef("map", elem=TypeRef.parse(m.group(1), where))
        if text in SCALARS:
            return TypeRef("scalar", name=text)
        if re.fullmatch(r"[A-Z][A-Za-z0-9_]*", text):
            return TypeRef("named", name=text)
        raise SchemaError(f"{where}: unknown type {text!r}")

    def __str__(self):
        if self.kind == "list":
            return "[]" + str(self.elem)
        if self.kind == "map":
            return f"map[{self.elem}]"
        return self.name

    def named(self):
        """Every record or enum name this type mentions."""
        if self.kind == "named":
            return [self.name]
        if self.elem is not None:
            return self.elem.named()
        return []

    def is_any_map(self):
        return (self.kind == "scalar" and self.name == "object") or (
            self.kind == "map" and self.elem.kind == "scalar" and self.elem.name == "any")


class Prop:
    def __init__(self, json_name, type_, presence, field, read, holding, where):
        self.json_name = json_name
        self.type = type_
        self.presence = presence
        self.field = field
        self.read = read
        self.holding = holding  # None, "byref" or "direct"
        self.secret = False  # a failed reading never quotes the value
        self.where = where
        self.boxed = False  # set for optional records on a cycle


class PropsOf:
    """A `props-of` line: stands for the properties of another record until they are copied in."""

    def __init__(self, name, where):
        self.name = name
        self.where = where


class Record:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.props = []
        self.decoding = None
        self.required_order = None
        self.additional = True
        self.file = None


class Enum:
    def __init__(self, name, values, from_value, where):
        self.name = name
        self.values = values
        self.from_value = from_value
        self.where = where
        self.file = None


class Param:
    def __init__(self, kind, name, type_, where):
        self.kind = kind  # path, query, form, body, file, files
        self.name = name  # wire name (for a body: the builder field name)
        self.type = type_
        self.required = kind == "path"
        self.default = None  # text of the default value, or None
        self.collection = None  # "csv" or "multi"
        self.field = None
        self.where = where


class Operation:
    def __init__(self, name, method, path, where):
        self.name = name
        self.method = method
        self.path = path
        self.where = where
        self.params = []
        self.result = None  # TypeRef, "string", "file" or None
        self.consumes = None
        self.produces = None
        self.error = None  # (status, record name)


class Service:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.operations = []
        self.file = None


class Api:
    def __init__(self):
        self.client = None
        self.any_holding = "byref"
        self.server = ("http://localhost", "Local server")
        self.error_messages = "plain"
        self.records = {}
        self.enums = {}
        self.services = []  # in the order of client.schema's "services" line, else file order
        self.service_order = None
        self.service_order_where = None


def lower_camel(wire):
    parts = re.split(r"[_\-]+", wire)
    parts = [p for p in parts if p]
    if not parts:
        return wire
    if len(parts) == 1:
        return parts[0]
    return parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])


def field_of_param(wire):
    name = lower_camel(wire)
    if name in RESERVED:
        name += "_"
    return name


def upper_first(text):
    return text[:1].upper() + text[1:]


def default_field(json_name, where):
    """The field of a record property: upper camel case of its JSON name."""
    parts = [p for p in re.split(r"[_\-\s]+", json_name) if p]
    if not parts:
        raise SchemaError(f"{where}: cannot derive a field name from {json_name!r}")
    name = "".join(upper_first(p) for p in parts)
    if not re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", name):
        name = re.sub(r"[^A-Za-z0-9]", "", name)
        if not name or not name[0].isalpha():
            name = "X" + name
    return name


# The words of each line kind: (fewest, most or None for no limit, usage).
SHAPES = {
    "client": (2, 2, "client <name>"),
    "any-holding": (2, 2, "any-holding byref|direct"),
    "server": (3, 3, "server <url> <description>"),
    "error-messages": (2, 2, "error-messages plain|formatted"),
    "services": (2, None, "services <Service>..."),
    "record": (2, 2, "record <Name>"),
    "enum": (2, None, "enum <Name> [<value>...] [from-value]"),
    "service": (2, 2, "service <Name>"),
    "op": (4, 4, "op <Name> <METHOD> <path>"),
    "decoding": (2, 2, "decoding plain|checked|strict|default"),
    "required": (2, None, "required <json-name>..."),
    "no-additional-properties": (1, 1, "no-additional-properties"),
    "props-of": (2, 2, "props-of <Record>"),
    "prop": (4, None, "prop <json-name> <type> <presence> [options]"),
    "path": (2, None, "path <name> [type] [options]"),
    "query": (3, None, "query <name> <type> [options]"),
    "form": (3, None, "form <name> <type> [options]"),
    "body": (3, None, "body <field> <type> [required]"),
    "file": (2, None, "file <part> [options]"),
    "files": (2, None, "files <part> [options]"),
    "result": (2, 2, "result <type>"),
    "consumes": (2, 2, "consumes <media type>"),
    "produces": (2, 2, "produces <media type>"),
    "error": (3, 3, "error <status> <Record>"),
}


def _check_shape(words, where):
    """Refuses a line whose number of words does not fit its kind."""
    shape = SHAPES.get(words[0])
    if shape is None:
        return
    fewest, most, usage = shape
    if len(words) < fewest or (most is not None and len(words) > most):
        raise SchemaError(f"{where}: expected '{usage}'")


def _options(words, where):
    opts = {}
    flags = []
    for w in words:
        if "=" in w:
            k, v = w.split("=", 1)
            opts[k] = v
        else:
            flags.append(w)
    return opts, flags


def load(directory):
    api = Api()
    try:
        files = sorted(f for f in os.listdir(directory) if f.endswith(".schema"))
    except OSError as err:
        raise SchemaError(f"{directory}: {err.strerror}") from None
    if "client.schema" not in files:
        raise SchemaError(f"{directory}: client.schema is missing")
    files.remove("client.schema")
    files.insert(0, "client.schema")
    for name in files:
        _load_file(api, os.path.join(directory, name), name)
    if api.client is None:
        raise SchemaError("client.schema:1: no 'client' line")
    _check(api)
    return api


def _load_file(api, path, short):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as err:
        raise SchemaError(f"{short}: {err}") from None
    stack = []  # open blocks: Record, Service, Operation
    for number, raw in enumerate(lines, 1):
        where = f"{short}:{number}"
        line = raw.split("#", 1)[0].strip() if '"' not in raw else _strip_comment(raw)
        if not line:
            continue
        try:
            words = shlex.split(line)
        except ValueError as err:
            raise SchemaError(f"{where}: {err}")
        head = words[0]
        top = stack[-1] if stack else None
        if not isinstance(top, Enum):  # the lines of an enumeration's block are its values
            _check_shape(words, where)
        if head == "end":
            if not stack:
                raise SchemaError(f"{where}: 'end' without a block")
            if isinstance(stack[-1], Enum) and not stack[-1].values:
                raise SchemaError(f"{stack[-1].where}: enum {stack[-1].name} has no values")
            stack.pop()
            continue
        if top is None:
            if head == "client":
                api.client = words[1]
            elif head == "any-holding":
                if words[1] not in ("byref", "direct"):
                    raise SchemaError(f"{where}: any-holding is byref or direct")
                api.any_holding = words[1]
            elif head == "server":
                if len(words) != 3:
                    raise SchemaError(f"{where}: expected 'server <url> <description>'")
                api.server = (words[1], words[2])
            elif head == "error-messages":
                if words[1] not in ("plain", "formatted"):
                    raise SchemaError(f"{where}: error-messages is plain or formatted")
                api.error_messages = words[1]
            elif head == "services":
                api.service_order = words[1:]
                api.service_order_where = where
            elif head == "record":
                rec = Record(words[1], where)
                rec.file = short
                if rec.name in api.records or rec.name in api.enums:
                    raise SchemaError(f"{where}: {rec.name} is declared twice")
                api.records[rec.name] = rec
                stack.append(rec)
            elif head == "enum":
                values = words[2:]
                from_value = False
                if values and values[-1] == "from-value":
                    from_value = True
                    values = values[:-1]
                en = Enum(words[1], values, from_value, where)
                en.file = short
                if en.name in api.records or en.name in api.enums:
                    raise SchemaError(f"{where}: {en.name} is declared twice")
                api.enums[en.name] = en
                if not values:
                    stack.append(en)  # a block: its values follow, one or more a line
            elif head == "service":
                svc = Service(words[1], where)
                svc.file = short
                api.services.append(svc)
                stack.append(svc)
            else:
                raise SchemaError(f"{where}: unexpected {head!r}")
        elif isinstance(top, Enum):
            top.values.extend(words)
        elif isinstance(top, Record):
            _record_line(top, head, words, where)
        elif isinstance(top, Service):
            if head != "op" or len(words) != 4:
                raise SchemaError(f"{where}: expected 'op <Name> <METHOD> <path>'")
            op = Operation(words[1], words[2], words[3], where)
            top.operations.append(op)
            stack.append(op)
        elif isinstance(top, Operation):
            _operation_line(top, head, words, where)
    if stack:
        raise SchemaError(f"{stack[-1].where}: this block has no 'end'")


def _strip_comment(raw):
    out = []
    quoted = False
    for c in raw:
        if c == '"':
            quoted = not quoted
        if c == "#" and not quoted:
            break
        out.append(c)
    return "".join(out).strip()


def _record_line(rec, head, words, where):
    if head == "decoding":
        if words[1] not in DECODINGS:
            raise SchemaError(f"{where}: decoding is one of {sorted(DECODINGS)}")
        rec.decoding = words[1]
    elif head == "required":
        rec.required_order = words[1:]
    elif head == "no-additional-properties":
        rec.additional = False
    elif head == "props-of":
        if len(words) != 2:
            raise SchemaError(f"{where}: expected 'props-of <Record>'")
        rec.props.append(PropsOf(words[1], where))
    elif head == "prop":
        if len(words) < 4:
            raise SchemaError(f"{where}: expected 'prop <json-name> <type> <presence>'")
        json_name, type_text, presence = words[1], words[2], words[3]
        if presence not in PRESENCES:
            raise SchemaError(f"{where}: presence is one of {sorted(PRESENCES)}")
        opts, flags = _options(words[4:], where)
        holding = None
        secret = False
        for flag in flags:
            if flag in ("byref", "direct"):
                holding = flag
            elif flag == "secret":
                secret = True
            else:
                raise SchemaError(f"{where}: unknown option {flag!r}")
        for key in opts:
            if key not in ("field", "read"):
                raise SchemaError(f"{where}: unknown option {key!r}")
        field = opts.get("field") or default_field(json_name, where)
        prop = Prop(json_name, TypeRef.parse(type_text, where), presence, field, opts.get("read"),
                    holding, where)
        prop.secret = secret
        rec.props.append(prop)
    else:
        raise SchemaError(f"{where}: unexpected {head!r} in record {rec.name}")


def _operation_line(op, head, words, where):
    if head in ("path", "query", "form", "body", "file", "files"):
        if len(words) < 2:
            raise SchemaError(f"{where}: {head} needs a name")
        name = words[1]
        rest = words[2:]
        type_ = None
        if head == "path":
            if rest and "=" not in rest[0]:
                type_ = TypeRef.parse(rest[0], where)
                rest = rest[1:]
            else:
                type_ = TypeRef("scalar", name="string")
        elif head in ("query", "form", "body"):
            if not rest:
                raise SchemaError(f"{where}: {head} {name} needs a type")
            type_ = TypeRef.parse(rest[0], where)
            rest = rest[1:]
        param = Param(head, name, type_, where)
        opts, flags = _options(rest, where)
        for flag in flags:
            if flag == "required":
                param.required = True
            elif flag in ("csv", "multi"):
                param.collection = flag
            else:
                raise SchemaError(f"{where}: unknown option {flag!r}")
        for key, value in opts.items():
            if key == "default":
                param.default = value
            elif key == "field":
                param.field = value
            else:
                raise SchemaError(f"{where}: unknown option {key!r}")
        if param.field is None:
            param.field = name if head == "body" else field_of_param(name)
        if head == "query" and type_.kind == "list" and param.collection is None:
            raise SchemaError(f"{where}: list parameter {name} needs csv or multi")
        if head == "form" and type_.kind == "list" and param.collection is None:
            param.collection = "csv"
        op.params.append(param)
    elif head == "result":
        if words[1] in ("string", "file"):
            op.result = words[1]
        else:
            op.result = TypeRef.parse(words[1], where)
    elif head == "consumes":
        op.consumes = words[1]
    elif head == "produces":
        op.produces = words[1]
    elif head == "error":
        if not re.fullmatch(r"[1-5][0-9][0-9]", words[1]):
            raise SchemaError(f"{where}: error status {words[1]!r} is not an HTTP status code")
        op.error = (int(words[1]), words[2])
    else:
        raise SchemaError(f"{where}: unexpected {head!r} in operation {op.name}")


def _expand_props_of(api):
    """Replaces every `props-of` line by copies of the named record's properties."""
    done = set()

    def expand(rec, active):
        if rec.name in done:
            return
        active = active | {rec.name}
        props = []
        for p in rec.props:
            if not isinstance(p, PropsOf):
                props.append(p)
                continue
            source = api.records.get(p.name)
            if source is None:
                raise SchemaError(f"{p.where}: props-of names no record: {p.name}")
            if source.name in active:
                raise SchemaError(f"{p.where}: props-of {p.name} makes {rec.name} include itself")
            expand(source, active)
            props += [copy.copy(q) for q in source.props]
        rec.props = props
        done.add(rec.name)

    for rec in api.records.values():
        expand(rec, set())


def _check(api):
    _expand_props_of(api)
    known = set(api.records) | set(api.enums)
    for rec in api.records.values():
        names = set()
        fields = set()
        for p in rec.props:
            if p.json_name in names:
                raise SchemaError(f"{p.where}: {rec.name} declares {p.json_name!r} twice")
            names.add(p.json_name)
            if p.field in fields:
                raise SchemaError(f"{p.where}: {rec.name} has two fields {p.field}")
            fields.add(p.field)
            for n in p.type.named():
                if n not in known:
                    raise SchemaError(f"{p.where}: unknown type {n}")
            if p.field in ("AdditionalProperties", "ToMap", "MarshalJSON", "UnmarshalJSON"):
                raise SchemaError(f"{p.where}: field {p.field} clashes with a record member")
        accessor_names = set()
        for p in rec.props:
            for prefix, suffix in (("Get", ""), ("Get", "Ok"), ("Has", ""), ("Set", ""),
                                   ("Set", "Nil"), ("Unset", "")):
                accessor_names.add(prefix + p.field + suffix)
        for p in rec.props:
            if p.field in accessor_names:
                raise SchemaError(f"{p.where}: field {p.field} clashes with an accessor")
        required = [p.json_name for p in rec.props if p.presence == "required"]
        if rec.required_order is not None:
            if sorted(rec.required_order) != sorted(required):
                raise SchemaError(
                    f"{rec.where}: 'required' must list exactly the required properties")
        else:
            rec.required_order = required
        if rec.decoding is None:
            rec.decoding = "checked" if required else "plain"
        if rec.decoding == "default":
            rec.additional = False
            rec.required_order = []
        if rec.decoding == "strict":
            rec.additional = False
        if rec.decoding == "plain" and required:
            rec.required_order = []
    for svc in api.services:
        seen = set()
        for op in svc.operations:
            if op.name in seen:
                raise SchemaError(f"{op.where}: {svc.name} declares {op.name} twice")
            seen.add(op.name)
            placeholders = re.findall(r"\{([^}]+)\}", op.path)
            path_params = [p.name for p in op.params if p.kind == "path"]
            if sorted(set(placeholders)) != sorted(path_params):
                raise SchemaError(
                    f"{op.where}: path parameters {path_params} do not match {op.path}")
            for p in op.params:
                if p.type is not None:
                    for n in p.type.named():
                        if n not in known:
                            raise SchemaError(f"{p.where}: unknown type {n}")
            if isinstance(op.result, TypeRef):
                for n in op.result.named():
                    if n not in known:
                        raise SchemaError(f"{op.where}: unknown type {n}")
            if op.error and op.error[1] not in api.records:
                raise SchemaError(f"{op.where}: unknown error record {op.error[1]}")
            bodies = [p for p in op.params if p.kind == "body"]
            if len(bodies) > 1:
                raise SchemaError(f"{op.where}: more than one body")
    if api.service_order is not None:
        names = [s.name for s in api.services]
        if sorted(names) != sorted(api.service_order):
            missing = sorted(set(api.service_order) ^ set(names))
            raise SchemaError(f"{api.service_order_where}: 'services' and the declared services differ: "
                              f"{missing}")
        by_name = {s.name: s for s in api.services}
        api.services = [by_name[n] for n in api.service_order]
