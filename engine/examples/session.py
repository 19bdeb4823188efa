import ctypes
import sys

# RTLD_GLOBAL: a plugin that was not linked against the engine looks for its
# vemu_* functions among the process's global symbols, where a C host linked
# with -ldvemu has them; without it such a plugin fails to load ("undefined
# symbol: vemu_var_new"). Ours names libdvemu.so itself and loads either way.
engine = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
i32, u32, ptr = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p


class Outcome(ctypes.Structure):
    """dvemu_outcome, as dvemu_control.h declares it."""
    _fields_ = [("size", i32), ("kind", i32), ("code", u32), ("message_length", i32), ("frames_left", i32),
                ("chain_kept", i32)]


for name, result, arguments in [
        ("dvemu_load_plugin", ptr, [ctypes.c_char_p]), ("dvemu_unload_plugin", i32, [ptr]),
        ("dvemu_plugin_import", ptr, [ptr]), ("dvemu_call_procedure", i32, [ptr, ctypes.POINTER(Outcome)]),
        ("dvemu_utf8_to_cp932", i32, [ctypes.c_char_p, i32, ptr, i32]),
        ("dvemu_cp932_to_utf8", i32, [ctypes.c_char_p, i32, ptr, i32]),
        ("dvemu_find_function", i32, [ctypes.c_char_p, i32]), ("dvemu_function_callback", ptr, [i32]),
        ("dvemu_make_integer", ptr, [i32]), ("dvemu_make_text", ptr, [ctypes.c_char_p, i32]),
        ("dvemu_make_args", ptr, [ctypes.POINTER(ptr), i32]),
        ("dvemu_call_function", ptr, [ptr, ptr, ctypes.POINTER(Outcome)]),
        ("dvemu_bytes_of", i32, [ptr, ptr, i32]), ("dvemu_outcome_message", i32, [ptr, i32]),
        ("dvemu_refuse_tag", i32, [i32, i32]), ("dvemu_reset", None, []), ("dvemu_map_guarded", ptr, [i32])]:
    getattr(engine, name).restype, getattr(engine, name).argtypes = result, arguments


def copied(read, *arguments):
    """A dvemu_* text: once for its length, once into a buffer that holds it."""
    buffer = ctypes.create_string_buffer(max(read(*arguments, None, 0), 1))
    length = read(*arguments, buffer, len(buffer))
    return buffer.raw[:length]


def cp932(text):
    return copied(engine.dvemu_utf8_to_cp932, text.encode(), len(text.encode()))


def utf8(data):
    return copied(engine.dvemu_cp932_to_utf8, data, len(data)).decode()


plugin = engine.dvemu_load_plugin(sys.argv[2].encode())
if not plugin:
    sys.exit(utf8(copied(engine.dvemu_outcome_message)))  # CP932, as every message
outcome = Outcome(size=ctypes.sizeof(Outcome))
engine.dvemu_call_procedure(engine.dvemu_plugin_import(plugin), outcome)
print("imported: kind", outcome.kind)

memory = engine.dvemu_map_guarded(6)  # below 4 GiB: the plugin reads 32-bit addresses
if not memory:
    sys.exit(utf8(copied(engine.dvemu_outcome_message)))
ctypes.memmove(memory, b"hello\0", 6)
name, mode = cp932("ポインタデータ取得"), cp932("文字列")
arguments = (ptr * 2)(engine.dvemu_make_integer(memory), engine.dvemu_make_text(mode, len(mode)))
data = engine.dvemu_function_callback(engine.dvemu_find_function(name, len(name)))
result = engine.dvemu_call_function(data, engine.dvemu_make_args(arguments, 2), outcome)
print("called: kind", outcome.kind, copied(engine.dvemu_bytes_of, result))

engine.dvemu_reset()
engine.dvemu_refuse_tag(0, 0)
engine.dvemu_call_procedure(engine.dvemu_plugin_import(plugin), outcome)
print("refused: kind", outcome.kind, utf8(copied(engine.dvemu_outcome_message)))
sys.exit(engine.dvemu_unload_plugin(plugin))
