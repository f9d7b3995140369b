"""Fuzz target: argument binding of every method of every zelq class, against the
host's own binding of a plain Python function with the same signature.

Each input picks a method, a way in (through an instance, through the class, or a
raw vectorcall whose keyword names may be anything), a number of positional and
keyword arguments, odd keyword names, and values of every built-in type and of
subclasses. Both sides are called; then
- the twin refused the call: the method must refuse it at binding (its traceback
  entry at the signature line) with the same exception class, and the same text
  where the host's text and the boundary's coincide (treatments, an unexpected
  keyword, a keyword name that is not a text);
- the twin bound it: the method must get past binding, and where the body's
  effect shows what it received (attributes set, a recorder's arguments, the
  returned content), that must be what the twin bound.

    python fuzz/fuzz_binding.py fuzz/corpus/binding -max_total_time=60
"""

import ctypes
import math
import re
import sys
import traceback

import atheris

import common

with atheris.instrument_imports():
    from twins import signatures
    import values

common.quiet()

# ---------------------------------------------------------------- receivers


class PassGuard:
    """Stands in for the package's shared coordinator under ProtectChain."""

    class input_guard:
        refusal_message = "\x00refused"

    def process_input(self, content):
        return content

    def process_output(self, content):
        return content


class Runnable:
    def __init__(self):
        self.seen = None

    def invoke(self, input_data, config, **kwargs):
        self.seen = (input_data, config, kwargs)
        return "model output"


def _coordinator():
    from zelq.core.coordinator import GovernanceCoordinator

    return GovernanceCoordinator()


def reset_coordinator(c):
    c.timeout_seconds = 0.05
    c.audit_mode = False
    c.input_guard = c.output_shield = c.intent_sieve = None


def _sieve(cls):
    return cls()


def reset_sieve(s):
    s.model_path, s.threshold = "guard_model.onnx", 0.7
    s.enabled, s.simulation_mode, s.session = True, True, None


RUNNABLE = Runnable()


def _chain(cls):
    import zelq.integrations.langchain as lc

    lc.guard = PassGuard()
    return cls(RUNNABLE)


def reset_chain(p):
    p.chain = RUNNABLE


TARGETS = []  # (class, instance, reset, {name: (twin, line, described)})


def load_targets():
    specs = [
        ("zelq.core.coordinator", "GovernanceCoordinator", lambda cls: _coordinator(), reset_coordinator),
        ("zelq.modules.intent_sieve", "IntentSieve", _sieve, reset_sieve),
        ("zelq.integrations.langchain", "ProtectChain", _chain, reset_chain),
        ("zelq.modules.heuristic", "HeuristicGuard", lambda cls: cls(), None),
        ("zelq.modules.shield", "OutputShield", lambda cls: cls(), None),
    ]
    for modname, clsname, make, reset in specs:
        cls = common.optional(modname, clsname)
        if cls is None:
            continue
        inst = make(cls)
        described = signatures.TWINS.get((modname, clsname))
        methods = {}
        for name, fn in vars(cls).items():
            if not callable(fn) or not hasattr(fn, "__code__"):
                continue
            if described is not None:
                twin, line = described[name]
                methods[name] = (twin, line, True)
            else:
                methods[name] = (signatures.twin_from_signature(fn), fn.__code__.co_firstlineno, False)
        TARGETS.append((cls, inst, reset, methods))
    assert TARGETS, "no zelq class could be imported"


# ---------------------------------------------------------------- calls

_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]


def raw_vectorcall(fn, args, kwnames, kwvalues):
    items = list(args) + list(kwvalues)
    arr = (ctypes.py_object * max(1, len(items)))(*items) if items else None
    names = tuple(kwnames) if kwnames else None
    return _vectorcall(fn, ctypes.cast(arr, ctypes.c_void_p) if arr is not None else None,
                       len(args), id(names) if names is not None else None)


def outcome(thunk):
    try:
        return True, thunk()
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return False, e


def entries(exc):
    out = []
    tb = exc.__traceback__
    while tb is not None:
        out.append((tb.tb_frame.f_code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return out


def raised_by_host_binding(exc, twin):
    # Raised before the twin's body ran: no frame of the twin in the traceback.
    return all(f.f_code is not twin.__code__ for f, _ in traceback.walk_tb(exc.__traceback__))


COUNT = re.compile(r"^\w+\(\) takes (exactly|at least|at most) \d+ positional arguments? \(\d+ given\)$")
MULTIPLE = re.compile(r"^\w+\(\) got multiple values for keyword argument '.*'$", re.S)


def keyword_name(fdp, names):
    choice = fdp.ConsumeIntInRange(0, 9)
    if choice <= 4:
        return names[fdp.ConsumeIntInRange(0, len(names) - 1)]
    if choice == 5:
        return "".join(list(names[fdp.ConsumeIntInRange(0, len(names) - 1)]))  # equal, not interned
    if choice == 6:
        return values.S(names[fdp.ConsumeIntInRange(0, len(names) - 1)])  # a subclass instance
    if choice == 7:
        return fdp.PickValueInList(["", "kwargs", "self", "text", "content ", "Content", "日本",
                                    "\ud800", "config\x00"])
    return values.text(fdp, 12)


def TestOneInput(data):
    fdp = atheris.FuzzedDataProvider(data)
    cls, inst, reset, methods = TARGETS[fdp.ConsumeIntInRange(0, len(TARGETS) - 1)]
    names_list = sorted(methods)
    name = names_list[fdp.ConsumeIntInRange(0, len(names_list) - 1)]
    twin, line, described = methods[name]
    if not described and name == "__init__":
        # Building a guard compiles its rules (tens of milliseconds): do it for one
        # input in ten, on a fresh object, so the rest of the calls keep their pace.
        if fdp.ConsumeIntInRange(0, 9) != 0:
            return
        inst = cls.__new__(cls)
    fn = vars(cls)[name]
    params = list(fn.__code__.co_varnames[:fn.__code__.co_argcount])
    tb_name = f"{cls.__module__}.{cls.__qualname__}.{name}"

    way = fdp.ConsumeIntInRange(0, 2)  # 0 bound, 1 through the class, 2 raw vectorcall
    npos = fdp.ConsumeIntInRange(0, len(params) + 1)
    args = [values.value(fdp) for _ in range(npos)]
    if way != 0 and args and fdp.ConsumeBool():
        args[0] = inst  # the usual self when called through the class
    kwnames, kwvalues = [], []
    for _ in range(fdp.ConsumeIntInRange(0, 3)):
        if way == 2 and fdp.ConsumeIntInRange(0, 15) == 0:
            key = values.SIMPLE[fdp.ConsumeIntInRange(0, len(values.SIMPLE) - 1)]  # any object
        else:
            key = keyword_name(fdp, params)
        if way != 2 and key in kwnames:
            continue
        kwnames.append(key)
        kwvalues.append(values.value(fdp))
    duplicate_names = len(set(map(id, kwnames))) != len(kwnames) or len(
        {k for k in kwnames if isinstance(k, str)}) != sum(isinstance(k, str) for k in kwnames)

    if way == 0:
        real_args, twin_args = args, [inst] + args
        real = getattr(inst, name)
    else:
        real_args = twin_args = args
        real = fn
    if way == 2:
        c_ok, c_val = outcome(lambda: raw_vectorcall(real if way != 0 else fn, real_args, kwnames, kwvalues))
        t_ok, t_val = outcome(lambda: raw_vectorcall(twin, twin_args, kwnames, kwvalues))
    else:
        kw = dict(zip(kwnames, kwvalues))
        c_ok, c_val = outcome(lambda: real(*real_args, **kw))
        t_ok, t_val = outcome(lambda: twin(*twin_args, **kw))
    self_obj = twin_args[0] if twin_args else None
    try:
        compare(cls, inst, name, twin, params, tb_name, line, described, duplicate_names, self_obj,
                (c_ok, c_val), (t_ok, t_val), dict(args=args, kwnames=kwnames, kwvalues=kwvalues,
                                                   way=way))
    finally:
        # The described classes' shared instances get their attributes back; an
        # undescribed class's __init__ ran on a fresh object (above).
        if described:
            reset(inst)
        common.reset_stdout()


def compare(cls, inst, name, twin, params, tb_name, line, described, duplicate_names, self_obj, c, t, ctx):
    c_ok, c_val = c
    t_ok, t_val = t
    c_binding = (not c_ok) and (tb_name, line) in entries(c_val)
    where = f"{tb_name}"
    if duplicate_names:
        # A keyword name given twice (only a raw vectorcall can): the host's own binding
        # lets a repeated extra keyword overwrite the earlier one; the boundary always
        # refuses the call, at the repetition or at an earlier fault.
        common.check(c_binding and type(c_val) is TypeError, f"{where}: repeated keyword", c=c, t=t,
                     **ctx)
        return
    if not t_ok:
        common.check(c_binding, f"{where}: the host refuses this call, the method did not refuse it at binding",
                     c=c, t=t, **ctx)
        common.check(type(c_val) is type(t_val), f"{where}: different error class", c=c, t=t, **ctx)
        msg_c, msg_t = str(c_val), str(t_val)
        if not raised_by_host_binding(t_val, twin):
            same_text = described  # the treatments' own messages
        else:
            # The boundary refuses too many positional arguments before looking at the
            # keywords; the host looks at the keywords first.
            too_many = len(ctx["args"]) + (ctx["way"] == 0) > len(params)
            same_text = not too_many and ("unexpected keyword argument" in msg_t
                                          or "keywords must be strings" in msg_t)
            if not same_text:
                common.check(COUNT.match(msg_c) or MULTIPLE.match(msg_c),
                             f"{where}: not a binding message", c=c, t=t, **ctx)
        if same_text:
            common.check(msg_c == msg_t, f"{where}: different message", c=c, t=t, **ctx)
        return
    if c_binding and not described:
        # Treatments of an undescribed class are unknown to the twin; the count and
        # keyword rules are not.
        common.check(not (COUNT.match(str(c_val)) or MULTIPLE.match(str(c_val))
                          or "keyword argument" in str(c_val)),
                     f"{where}: refused a call the host binds", c=c, t=t, **ctx)
        return
    common.check(not c_binding, f"{where}: refused at binding a call the host binds", c=c, t=t, **ctx)
    if self_obj is not inst or not described:
        return
    observe(name, cls.__name__, inst, c, t_val, ctx)


def same_float(a, b):
    return type(a) is float and (a == b or (math.isnan(a) and math.isnan(b)))


def observe(name, clsname, inst, c, bound, ctx):
    c_ok, c_val = c
    where = f"{clsname}.{name}"
    chk = lambda ok, what: common.check(ok, f"{where}: {what}", c=c, bound=bound, **ctx)  # noqa: E731
    if clsname == "GovernanceCoordinator":
        if name == "__init__":
            try:
                seconds = bound[1] / 1000.0
            except OverflowError:
                chk(not c_ok and type(c_val) is OverflowError, "overflow expected")
                return
            chk(c_ok and same_float(inst.timeout_seconds, seconds), "timeout_seconds")
            chk(inst.audit_mode is bound[2], "audit_mode")
        elif name.startswith("register_"):
            attr = {"register_input_guard": "input_guard", "register_output_shield": "output_shield",
                    "register_intent_sieve": "intent_sieve"}[name]
            chk(c_ok and c_val is None and getattr(inst, attr) is bound[1], attr)
        elif name in ("process_input", "process_output"):
            chk(c_ok and c_val is bound[1], "content not returned as it came")
        elif name == "_run_fail_safe":
            chk(c_ok and c_val is bound[2], "content not returned as it came")
        elif name == "_safe_scan" and isinstance(bound[1], values.Scanner):
            chk(c_ok and c_val is bound[2] and bound[1].seen[0] is bound[2]
                and bound[1].seen[1] is bound[3], "scan arguments")
    elif clsname == "IntentSieve":
        if name == "__init__":
            # The argument itself, or (when none was given) the default text.
            same_path = inst.model_path is bound[1] or (
                type(inst.model_path) is str and inst.model_path == bound[1] == "guard_model.onnx")
            chk(c_ok and same_path and same_float(inst.threshold, bound[2]),
                "model_path / threshold")
        elif name == "_load_model":
            chk(c_ok and c_val is None, "returns None")
        elif name == "scan":
            chk(c_ok and (c_val is bound[1] or c_val == "[BLOCKED_BY_AI] Request unsafe."), "result")
    elif clsname == "ProtectChain":
        if name == "__init__":
            chk(c_ok and inst.chain is bound[1], "chain")
        elif name == "invoke":
            seen = RUNNABLE.seen
            RUNNABLE.seen = None
            # A str subclass input reaches the runnable as its screened exact-str value.
            same_input = seen is not None and (seen[0] is bound[1] or (
                isinstance(bound[1], str) and type(bound[1]) is not str
                and type(seen[0]) is str and seen[0] == bound[1]))
            chk(c_ok and same_input and seen[1] is bound[2]
                and list(seen[2].items()) == list(bound[3].items()), "runnable arguments")


def main():
    load_targets()
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
