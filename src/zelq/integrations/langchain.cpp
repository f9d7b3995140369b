// zelq.integrations.langchain: ProtectChain, which wraps a LangChain runnable so that
// its text input (or the text values of a dictionary input) and its text output (or a
// message's text content) pass through the package's shared coordinator `guard`.
//
// Line numbers are those of the module's source path "zelq/integrations/langchain":
// each failing statement reports its own line in the traceback. `guard` is read from
// the module namespace at every use, so rebinding it takes effect at once. Nothing
// here catches an exception: whatever the coordinator or the runnable raises leaves
// unchanged.
#include "frame.hpp"

using frame::Call;
using frame::Ref;
using frame::Treat;

namespace {

// ---------------------------------------------------------------- constants

frame::Str s_guard{"guard"};
frame::Str s_process_input{"process_input"};
frame::Str s_process_output{"process_output"};
frame::Str s_input_guard{"input_guard"};
frame::Str s_refusal_message{"refusal_message"};
frame::Str s_chain{"chain"};
frame::Str s_invoke{"invoke"};
frame::Str s_items{"items"};
frame::Str s_content{"content"};
frame::Text t_refused_head{"Refused: Input '"};
frame::Text t_refused_tail{"' triggered security."};
frame::Text t_empty{""};

// Source lines of the module's statements and of its methods.
constexpr int line_import = 1;           // from zelq import guard
constexpr int line_class = 3;            // class ProtectChain:
constexpr int line_init = 7;             // def __init__(self, chain):
constexpr int line_init_chain = 8;       // self.chain = chain
constexpr int line_invoke = 10;          // def invoke(self, input_data, config=None, **kwargs):
constexpr int line_text_screen = 12;     // safe_input = guard.process_input(input_data)
constexpr int line_text_refused = 13;    // if safe_input == guard.input_guard.refusal_message:
constexpr int line_items_loop = 17;      // for key, value in input_data.items():
constexpr int line_value_screen = 19;    // safe_value = guard.process_input(value)
constexpr int line_value_refused = 20;   // if safe_value == guard.input_guard.refusal_message:
constexpr int line_refusal_text = 21;    // return f"Refused: Input '{key}' triggered security."
constexpr int line_value_store = 22;     // input_data[key] = safe_value
constexpr int line_run = 24;             // result = self.chain.invoke(input_data, config, **kwargs)
constexpr int line_text_result = 27;     // return guard.process_output(result)
constexpr int line_content_test = 28;    // if hasattr(result, "content") and isinstance(result.content, str):
constexpr int line_content_store = 29;   // result.content = guard.process_output(result.content)

// ---------------------------------------------------------------- helpers

// guard.<method>(text), with `guard` read from the module namespace now.
Ref guard_call(PyObject* method, PyObject* text) {
    Ref guard = frame::global(s_guard);
    if (!guard) return Ref();
    return frame::call_method(guard.get(), method, {text});
}

// screened == guard.input_guard.refusal_message, by the comparison's truth value;
// 1 / 0, or -1 with an exception set.
int is_refusal(PyObject* screened) {
    Ref guard = frame::global(s_guard);
    if (!guard) return -1;
    Ref input_guard = frame::getattr(guard.get(), s_input_guard);
    if (!input_guard) return -1;
    Ref refusal = frame::getattr(input_guard.get(), s_refusal_message);
    if (!refusal) return -1;
    Ref equal = Ref::steal(PyObject_RichCompare(screened, refusal.get(), Py_EQ));
    if (!equal) return -1;
    return PyObject_IsTrue(equal.get());
}

// f"Refused: Input '{key}' triggered security."
Ref refusal_text(PyObject* key) {
    Ref key_text = Ref::steal(PyObject_Format(key, t_empty));
    if (!key_text) return Ref();
    Ref head = Ref::steal(PyUnicode_Concat(t_refused_head, key_text.get()));
    if (!head) return Ref();
    return Ref::steal(PyUnicode_Concat(head.get(), t_refused_tail));
}

// `key, value = item`, with the host's unpacking errors. New references.
bool unpack_pair(PyObject* item, Ref& key, Ref& value) {
    if ((PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2) ||
        (PyList_CheckExact(item) && PyList_GET_SIZE(item) == 2)) {
        PyObject** items = PySequence_Fast_ITEMS(item);
        key = Ref::new_ref(items[0]);
        value = Ref::new_ref(items[1]);
        return true;
    }
    Ref it = Ref::steal(PyObject_GetIter(item));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(item)->tp_iter == nullptr &&
            !PySequence_Check(item)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(item)->tp_name);
        }
        return false;
    }
    Ref* targets[2] = {&key, &value};
    for (int i = 0; i < 2; ++i) {
        *targets[i] = Ref::steal(PyIter_Next(it.get()));
        if (!*targets[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            return false;
        }
    }
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        return false;
    }
    return !PyErr_Occurred();
}

// The dictionary input, screened value by value in place. Returns nullptr with
// `line` set on failure, the mapping refusal text when a value was refused, and
// None when the runnable is to be called.
Ref screen_mapping(PyObject* mapping, int& line) {
    line = line_items_loop;
    Ref items = frame::call_method(mapping, s_items, {});
    if (!items) return Ref();
    Ref it = Ref::steal(PyObject_GetIter(items.get()));
    if (!it) return Ref();
    for (;;) {
        line = line_items_loop;
        Ref item = Ref::steal(PyIter_Next(it.get()));
        if (!item) {
            if (PyErr_Occurred()) return Ref();
            break;
        }
        Ref key, value;
        if (!unpack_pair(item.get(), key, value)) return Ref();
        if (!PyUnicode_Check(value.get())) continue;

        line = line_value_screen;
        Ref screened = guard_call(s_process_input, value.get());
        if (!screened) return Ref();

        line = line_value_refused;
        int refused = is_refusal(screened.get());
        if (refused < 0) return Ref();
        if (refused) {
            line = line_refusal_text;
            return refusal_text(key.get());
        }

        line = line_value_store;
        if (PyObject_SetItem(mapping, key.get(), screened.get()) < 0) return Ref();
    }
    return Ref::new_ref(Py_None);
}

// callable(input, config, **kwargs): the collected keywords go by keyword, in order.
Ref call_runnable(PyObject* callable, PyObject* input, PyObject* config, PyObject* kwargs) {
    Py_ssize_t nkw = kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0;
    if (nkw == 0) return frame::call(callable, {input, config});

    Ref kwnames = Ref::steal(PyTuple_New(nkw));
    if (!kwnames) return Ref();
    constexpr Py_ssize_t small = 8;
    PyObject* local[2 + small];
    PyObject** stack = local;
    if (nkw > small) {
        stack = PyMem_New(PyObject*, 2 + nkw);
        if (stack == nullptr) return Ref::steal(PyErr_NoMemory());
    }
    stack[0] = input;
    stack[1] = config;
    // The values stay borrowed from `kwargs`, which only this call holds.
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        PyTuple_SET_ITEM(kwnames.get(), k, Py_NewRef(key));
        stack[2 + k] = value;
        ++k;
    }
    Ref result = Ref::steal(PyObject_Vectorcall(callable, stack, 2, kwnames.get()));
    if (stack != local) PyMem_Free(stack);
    return result;
}

// ---------------------------------------------------------------- methods

PyObject* init_body(Call& c) {
    if (PyObject_SetAttr(c.self(), s_chain, c.arg(1)) < 0) return c.fail(line_init_chain);
    Py_RETURN_NONE;
}

PyObject* invoke_body(Call& c) {
    Ref input = Ref::new_ref(c.arg(1));
    PyObject* config = c.arg(2);

    // Input screening.
    if (PyUnicode_Check(input.get())) {
        Ref screened = guard_call(s_process_input, input.get());
        if (!screened) return c.fail(line_text_screen);
        int refused = is_refusal(screened.get());
        if (refused < 0) return c.fail(line_text_refused);
        if (refused) return screened.release();
        input = std::move(screened);
    } else if (PyDict_Check(input.get())) {
        int line = 0;
        Ref outcome = screen_mapping(input.get(), line);
        if (!outcome) return c.fail(line);
        if (outcome.get() != Py_None) return outcome.release();
    }

    // The runnable, read at call time.
    Ref chain = frame::getattr(c.self(), s_chain);
    if (!chain) return c.fail(line_run);
    Ref run = frame::getattr(chain.get(), s_invoke);
    if (!run) return c.fail(line_run);
    Ref result = call_runnable(run.get(), input.get(), config, c.kwargs());
    if (!result) return c.fail(line_run);

    // Output screening.
    if (PyUnicode_Check(result.get())) {
        Ref screened = guard_call(s_process_output, result.get());
        if (!screened) return c.fail(line_text_result);
        return screened.release();
    }
    // hasattr: only AttributeError means absent; then the content is read again.
    PyObject* probe = nullptr;
    if (_PyObject_LookupAttr(result.get(), s_content, &probe) < 0) return c.fail(line_content_test);
    if (probe == nullptr) return result.release();
    Py_DECREF(probe);
    Ref content = frame::getattr(result.get(), s_content);
    if (!content) return c.fail(line_content_test);
    if (!PyUnicode_Check(content.get())) return result.release();
    content.reset();

    Ref guard = frame::global(s_guard);
    if (!guard) return c.fail(line_content_store);
    Ref process_output = frame::getattr(guard.get(), s_process_output);
    if (!process_output) return c.fail(line_content_store);
    content = frame::getattr(result.get(), s_content);
    if (!content) return c.fail(line_content_store);
    Ref screened = frame::call(process_output.get(), {content.get()});
    if (!screened) return c.fail(line_content_store);
    if (PyObject_SetAttr(result.get(), s_content, screened.get()) < 0)
        return c.fail(line_content_store);
    return result.release();
}

// ---------------------------------------------------------------- tables

const frame::Class protect_chain_class{
    "ProtectChain",
    "\n"
    "    Wrapper for a LangChain Runnable (Chain/Model) to secure invocations.\n"
    "    ",
    {
        {"__init__", line_init, {{"self"}, {"chain"}}, nullptr, nullptr, init_body},
        {"invoke", line_invoke,
         {{"self"}, {"input_data"}, {"config", Treat::none, nullptr, frame::dflt::none}},
         nullptr,
         nullptr,
         invoke_body,
         "kwargs"},
    },
};

bool statements(frame::Init& in) {
    return in.import_from(line_import, "zelq", {"guard"}) &&
           in.make_class(line_class, protect_chain_class);
}

const frame::ModuleDef module_def{
    "langchain",
    "zelq/integrations/langchain",
    nullptr,
    nullptr,
    statements,
};
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(langchain)
