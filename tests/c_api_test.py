#!/usr/bin/python3
"""The engine's C control API from another language: Python's ctypes loads
the engine and the plugin, registers the plugin's functions, calls both and
has a tag refused, through the dvemu_* functions alone. Texts are encoded by
Python's own cp932 codec.

    c_api_test.py ENGINE_LIBRARY PLUGIN_LIBRARY
"""
import ctypes
import sys
import unittest

RAISE, FAULT, HANDLED_INSIDE = 0, 1, 2
EMPTY, INTEGER, TEXT = 0, 1, 2
RETURNED, PLUGIN_ERROR, HOST_ERROR, OTHER = 0, 1, 2, 3


class Outcome(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int32), ("kind", ctypes.c_int32), ("code", ctypes.c_uint32), ("message_length", ctypes.c_int32),
                ("frames_left", ctypes.c_int32), ("chain_kept", ctypes.c_int32)]

    def __init__(self):
        super().__init__(size=ctypes.sizeof(Outcome))


def declare(library):
    i32, ptr, buf = ctypes.c_int32, ctypes.c_void_p, ctypes.c_char_p
    signatures = {
        "dvemu_reset": (None, []),
        "dvemu_fail_call": (i32, [buf, i32, i32]),
        "dvemu_make_integer": (ptr, [i32]),
        "dvemu_make_text": (ptr, [buf, i32]),
        "dvemu_make_args": (ptr, [ctypes.POINTER(ctypes.c_void_p), i32]),
        "dvemu_type_of": (i32, [ptr]),
        "dvemu_integer_of": (i32, [ptr]),
        "dvemu_bytes_of": (i32, [ptr, ptr, i32]),
        "dvemu_value_count": (i32, []),
        "dvemu_function_count": (i32, []),
        "dvemu_find_function": (i32, [buf, i32]),
        "dvemu_function_name": (i32, [i32, ptr, i32]),
        "dvemu_function_pattern": (i32, [i32, ptr, i32]),
        "dvemu_function_tag": (i32, [i32]),
        "dvemu_function_callback": (ptr, [i32]),
        "dvemu_call_function": (ptr, [ptr, ptr, ctypes.POINTER(Outcome)]),
        "dvemu_call_procedure": (i32, [ptr, ctypes.POINTER(Outcome)]),
        "dvemu_outcome_message": (i32, [ptr, i32]),
        "dvemu_call_count": (i32, []),
        "dvemu_call_line": (i32, [i32, ptr, i32]),
        "dvemu_map_guarded": (ptr, [i32]),
        "dvemu_unmap_guarded": (None, [ptr, i32]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name)
        function.restype, function.argtypes = result, arguments
    return library


def read_bytes(reader, *arguments):
    """Calls a dvemu_* function that copies bytes out: once for the length,
    once into a buffer of that size."""
    length = reader(*arguments, None, 0)
    if length < 0:
        return None
    buffer = ctypes.create_string_buffer(max(length, 1))
    assert reader(*arguments, buffer, length) == length
    return buffer.raw[:length]


class CApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = declare(ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL))
        cls.plugin = ctypes.CDLL(sys.argv[2])
        cls.memory = cls.engine.dvemu_map_guarded(4096)
        assert cls.memory

    def setUp(self):
        self.engine.dvemu_reset()

    def import_functions(self):
        outcome = Outcome()
        self.engine.dvemu_call_procedure(ctypes.cast(self.plugin.ImportVemuFunction, ctypes.c_void_p), outcome)
        return outcome

    def calls(self):
        return [read_bytes(self.engine.dvemu_call_line, i).decode() for i in range(self.engine.dvemu_call_count())]

    def call(self, name, first, second):
        e = self.engine
        index = e.dvemu_find_function(name.encode("cp932"), len(name.encode("cp932")))
        self.assertGreaterEqual(index, 0, name)
        values = (ctypes.c_void_p * 2)(first, second)
        outcome = Outcome()
        result = e.dvemu_call_function(e.dvemu_function_callback(index), e.dvemu_make_args(values, 2), outcome)
        return result, outcome

    def place(self, data):
        """The bytes end where the guarded region does."""
        address = self.memory + 4096 - len(data)
        ctypes.memmove(address, data, len(data))
        return address

    def test_registers_both_functions(self):
        e = self.engine
        self.assertEqual(self.import_functions().kind, RETURNED)
        self.assertEqual(e.dvemu_function_count(), 2)
        names = [read_bytes(e.dvemu_function_name, i) for i in range(2)]
        self.assertEqual(names, ["ポインタデータ取得".encode("cp932"), "ポインタバイナリ取得".encode("cp932")])
        for i in range(2):
            self.assertEqual(read_bytes(e.dvemu_function_pattern, i), "PをAで".encode("cp932"))
            self.assertEqual(e.dvemu_function_tag(i), 0)
        self.assertEqual(read_bytes(e.dvemu_function_name, 2), None)

    def test_calls_both_script_functions(self):
        e = self.engine
        self.import_functions()
        text = "こんにちは".encode("cp932")
        cases = [
            ("ポインタデータ取得", text + b"\0", e.dvemu_make_text(*self.word("文字列")), TEXT, text),
            ("ポインタデータ取得", b"\xfe\xff\xff\xff", e.dvemu_make_text(*self.word("整数")), INTEGER, -2),
            ("ポインタバイナリ取得", b"\0\x5c\xff", e.dvemu_make_integer(3), TEXT, b"\0\x5c\xff"),
        ]
        for name, memory, second, kind, expected in cases:
            result, outcome = self.call(name, e.dvemu_make_integer(self.place(memory)), second)
            self.assertEqual((outcome.kind, outcome.frames_left), (RETURNED, 0), name)
            self.assertEqual(e.dvemu_type_of(result), kind, name)
            got = e.dvemu_integer_of(result) if kind == INTEGER else read_bytes(e.dvemu_bytes_of, result)
            self.assertEqual(got, expected, name)

    def word(self, text):
        data = text.encode("cp932")
        return data, len(data)

    def test_records_every_engine_call(self):
        e = self.engine
        self.import_functions()
        self.assertEqual(self.calls()[0], "vemu_check_tag(0,0)")
        before = e.dvemu_value_count()
        address = self.place(b"AB")
        self.call("ポインタバイナリ取得", e.dvemu_make_integer(address), e.dvemu_make_integer(2))
        self.assertEqual(self.calls()[-1], "vemu_bin2var(%#x,2,v%d)" % (address, before + 3))

    def test_a_refused_tag_is_the_plugins_error(self):
        e = self.engine
        for failure in (RAISE, FAULT):
            e.dvemu_reset()
            self.assertEqual(e.dvemu_fail_call(b"vemu_check_tag", 2, failure), 0)
            outcome = self.import_functions()
            self.assertEqual((outcome.kind, outcome.frames_left), (PLUGIN_ERROR, 0))
            expected = "『ポインタバイナリ取得』(tag=0)が重複しています。".encode("cp932")
            self.assertEqual(outcome.message_length, len(expected))
            self.assertEqual(read_bytes(e.dvemu_outcome_message), expected)
            self.assertEqual(e.dvemu_function_count(), 1)

    def test_an_engine_error_in_a_call_reaches_the_host(self):
        e = self.engine
        self.import_functions()
        self.assertEqual(e.dvemu_fail_call(b"vemu_var_new", 1, RAISE), 0)
        result, outcome = self.call("ポインタバイナリ取得", e.dvemu_make_integer(self.place(b"x")),
                                    e.dvemu_make_integer(1))
        self.assertEqual((result, outcome.kind, outcome.frames_left), (None, HOST_ERROR, 0))
        self.assertEqual(e.dvemu_fail_call(b"vemu_nothing", 1, RAISE), -1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
