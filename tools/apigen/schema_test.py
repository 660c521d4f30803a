"""Tests of the schema reader: property lists copied from another record with `props-of`, and
enumerations whose values fill a block of lines."""

import os
import tempfile
import unittest

import schema


def load(text):
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "client.schema"), "w", encoding="utf-8") as f:
            f.write("client test\n")
        with open(os.path.join(directory, "records.schema"), "w", encoding="utf-8") as f:
            f.write(text)
        return schema.load(directory)


def names(record):
    return [(p.json_name, str(p.type), p.presence) for p in record.props]


class PropsOfTest(unittest.TestCase):
    def test_copies_the_properties_in_place_and_through_other_copies(self):
        api = load("""
record Extended
  prop first string optional
  props-of Middle
  prop last  bool   required
end
record Middle
  props-of Base
  prop middle int32 optional
end
record Base
  prop id   string   required
  prop tags []string optional
end
""")
        self.assertEqual(names(api.records["Extended"]), [
            ("first", "string", "optional"), ("id", "string", "required"),
            ("tags", "[]string", "optional"), ("middle", "int32", "optional"),
            ("last", "bool", "required")])
        self.assertEqual(api.records["Extended"].required_order, ["id", "last"])
        # Copies are separate properties: marking one (as boxing does) leaves the other.
        api.records["Middle"].props[0].boxed = True
        self.assertFalse(api.records["Base"].props[0].boxed)

    def test_refuses_an_unknown_record_and_a_cycle(self):
        with self.assertRaisesRegex(schema.SchemaError, "props-of names no record: Missing"):
            load("record A\n  props-of Missing\nend\n")
        with self.assertRaisesRegex(schema.SchemaError, "props-of A makes B include itself"):
            load("record A\n  props-of B\nend\nrecord B\n  props-of A\nend\n")
        with self.assertRaisesRegex(schema.SchemaError, "declares 'id' twice"):
            load("record A\n  prop id string optional\n  props-of B\nend\n"
                 "record B\n  prop id string optional\nend\n")


class EnumBlockTest(unittest.TestCase):
    def test_values_of_a_block_follow_in_line_order(self):
        api = load("enum Scope\n  tessary:read tessary:write\n  user:read\nend\n"
                   "enum Short a b\nenum Keyed from-value\n  x\nend\n")
        self.assertEqual(api.enums["Scope"].values, ["tessary:read", "tessary:write", "user:read"])
        self.assertEqual(api.enums["Short"].values, ["a", "b"])
        self.assertEqual(api.enums["Keyed"].values, ["x"])
        self.assertTrue(api.enums["Keyed"].from_value)

    def test_refuses_an_empty_block(self):
        with self.assertRaisesRegex(schema.SchemaError, "enum Empty has no values"):
            load("enum Empty\nend\n")
        with self.assertRaisesRegex(schema.SchemaError, "has no 'end'"):
            load("enum Open\n  a\n")


if __name__ == "__main__":
    unittest.main()
