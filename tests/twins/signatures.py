"""Every method of the three described classes as a plain Python function with the
same signature, whose body applies the boundary's treatments and returns the bound,
converted values. The host binds these functions itself, so calling one with some
arguments says what the boundary must do with them (outcome, and the text where the
host's message and the boundary's coincide).
"""

import ctypes
from typing import Any, Dict, Optional  # noqa: F401 - the annotation texts name them

NOTE = ". This boundary refuses subclasses of built-in types, which is stricter than PEP 484."

NONE, EXACT_STR, DICT_OR_NONE, TO_INT, TO_FLOAT, TRUTH = (
    "none", "exact_str", "dict_or_none", "to_int", "to_float", "truth")


def tp_name(t):
    """The name the host records in the type object (dotted for extension types)."""
    # PyTypeObject: ob_refcnt, ob_type, ob_size, then tp_name.
    return ctypes.c_char_p.from_address(id(t) + 3 * ctypes.sizeof(ctypes.c_void_p)).value.decode()


def type_error(name, expected, value):
    t = type(value)
    note = NOTE if expected in getattr(t, "__mro__", ()) else ""
    return TypeError(f"Argument '{name}' has incorrect type "
                     f"(expected {expected.__name__}, got {tp_name(t)}){note}")


def is_number(value):
    t = type(value)
    return (hasattr(t, "__index__") or hasattr(t, "__int__") or hasattr(t, "__float__")
            or isinstance(value, complex))


def to_int(name, value):
    if type(value) is int:
        return value
    if not is_number(value):
        # Not a number at all: the boundary's message, without a note.
        raise TypeError(f"Argument '{name}' has incorrect type "
                        f"(expected int, got {tp_name(type(value))})")
    return int(value)


def to_float(value):
    if type(value) is float:
        return value
    # ctypes stores a double through the host's own float conversion, errors unchanged.
    return ctypes.c_double(value).value


def treat(*params):
    """params: (name, value, treatment) in parameter order; returns the values."""
    values = [v for _, v, _ in params]
    for i, (name, value, how) in enumerate(params):
        if how == TO_INT:
            values[i] = to_int(name, value)
        elif how == TO_FLOAT:
            values[i] = to_float(value)
        elif how == TRUTH:
            values[i] = bool(value)
    for i, (name, value, how) in enumerate(params):
        if how == EXACT_STR and type(values[i]) is not str:
            raise type_error(name, str, values[i])
        if how == DICT_OR_NONE and values[i] is not None and type(values[i]) is not dict:
            raise type_error(name, dict, values[i])
    return tuple(values)


# ---------------------------------------------------------------- GovernanceCoordinator

def coordinator__init__(self, timeout_ms: "int" = 50, audit_mode: "bool" = False):
    return treat(("self", self, NONE), ("timeout_ms", timeout_ms, TO_INT),
                 ("audit_mode", audit_mode, TRUTH))


def register_input_guard(self, guard: "SecurityModule") -> "None":  # noqa: F821
    return treat(("self", self, NONE), ("guard", guard, NONE))


def register_output_shield(self, shield: "SecurityModule") -> "None":  # noqa: F821
    return treat(("self", self, NONE), ("shield", shield, NONE))


def register_intent_sieve(self, guard: "SecurityModule") -> "None":  # noqa: F821
    return treat(("self", self, NONE), ("guard", guard, NONE))


def process_input(self, content: "str", metadata: "Optional[Dict[str, Any]]" = None) -> "str":
    return treat(("self", self, NONE), ("content", content, EXACT_STR),
                 ("metadata", metadata, DICT_OR_NONE))


def process_output(self, content: "str", metadata: "Optional[Dict[str, Any]]" = None) -> "str":
    return treat(("self", self, NONE), ("content", content, EXACT_STR),
                 ("metadata", metadata, DICT_OR_NONE))


def _run_fail_safe(self, module: "Optional[SecurityModule]", content: "str",  # noqa: F821
                   metadata: "Optional[Dict[str, Any]]", context: "str") -> "str":
    return treat(("self", self, NONE), ("module", module, NONE), ("content", content, EXACT_STR),
                 ("metadata", metadata, DICT_OR_NONE), ("context", context, EXACT_STR))


def _safe_scan(self, module: "SecurityModule", content: "Any",  # noqa: F821
               metadata: "Optional[Dict[str, Any]]") -> "Any":
    return treat(("self", self, NONE), ("module", module, NONE), ("content", content, NONE),
                 ("metadata", metadata, DICT_OR_NONE))


# ---------------------------------------------------------------- IntentSieve

def sieve__init__(self, model_path: "str" = "guard_model.onnx", threshold: "float" = 0.7):
    return treat(("self", self, NONE), ("model_path", model_path, EXACT_STR),
                 ("threshold", threshold, TO_FLOAT))


def _load_model(self) -> "None":
    return treat(("self", self, NONE))


def scan(self, content: "Any", metadata: "Optional[Dict[str, Any]]" = None) -> "Any":
    return treat(("self", self, NONE), ("content", content, NONE),
                 ("metadata", metadata, DICT_OR_NONE))


# ---------------------------------------------------------------- ProtectChain

def chain__init__(self, chain):
    return treat(("self", self, NONE), ("chain", chain, NONE))


def invoke(self, input_data, config=None, **kwargs):
    return treat(("self", self, NONE), ("input_data", input_data, NONE),
                 ("config", config, NONE)) + (kwargs,)


def _named(fn, name):
    # The host names a function by its qualified name in binding messages; the
    # boundary uses the bare method name.
    fn.__name__ = fn.__qualname__ = name
    return fn


TWINS = {
    ("zelq.core.coordinator", "GovernanceCoordinator"): {
        "__init__": (_named(coordinator__init__, "__init__"), 32),
        "register_input_guard": (register_input_guard, 54),
        "register_output_shield": (register_output_shield, 58),
        "register_intent_sieve": (register_intent_sieve, 62),
        "process_input": (process_input, 66),
        "process_output": (process_output, 99),
        "_run_fail_safe": (_run_fail_safe, 112),
        "_safe_scan": (_safe_scan, 175),
    },
    ("zelq.modules.intent_sieve", "IntentSieve"): {
        "__init__": (_named(sieve__init__, "__init__"), 31),
        "_load_model": (_load_model, 41),
        "scan": (scan, 77),
    },
    ("zelq.integrations.langchain", "ProtectChain"): {
        "__init__": (_named(chain__init__, "__init__"), 7),
        "invoke": (invoke, 10),
    },
}


def twin_from_signature(fn):
    """A plain function with the signature that `fn` reports (for classes whose
    treatments are not described): binding only, every parameter passed through."""
    code = fn.__code__
    names = code.co_varnames[:code.co_argcount]
    defaults = fn.__defaults__ or ()
    first_default = len(names) - len(defaults)
    params = [n if i < first_default else f"{n}=__d[{i - first_default}]"
              for i, n in enumerate(names)]
    kw = code.co_varnames[code.co_argcount] if code.co_flags & 0x08 else None
    if kw:
        params.append("**" + kw)
    body = "return (" + "".join(f"{n}, " for n in names) + (f"{kw}," if kw else "") + ")"
    ns = {"__d": defaults}
    exec(f"def {fn.__name__}({', '.join(params)}):\n    {body}\n", ns)
    return ns[fn.__name__]
