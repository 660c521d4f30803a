#!/usr/bin/env python3
"""Tests of the API generator: deterministic output and the schema checks."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import emit_models  # noqa: E402
import schema  # noqa: E402


def generate(schema_dir, out_dir):
    subprocess.run([sys.executable, "-B", os.path.join(HERE, "apigen.py"), "--schema", schema_dir,
                    "--out", out_dir], check=True)
    files = {}
    for name in sorted(os.listdir(out_dir)):
        with open(os.path.join(out_dir, name), encoding="utf-8") as f:
            files[name] = f.read()
    return files


class DeterminismTest(unittest.TestCase):
    def test_two_runs_give_identical_files(self):
        for client in ("dunmor", "brelto"):
            schema_dir = os.path.join(ROOT, "schema", client)
            with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
                first = generate(schema_dir, a)
                second = generate(schema_dir, b)
                self.assertEqual(sorted(first), sorted(second))
                for name in first:
                    self.assertEqual(first[name], second[name], f"{client}/{name} differs")


class SchemaCheckTest(unittest.TestCase):
    def load(self, text):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "client.schema"), "w") as f:
                f.write("client test\n")
            with open(os.path.join(d, "x.schema"), "w") as f:
                f.write(text)
            return schema.load(d)

    def test_refuses_broken_schemas(self):
        cases = {
            "record A\n prop a string required\n": "has no 'end'",
            "record A\n prop a Unknown optional\nend\n": "unknown type Unknown",
            "record A\n prop a string required\n prop a bool optional\nend\n": "declares 'a' twice",
            "record A\n prop a string sometimes\nend\n": "presence is one of",
            "record A\n required b\n prop a string required\nend\n": "exactly the required",
            "enum E\nend\n": "has no values",
            "enum E\n": "has no 'end'",
            "record A\nend\nenum A x\n": "declared twice",
            "service S\n op Get GET /x/{id}\n end\nend\n": "do not match",
            "service S\n op Get GET /x\n  query ids []string\n end\nend\n": "needs csv or multi",
        }
        for text, message in cases.items():
            with self.subTest(text=text):
                with self.assertRaises(schema.SchemaError) as caught:
                    self.load(text)
                self.assertIn(message, str(caught.exception))

    def test_defaults_and_names(self):
        api = self.load(
            "record A\n prop template_id string required\n prop b string optional\nend\n"
            "service S\n op Get GET /x\n  query per_page int32 default=20\n"
            "  query type string\n end\nend\n")
        rec = api.records["A"]
        self.assertEqual(rec.decoding, "checked")
        self.assertEqual(rec.required_order, ["template_id"])
        self.assertEqual(rec.props[0].field, "TemplateId")
        params = api.services[0].operations[0].params
        self.assertEqual([p.field for p in params], ["perPage", "type_"])
        self.assertEqual(params[0].default, "20")

    def test_a_secret_property_is_marked_in_its_descriptor(self):
        api = self.load("record A\n prop token string optional secret\n prop id string optional\n"
                        "end\n")
        token, plain = api.records["A"].props
        self.assertTrue(token.secret)
        self.assertFalse(plain.secret)
        lines = emit_models.descriptor(api, api.records["A"])
        # An entry is {json name, field, presence, read name, secret, ...}.
        self.assertIn('{"token", "Token", runtime::Presence::kOptional, {}, true,', "\n".join(lines))
        self.assertIn('{"id", "Id", runtime::Presence::kOptional, {}, false,', "\n".join(lines))


class SchemaErrorReportTest(unittest.TestCase):
    """Every fault of a schema ends apigen with one line "apigen: <file>:<line>: <message>" and
    status 1, whether the reader or a writer of the C++ finds it."""

    def run_apigen(self, text):
        with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as out:
            with open(os.path.join(d, "client.schema"), "w") as f:
                f.write("client test\n")
            with open(os.path.join(d, "x.schema"), "w") as f:
                f.write(text)
            return subprocess.run([sys.executable, "-B", os.path.join(HERE, "apigen.py"),
                                   "--schema", d, "--out", out], capture_output=True, text=True)

    def test_each_fault_is_one_line_naming_its_file_and_line(self):
        op = "service S\n op Get GET /x\n"
        cases = [
            (op + "  error notanumber Problem\n end\nend\n",
             "x.schema:3: error status 'notanumber' is not an HTTP status code"),
            (op + "  error 409\n end\nend\n", "x.schema:3: expected 'error <status> <Record>'"),
            (op + "  result\n end\nend\n", "x.schema:3: expected 'result <type>'"),
            (op + "  consumes\n end\nend\n", "x.schema:3: expected 'consumes <media type>'"),
            (op + "  produces\n end\nend\n", "x.schema:3: expected 'produces <media type>'"),
            (op + "  query q\n end\nend\n",
             "x.schema:3: expected 'query <name> <type> [options]'"),
            ("record\n", "x.schema:1: expected 'record <Name>'"),
            ("service\n", "x.schema:1: expected 'service <Name>'"),
            ("record A\n decoding\nend\n",
             "x.schema:2: expected 'decoding plain|checked|strict|default'"),
            ("record A\n prop a\nend\n",
             "x.schema:2: expected 'prop <json-name> <type> <presence> [options]'"),
            ("record A\n prop - string optional\nend\n",
             "x.schema:2: cannot derive a field name from '-'"),
            ("record A\n prop a string optional\n", "x.schema:1: this block has no 'end'"),
            # Found while writing the C++.
            (op + "  query n int32 default=many\n end\nend\n",
             "x.schema:3: default 'many' is not of type int32"),
            (op + "  query f float64 default=x\n end\nend\n",
             "x.schema:3: default 'x' is not of type float64"),
            (op + "  query b bool default=yes\n end\nend\n",
             "x.schema:3: a bool default is true or false"),
            (op + "  query a string\n  query A string\n end\nend\n",
             "x.schema:4: setter A clashes in ApiGetRequest"),
            ("record A\n prop self A required\nend\n",
             "x.schema:2: A.self makes A contain itself; only an optional property may"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                done = self.run_apigen(text)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"apigen: {message}\n")


class ServiceHeaderIncludesTest(unittest.TestCase):
    """A service header includes the JSON library and the file type only where it uses them."""

    def test_json_and_file_headers_only_where_used(self):
        def includes(op_lines):
            with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as out:
                with open(os.path.join(d, "client.schema"), "w") as f:
                    f.write("client test\n")
                with open(os.path.join(d, "x.schema"), "w") as f:
                    f.write("record R\n prop a string optional\nend\n"
                            "service S\n op Do POST /x\n" + op_lines + " end\nend\n")
                header = generate(d, out)["api_s.hpp"]
            return ("client/runtime/json.hpp" in header, "client/runtime/file.hpp" in header)

        self.assertEqual(includes("  query q string\n  result string\n"), (False, False))
        self.assertEqual(includes("  result R\n"), (False, False))  # destroyed out of line
        self.assertEqual(includes("  body r R\n"), (True, False))  # the setter copies it
        self.assertEqual(includes("  query q any\n"), (True, False))
        self.assertEqual(includes("  result object\n"), (True, False))
        self.assertEqual(includes("  file f\n"), (False, True))
        self.assertEqual(includes("  result file\n"), (False, True))


class OperationNamesTest(unittest.TestCase):
    def test_a_record_named_like_its_operation_keeps_its_full_name_in_the_builder(self):
        # The builder's setter and the service's method bear the operation's name; the record's
        # type is always written in full, so the member never hides it.
        with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as out:
            with open(os.path.join(d, "client.schema"), "w") as f:
                f.write("client test\n")
            with open(os.path.join(d, "x.schema"), "w") as f:
                f.write("record CreateSnapshot\n prop label string optional\nend\n"
                        "service V1SnapshotsAPI\n op CreateSnapshot POST /v1/snapshots\n"
                        "  body createSnapshot CreateSnapshot required\n"
                        "  result CreateSnapshot\n end\nend\n")
            files = generate(d, out)
        header = files["api_v1_snapshots.hpp"]
        full = "::kelvane::client::test::CreateSnapshot"
        self.assertIn(f"ApiCreateSnapshotRequest CreateSnapshot({full} value) const {{", header)
        self.assertIn(f"std::optional<{full}> createSnapshot;", header)
        self.assertIn(f"runtime::ApiResponse<{full}> Execute() const;", header)
        self.assertIn("virtual ApiCreateSnapshotRequest CreateSnapshot(const Context& ctx) = 0;",
                      header)


if __name__ == "__main__":
    unittest.main()
