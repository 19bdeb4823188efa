#!/usr/bin/python3
"""The engine's C control API from another language: a whole session from
Python's ctypes through the dvemu_* functions alone. It loads the plugin,
asks its questions, lists and calls its functions with texts that the
engine converts, has a tag refused, reads outcomes and messages and unloads
the plugin; each hostile call runs in a child process of its own, so that a
signal ends that case alone.

    c_api_test.py ENGINE_LIBRARY PLUGIN_LIBRARY
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import threading
import unittest

RAISE, FAULT, HANDLED_INSIDE = 0, 1, 2
EMPTY, INTEGER, TEXT = 0, 1, 2
RETURNED, PLUGIN_ERROR, ENGINE_ERROR, OTHER, BAD_CALL = 0, 1, 2, 3, 4
ENGINE, PLUGIN = sys.argv[1], sys.argv[2]


class Outcome(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int32), ("kind", ctypes.c_int32), ("code", ctypes.c_uint32),
                ("message_length", ctypes.c_int32), ("frames_left", ctypes.c_int32), ("chain_kept", ctypes.c_int32)]

    def __init__(self):
        super().__init__(size=ctypes.sizeof(Outcome))


i32, ptr, buf = ctypes.c_int32, ctypes.c_void_p, ctypes.c_char_p
ARGUMENT_INTEGER, ARGUMENT_VALUE, ARGUMENT_ARGS, ARGUMENT_TEXT, ARGUMENT_CALLBACK, ARGUMENT_POINTER = range(6)


class Entry(ctypes.Structure):
    """dvemu_call_entry, as dvemu_control.h declares it."""
    _fields_ = [("size", i32), ("function", i32), ("argument_count", i32), ("failure", i32),
                ("handle_refused", i32), ("has_result", i32), ("thread", ctypes.c_uint32), ("host_thread", i32)]


class Argument(ctypes.Structure):
    """dvemu_call_argument."""
    _fields_ = [("size", i32), ("type", i32), ("integer", i32), ("id", i32), ("foreign", i32),
                ("text_length", i32), ("address", ctypes.c_uint64)]


SIGNATURES = {
    "dvemu_api_version": (i32, []),
    "dvemu_engine_function": (buf, [i32]),
    "dvemu_load_plugin": (ptr, [buf]),
    "dvemu_unload_plugin": (i32, [ptr]),
    "dvemu_plugin_require": (ptr, [ptr]),
    "dvemu_plugin_version": (ptr, [ptr]),
    "dvemu_plugin_info": (ptr, [ptr]),
    "dvemu_plugin_import": (ptr, [ptr]),
    "dvemu_utf8_to_cp932": (i32, [buf, i32, ptr, i32]),
    "dvemu_cp932_to_utf8": (i32, [buf, i32, ptr, i32]),
    "dvemu_reset": (None, []),
    "dvemu_fail_call": (i32, [buf, i32, i32]),
    "dvemu_refuse_tag": (i32, [i32, i32]),
    "dvemu_refuse_taken_tags": (i32, [i32]),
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
    "dvemu_invoke": (i32, [ptr, ptr, ctypes.POINTER(Outcome)]),
    "dvemu_outcome_message": (i32, [ptr, i32]),
    "dvemu_call_count": (i32, []),
    "dvemu_call_line": (i32, [i32, ptr, i32]),
    "dvemu_call_entry_at": (i32, [i32, ctypes.POINTER(Entry)]),
    "dvemu_call_argument_at": (i32, [i32, i32, ctypes.POINTER(Argument)]),
    "dvemu_call_text": (i32, [i32, i32, ptr, i32]),
    "dvemu_thread_id": (ctypes.c_uint32, []),
    "dvemu_foreign_call_count": (i32, []),
    "dvemu_foreign_call_entry_at": (i32, [i32, ctypes.POINTER(Entry)]),
    "dvemu_foreign_call_line": (i32, [i32, ptr, i32]),
    "dvemu_clear_foreign_calls": (None, []),
    "vemu_addFunction": (i32, [buf, buf, ptr, i32]),
    "vemu_check_tag": (i32, [i32, i32]),
    "dvemu_map_guarded": (ptr, [i32]),
    "dvemu_unmap_guarded": (i32, [ptr, i32]),
}
# The plugin's exports, natively in the C convention (stdcall on Windows).
INFO = ctypes.CFUNCTYPE(i32, ptr, i32)
NO_ARGUMENTS = ctypes.CFUNCTYPE(i32)


def load_engine():
    engine = ctypes.CDLL(ENGINE, mode=ctypes.RTLD_GLOBAL)
    for name, (result, arguments) in SIGNATURES.items():
        function = getattr(engine, name)
        function.restype, function.argtypes = result, arguments
    return engine


def read_bytes(reader, *arguments):
    """Calls a dvemu_* function that copies bytes out: once for the length,
    once into a buffer of that size. None for -1."""
    length = reader(*arguments, None, 0)
    if length < 0:
        return None
    buffer = ctypes.create_string_buffer(max(length, 1))
    assert reader(*arguments, buffer, length) == length
    return buffer.raw[:length]


def quote(data):
    """A text as the record shows it: printable ASCII as it is, the rest as \\xHH."""
    return '"%s"' % "".join(chr(b) if 0x20 <= b < 0x7f and b not in b'"\\' else "\\x%02x" % b for b in data)


class Session:
    """The engine as a host sees it, texts converted by the engine itself."""

    def __init__(self, engine):
        self.e = engine

    def cp932(self, text):
        data = text.encode("utf-8")
        return read_bytes(self.e.dvemu_utf8_to_cp932, data, len(data))

    def utf8(self, data):
        converted = read_bytes(self.e.dvemu_cp932_to_utf8, data, len(data))
        return None if converted is None else converted.decode("utf-8")

    def message(self):
        return self.utf8(read_bytes(self.e.dvemu_outcome_message))

    def calls(self):
        return [read_bytes(self.e.dvemu_call_line, i).decode() for i in range(self.e.dvemu_call_count())]

    def text(self, text):
        data = self.cp932(text)
        return self.e.dvemu_make_text(data, len(data))

    def call(self, name, *arguments):
        e = self.e
        data = self.cp932(name)
        index = e.dvemu_find_function(data, len(data))
        assert index >= 0, name
        values = (ctypes.c_void_p * len(arguments))(*arguments)
        outcome = Outcome()
        result = e.dvemu_call_function(e.dvemu_function_callback(index), e.dvemu_make_args(values, len(arguments)),
                                       outcome)
        return result, outcome


class CApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = load_engine()
        cls.s = Session(cls.engine)
        cls.plugin = cls.engine.dvemu_load_plugin(PLUGIN.encode("utf-8"))
        assert cls.plugin, cls.s.message()
        cls.memory = cls.engine.dvemu_map_guarded(4096)
        assert cls.memory

    @classmethod
    def tearDownClass(cls):
        cls.engine.dvemu_unmap_guarded(cls.memory, 4096)
        assert cls.engine.dvemu_unload_plugin(cls.plugin) == 0

    def setUp(self):
        self.engine.dvemu_reset()

    def import_functions(self):
        outcome = Outcome()
        self.assertEqual(self.engine.dvemu_call_procedure(self.engine.dvemu_plugin_import(self.plugin), outcome), 0)
        return outcome

    def place(self, data):
        """The bytes end where the guarded region does."""
        address = self.memory + 4096 - len(data)
        ctypes.memmove(address, data, len(data))
        return address

    def test_the_plugin_answers_its_three_questions(self):
        e, s = self.engine, self.s
        self.assertEqual(e.dvemu_api_version(), 5)
        self.assertEqual(NO_ARGUMENTS(e.dvemu_plugin_require(self.plugin))(), 1)
        self.assertEqual(NO_ARGUMENTS(e.dvemu_plugin_version(self.plugin))(), 1)
        info = INFO(e.dvemu_plugin_info(self.plugin))
        buffer = ctypes.create_string_buffer(info(None, 0) + 1)
        info(buffer, len(buffer) - 1)
        self.assertEqual(s.utf8(buffer.value), "ポインターの指すデータを返すプラグイン")

    def test_registers_both_functions(self):
        e, s = self.engine, self.s
        self.assertEqual(self.import_functions().kind, RETURNED)
        names = [s.utf8(read_bytes(e.dvemu_function_name, i)) for i in range(e.dvemu_function_count())]
        self.assertEqual(names, ["ポインタデータ取得", "ポインタバイナリ取得"])
        for i in range(2):
            self.assertEqual(s.utf8(read_bytes(e.dvemu_function_pattern, i)), "PをAで")
            self.assertEqual(e.dvemu_function_tag(i), 0)
        add = 'vemu_addFunction(%s,%s,cb,0)'
        self.assertEqual(s.calls(), [
            "vemu_check_tag(0,0)", add % (quote(s.cp932("ポインタデータ取得")), quote(s.cp932("PをAで"))),
            "vemu_check_tag(0,0)", add % (quote(s.cp932("ポインタバイナリ取得")), quote(s.cp932("PをAで")))])

    def test_calls_both_script_functions(self):
        e, s = self.engine, self.s
        self.import_functions()
        text = s.cp932("こんにちは")
        cases = [
            ("ポインタデータ取得", text + b"\0", s.text("文字列"), TEXT, "こんにちは"),
            ("ポインタデータ取得", b"\xfe\xff\xff\xff", s.text("整数"), INTEGER, -2),
            ("ポインタバイナリ取得", b"\0\x5c\xff", e.dvemu_make_integer(3), TEXT, b"\0\x5c\xff"),
        ]
        for name, memory, second, kind, expected in cases:
            with self.subTest(name=name, expected=expected):
                address = self.place(memory)
                result, outcome = s.call(name, e.dvemu_make_integer(address), second)
                self.assertEqual((outcome.kind, outcome.frames_left), (RETURNED, 0))
                self.assertEqual(e.dvemu_type_of(result), kind)
                got = read_bytes(e.dvemu_bytes_of, result)
                if kind == INTEGER:
                    got = e.dvemu_integer_of(result)
                elif isinstance(expected, str):
                    got = s.utf8(got)
                self.assertEqual(got, expected)
        self.assertEqual(s.calls()[-1], "vemu_bin2var(%#x,3,v%d)" % (address, e.dvemu_value_count()))

    def test_a_refused_tag_is_the_plugins_error(self):
        e, s = self.engine, self.s
        cases = [(lambda: e.dvemu_refuse_tag(0, RAISE), "ポインタデータ取得", 0),
                 (lambda: e.dvemu_refuse_tag(0, FAULT), "ポインタデータ取得", 0),
                 (lambda: e.dvemu_refuse_taken_tags(RAISE), "ポインタバイナリ取得", 1)]
        for refuse, row, registered in cases:
            with self.subTest(row=row, registered=registered):
                e.dvemu_reset()
                self.assertEqual(refuse(), 0)
                outcome = self.import_functions()
                self.assertEqual((outcome.kind, outcome.frames_left), (PLUGIN_ERROR, 0))
                expected = "『%s』(tag=0)が重複しています。" % row
                self.assertEqual(outcome.message_length, len(s.cp932(expected)))
                self.assertEqual(s.message(), expected)
                self.assertEqual(e.dvemu_function_count(), registered)

    def test_an_engine_error_in_a_call_reaches_the_host_with_its_message(self):
        e, s = self.engine, self.s
        self.import_functions()
        self.assertEqual(e.dvemu_fail_call(b"vemu_var_new", 1, RAISE), 0)
        result, outcome = s.call("ポインタバイナリ取得", e.dvemu_make_integer(self.place(b"x")), e.dvemu_make_integer(1))
        self.assertEqual((result, outcome.kind, outcome.frames_left), (None, ENGINE_ERROR, 0))
        self.assertEqual(s.message(), "the engine's error in vemu_var_new")

    def test_the_record_as_data_tells_texts_from_handles(self):
        """What a host reads from the record without parsing its lines: the
        registrations' tags and texts, and the refused tag's failure; a name
        that reads like a handle stays a text."""
        e, s = self.engine, self.s
        name = b'foreign:0x1234","x"),v1)'
        e.vemu_addFunction(name, None, None, 4)
        e.dvemu_refuse_tag(0, RAISE)
        self.assertEqual(self.import_functions().kind, PLUGIN_ERROR)
        self.assertEqual(s.calls(), ["vemu_addFunction(%s,null,null,4)" % quote(name), "vemu_check_tag(0,0)!raise"])

        def argument(index, number):
            found = Argument(size=ctypes.sizeof(Argument))
            self.assertEqual(e.dvemu_call_argument_at(index, number, found), 0)
            text = read_bytes(e.dvemu_call_text, index, number) if found.type == ARGUMENT_TEXT else None
            return found.type, found.integer, found.foreign, found.text_length, found.address, text

        entries = []
        for i in range(e.dvemu_call_count()):
            entry = Entry(size=ctypes.sizeof(Entry))
            self.assertEqual(e.dvemu_call_entry_at(i, entry), 0)
            entries.append((e.dvemu_engine_function(entry.function), entry.failure, entry.handle_refused,
                            [argument(i, a) for a in range(entry.argument_count)]))
        self.assertEqual(entries, [
            (b"vemu_addFunction", -1, 0, [(ARGUMENT_TEXT, 0, 0, len(name), 0, name), (ARGUMENT_TEXT, 0, 0, -1, 0, None),
                                          (ARGUMENT_CALLBACK, 0, 0, 0, 0, None), (ARGUMENT_INTEGER, 4, 0, 0, 0, None)]),
            (b"vemu_check_tag", RAISE, 0, [(ARGUMENT_INTEGER, 0, 0, 0, 0, None), (ARGUMENT_INTEGER, 0, 0, 0, 0, None)])])

    def test_a_thread_that_never_called_the_control_api_is_foreign(self):
        """Its engine calls land in its own engine, and in the process-wide
        foreign calls with its thread; the host's own are marked as the
        host thread's. (Function 0 is vemu_check_tag.)"""
        e = self.engine
        e.dvemu_clear_foreign_calls()
        e.vemu_check_tag(1, 0)
        mine = Entry(size=ctypes.sizeof(Entry))
        self.assertEqual(e.dvemu_call_entry_at(0, mine), 0)
        self.assertEqual((mine.thread, mine.host_thread), (e.dvemu_thread_id(), 1))
        seen = []
        thread = threading.Thread(target=lambda: seen.append((threading.get_native_id(), e.vemu_check_tag(2, 0))))
        thread.start()
        thread.join()
        self.assertEqual(e.dvemu_foreign_call_count(), 1)
        foreign = Entry(size=ctypes.sizeof(Entry))
        self.assertEqual(e.dvemu_foreign_call_entry_at(0, foreign), 0)
        self.assertEqual((foreign.thread, foreign.host_thread, foreign.function), (seen[0][0], 0, 0))
        self.assertEqual(read_bytes(e.dvemu_foreign_call_line, 0), b"vemu_check_tag(2,0)")
        self.assertEqual(e.dvemu_foreign_call_entry_at(1, foreign), -1)
        e.dvemu_clear_foreign_calls()
        self.assertEqual(e.dvemu_foreign_call_count(), 0)

    def test_the_null_value_is_empty(self):
        self.assertEqual(self.engine.dvemu_type_of(None), EMPTY)
        self.assertEqual(read_bytes(self.engine.dvemu_outcome_message), b"")

    def test_a_text_without_the_other_form_is_refused(self):
        e, s = self.engine, self.s
        self.assertEqual(s.cp932("\U0001F600"), None)
        self.assertEqual(s.message(), "the text has no exact form in the other encoding")
        self.assertEqual(s.utf8(b"\x83"), None)
        self.assertEqual(s.utf8(s.cp932("ソ表")), "ソ表")

    def test_an_unloaded_plugin_is_refused(self):
        e = self.engine
        plugin = e.dvemu_load_plugin(PLUGIN.encode("utf-8"))
        self.assertEqual(e.dvemu_unload_plugin(plugin), 0)
        self.assertEqual((e.dvemu_plugin_require(plugin), e.dvemu_unload_plugin(plugin)), (None, -1))
        self.assertEqual(e.dvemu_load_plugin(b"no-such-plugin.so"), None)
        self.assertTrue(self.s.message().startswith("cannot load no-such-plugin.so: "), self.s.message())

    def test_a_failed_loads_message_is_cp932(self):
        e, s = self.engine, self.s
        for path, shown in [("存在しない.so", "cannot load 存在しない.so: "), ("\U0001F600.so", "cannot load ?.so: ")]:
            with self.subTest(path=path):
                self.assertEqual(e.dvemu_load_plugin(path.encode("utf-8")), None)
                self.assertTrue((s.message() or "").startswith(shown), read_bytes(e.dvemu_outcome_message))

    def test_unloading_removes_the_registrations_and_refuses_their_callbacks(self):
        e, s = self.engine, self.s
        plugin = e.dvemu_load_plugin(PLUGIN.encode("utf-8"))
        self.assertEqual(e.dvemu_unload_plugin(self.plugin), 0)
        try:
            outcome = Outcome()
            self.assertEqual(e.dvemu_call_procedure(e.dvemu_plugin_import(plugin), outcome), 0)
            stale = e.dvemu_function_callback(0)
            self.assertEqual(e.dvemu_unload_plugin(plugin), 0)
            self.assertEqual((e.dvemu_function_count(), e.dvemu_function_callback(0)), (0, None))
            self.assertEqual(e.dvemu_call_function(stale, None, outcome), None)
            self.assertEqual((outcome.kind, s.message()), (BAD_CALL, "the function is an unloaded plugin's"))
        finally:
            type(self).plugin = e.dvemu_load_plugin(PLUGIN.encode("utf-8"))

    def test_hostile_calls_are_refused_in_a_child_each(self):
        for name in HOSTILE:
            with self.subTest(call=name):
                try:
                    child = subprocess.run([sys.executable, __file__, ENGINE, PLUGIN, "--child", name],
                                           capture_output=True, text=True, timeout=20)
                except subprocess.TimeoutExpired:
                    self.fail("did not return")
                self.assertEqual(child.returncode, 0, "ended by signal %d" % -child.returncode
                                 if child.returncode < 0 else child.stderr)
                self.assertEqual(child.stdout, "refused\n", child.stderr)


def _outcome_kind(call):
    outcome = Outcome()
    result = call(outcome)
    return result, outcome.kind


def _values(e):
    return (ctypes.c_void_p * 1)(e.dvemu_make_integer(1))


# Each: one hostile call, and whether its answer is the refusal the header
# promises. Run in a child by the test above.
HOSTILE = {
    "dvemu_make_text(NULL, 5)": lambda e: e.dvemu_make_text(None, 5) is None,
    "dvemu_make_args(NULL, 3)": lambda e: e.dvemu_make_args(None, 3) is None,
    "dvemu_bytes_of(v, NULL, 10)": lambda e: e.dvemu_bytes_of(e.dvemu_make_integer(1), None, 10) == -1,
    "dvemu_find_function(NULL, 7)": lambda e: e.dvemu_find_function(None, 7) == -1,
    "dvemu_function_name(0, NULL, 10)": lambda e: e.dvemu_function_name(0, None, 10) == -1,
    "dvemu_call_line(0, NULL, 100)": lambda e: (e.dvemu_make_integer(1), e.dvemu_call_line(0, None, 100))[1] == -1,
    "dvemu_call_procedure(NULL, &o)": lambda e: _outcome_kind(lambda o: e.dvemu_call_procedure(None, o)) == (-1, BAD_CALL),
    "dvemu_call_function(NULL, args, &o)": lambda e: _outcome_kind(
        lambda o: e.dvemu_call_function(None, e.dvemu_make_args(_values(e), 1), o)) == (None, BAD_CALL),
    "dvemu_invoke(NULL, NULL, &o)": lambda e: _outcome_kind(lambda o: e.dvemu_invoke(None, None, o)) == (-1, BAD_CALL),
    "dvemu_outcome_message(NULL, 10)": lambda e: e.dvemu_outcome_message(None, 10) == -1,
    "dvemu_invoke(f, NULL, NULL)": lambda e: e.dvemu_invoke(e.dvemu_function_callback(0), None, None) == -1,
    "dvemu_utf8_to_cp932(NULL, 3, b, 4)": lambda e: e.dvemu_utf8_to_cp932(None, 3, None, 0) == -1,
    "dvemu_load_plugin(NULL)": lambda e: e.dvemu_load_plugin(None) is None,
    "dvemu_unload_plugin(NULL)": lambda e: e.dvemu_unload_plugin(None) == -1,
    "dvemu_fail_call(NULL, 1, 0)": lambda e: e.dvemu_fail_call(None, 1, RAISE) == -1,
    "a value after dvemu_reset": lambda e: (lambda v: (e.dvemu_reset(), e.dvemu_type_of(v))[1] == -1)(
        e.dvemu_make_integer(1)),
    "dvemu_make_args of a value after dvemu_reset": lambda e: (lambda v: (e.dvemu_reset(), e.dvemu_make_args(v, 1))[1]
                                                               is None)(_values(e)),
    # The loader would wait for a writer forever.
    "dvemu_load_plugin(FIFO)": lambda e: _load_fifo(e) is None,
}


def _load_fifo(e):
    with tempfile.TemporaryDirectory() as folder:
        fifo = os.path.join(folder, "plugin.so")
        os.mkfifo(fifo)
        return e.dvemu_load_plugin(fifo.encode())


def run_child(name):
    engine = load_engine()
    refused = HOSTILE[name](engine)
    message = read_bytes(engine.dvemu_outcome_message)
    print("refused" if refused and message else "answered %r, message %r" % (refused, message))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[3] == "--child":
        run_child(sys.argv[4])
    else:
        unittest.main(argv=sys.argv[:1])
