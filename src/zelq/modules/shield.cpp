// zelq.modules.shield: OutputShield, the output guard that replaces personal data and
// secrets in a model's response by typed placeholders such as "[REDACTED_EMAIL]".
//
// Traceback lines are lines of this file.
#include "frame.hpp"
#include "guards_binding.hpp"
#include "guards_shield.hpp"
#include "shield_stream.hpp"

#include <memory>

using frame::Call;
using frame::Ref;
using frame::Treat;
using zelq::guards::ShieldEngine;

namespace {

frame::Str s_rules{"_rules"};
frame::Str s_placeholders{"_placeholders"};
frame::Text t_type_field{"{type}"};

constexpr const char* kCapsuleName = "zelq.modules.shield.rules";
constexpr const char* kDefaultPlaceholder = "[REDACTED_{type}]";

// The engine of `self`; `holder` keeps it alive while it is used without the lock.
const ShieldEngine* engine_of(PyObject* self, Ref& holder) noexcept {
    return zelq::guards::engine_of<ShieldEngine>(
        self, s_rules, kCapsuleName,
        "OutputShield has no compiled rules (was OutputShield.__init__ called?)", holder);
}

Ref text_of(const std::string& s) {
    return Ref::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

[[gnu::cold]] void unknown_entity(const std::string& name) noexcept {
    std::string known;
    for (std::size_t i = 0; i < zelq::guards::kEntityCount; ++i) {
        if (i > 0) known += ", ";
        known += zelq::guards::kEntityNames[i];
    }
    Ref text = text_of(name);
    if (text) PyErr_Format(PyExc_ValueError, "unknown entity type %R; the types are %s", text.get(), known.c_str());
}

// entities=None (all) or the names of the built-in types to turn on.
bool enabled_types(PyObject* iterable, std::vector<bool>& enabled) noexcept {
    if (iterable == Py_None) return true;
    std::vector<std::string> names;
    if (!zelq::guards::utf8_list(iterable, "entities", names)) return false;
    enabled.assign(zelq::guards::kEntityCount, false);
    for (const std::string& name : names) {
        std::size_t t = 0;
        while (t < zelq::guards::kEntityCount && name != zelq::guards::kEntityNames[t]) ++t;
        if (t == zelq::guards::kEntityCount) {
            unknown_entity(name);
            return false;
        }
        enabled[t] = true;
    }
    return true;
}

// extra_patterns: a mapping of type name to pattern, or (type name, pattern) pairs.
bool extra_rules(PyObject* value, std::vector<std::pair<std::string, std::string>>& out) noexcept {
    if (value == Py_None) return true;
    Ref pairs;
    if (PyDict_Check(value)) {
        pairs = Ref::steal(PyDict_Items(value));
    } else if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        PyErr_SetString(PyExc_TypeError,
                        "extra_patterns must map type names to patterns or hold (type name, pattern) pairs");
        return false;
    } else {
        pairs = Ref::steal(PySequence_List(value));
    }
    if (!pairs) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 ||
            !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0)) || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 1))) {
            PyErr_Format(PyExc_TypeError,
                         "extra_patterns[%zd] must be a (type name, pattern) pair of texts", i);
            return false;
        }
        PyObject* name = PyTuple_GET_ITEM(pair, 0);
        if (PyUnicode_GET_LENGTH(name) == 0) {
            PyErr_SetString(PyExc_ValueError, "an entity type name must not be empty");
            return false;
        }
        Py_ssize_t name_size = 0, pattern_size = 0;
        const char* name_utf8 = PyUnicode_AsUTF8AndSize(name, &name_size);
        if (name_utf8 == nullptr) return false;
        const char* pattern_utf8 = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(pair, 1), &pattern_size);
        if (pattern_utf8 == nullptr) return false;
        try {
            out.emplace_back(std::string(name_utf8, static_cast<std::size_t>(name_size)),
                             std::string(pattern_utf8, static_cast<std::size_t>(pattern_size)));
        } catch (...) {
            zelq::guards::set_cpp_failure();
            return false;
        }
    }
    return true;
}

void build_error(const zelq::guards::ShieldBuildError& error,
                 const std::vector<std::pair<std::string, std::string>>& extra) noexcept {
    using Kind = zelq::guards::ShieldBuildError::Kind;
    if (error.kind == Kind::kTooLarge || error.index >= extra.size()) {
        PyErr_Format(PyExc_ValueError, "the rules are too large to compile: %s", error.detail.c_str());
        return;
    }
    Ref pattern = text_of(extra[error.index].second);
    Ref name = text_of(extra[error.index].first);
    if (!pattern || !name) return;
    if (error.kind == Kind::kEmptyMatch)
        PyErr_Format(PyExc_ValueError, "pattern %R for %R in extra_patterns matches an empty text",
                     pattern.get(), name.get());
    else
        PyErr_Format(PyExc_ValueError, "invalid pattern %R for %R in extra_patterns: %s", pattern.get(),
                     name.get(), error.detail.c_str());
}

// content with each finding replaced by its type's placeholder; new reference. The
// result is made once at its final size and filled by copying.
Ref redacted(PyObject* content, const zelq::guards::CodeUnits& units,
             const std::vector<zelq::guards::Finding>& findings, PyObject* placeholders) {
    struct Piece {
        Py_ssize_t begin, end;  // kept text of content
        PyObject* placeholder;  // borrowed from the tuple
    };
    std::vector<Piece> pieces;
    pieces.reserve(findings.size());
    zelq::guards::OffsetCursor cursor(units);
    Py_ssize_t from = 0, size = 0;
    Py_UCS4 maxchar = PyUnicode_MAX_CHAR_VALUE(content);
    const Py_ssize_t count = PyTuple_GET_SIZE(placeholders);
    for (const zelq::guards::Finding& f : findings) {
        Py_ssize_t begin = static_cast<Py_ssize_t>(cursor.floor(f.begin));
        Py_ssize_t end = static_cast<Py_ssize_t>(cursor.ceil(f.end));
        if (begin < from) begin = from;
        if (end <= begin) continue;
        if (f.type < 0 || f.type >= count || !PyUnicode_CheckExact(PyTuple_GET_ITEM(placeholders, f.type))) {
            PyErr_SetString(PyExc_TypeError, "OutputShield._placeholders does not match its rules");
            return Ref();
        }
        PyObject* placeholder = PyTuple_GET_ITEM(placeholders, f.type);
        pieces.push_back({from, begin, placeholder});
        size += (begin - from) + PyUnicode_GET_LENGTH(placeholder);
        if (PyUnicode_MAX_CHAR_VALUE(placeholder) > maxchar) maxchar = PyUnicode_MAX_CHAR_VALUE(placeholder);
        from = end;
    }
    if (pieces.empty()) return Ref::new_ref(content);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(content);
    size += length - from;
    Ref out = Ref::steal(PyUnicode_New(size, maxchar));
    if (!out) return Ref();
    Py_ssize_t at = 0;
    for (const Piece& p : pieces) {
        if (PyUnicode_CopyCharacters(out.get(), at, content, p.begin, p.end - p.begin) < 0) return Ref();
        at += p.end - p.begin;
        Py_ssize_t n = PyUnicode_GET_LENGTH(p.placeholder);
        if (PyUnicode_CopyCharacters(out.get(), at, p.placeholder, 0, n) < 0) return Ref();
        at += n;
    }
    if (PyUnicode_CopyCharacters(out.get(), at, content, from, length - from) < 0) return Ref();
    // The widest character may have been redacted away: give the text its narrowest form.
    if (PyUnicode_MAX_CHAR_VALUE(out.get()) > 0x7F) {
        PyObject* narrow = PyUnicode_FromKindAndData(PyUnicode_KIND(out.get()), PyUnicode_DATA(out.get()), size);
        return Ref::steal(narrow);
    }
    return out;
}

// ---------------------------------------------------------------- methods

PyObject* init_body(Call& c) {
    PyObject* self = c.self();
    zelq::guards::ShieldConfig config;
    if (!enabled_types(c.arg(1), config.enabled)) return c.fail(__LINE__);
    if (!extra_rules(c.arg(3), config.extra)) return c.fail(__LINE__);
    std::unique_ptr<ShieldEngine> engine;
    zelq::guards::ShieldBuildError error;
    try {
        zelq::guards::Unlocked unlocked(true);
        engine = ShieldEngine::create(config, &error);
    } catch (...) {
        zelq::guards::set_cpp_failure();
        return c.fail(__LINE__);
    }
    if (!engine) {
        build_error(error, config.extra);
        return c.fail(__LINE__);
    }
    // One placeholder per type, made now: "{type}" in the format becomes the type's name.
    const std::vector<std::string>& names = engine->type_names();
    Ref placeholders = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!placeholders) return c.fail(__LINE__);
    for (std::size_t i = 0; i < names.size(); ++i) {
        Ref name = text_of(names[i]);
        if (!name) return c.fail(__LINE__);
        PyObject* text = PyUnicode_Replace(c.arg(2), t_type_field, name.get(), -1);
        if (text == nullptr) return c.fail(__LINE__);
        PyTuple_SET_ITEM(placeholders.get(), static_cast<Py_ssize_t>(i), text);
    }
    Ref capsule = zelq::guards::wrap_engine(engine, kCapsuleName);
    if (!capsule) return c.fail(__LINE__);
    if (PyObject_SetAttr(self, s_rules, capsule.get()) < 0) return c.fail(__LINE__);
    if (PyObject_SetAttr(self, s_placeholders, placeholders.get()) < 0) return c.fail(__LINE__);
    Py_RETURN_NONE;
}

PyObject* scan_body(Call& c) {
    PyObject* content = c.arg(1);
    Ref holder;
    const ShieldEngine* engine = engine_of(c.self(), holder);
    if (engine == nullptr) return c.fail(__LINE__);
    Ref placeholders = frame::getattr(c.self(), s_placeholders);
    if (!placeholders) return c.fail(__LINE__);
    if (!PyTuple_CheckExact(placeholders.get())) {
        PyErr_SetString(PyExc_TypeError, "OutputShield._placeholders must be a tuple of texts");
        return c.fail(__LINE__);
    }
    if (PyUnicode_GET_LENGTH(content) == 0) return Ref::new_ref(content).release();

    const zelq::guards::CodeUnits units = zelq::guards::code_units(content);
    std::vector<zelq::guards::Finding> findings;
    try {
        zelq::guards::Unlocked unlocked(units.length >= zelq::guards::kUnlockedFrom);
        if (units.ascii) {
            engine->find({static_cast<const char*>(units.data), units.length}, findings);
        } else {
            std::string utf8;
            zelq::guards::encode_utf8(units, utf8);
            engine->find(utf8, findings);
        }
    } catch (...) {
        zelq::guards::set_cpp_failure();
        return c.fail(__LINE__);
    }
    if (findings.empty()) return Ref::new_ref(content).release();
    Ref result;
    try {
        result = redacted(content, units, findings, placeholders.get());
    } catch (...) {
        zelq::guards::set_cpp_failure();
    }
    if (!result) return c.fail(__LINE__);
    return result.release();
}

// ---------------------------------------------------------------- streaming

frame::Str s_state{"_state"};
frame::Str s_shield_stream{"ShieldStream"};
constexpr const char* kStreamCapsuleName = "zelq.modules.shield.stream";

// A stream and the shield's rules capsule, which keeps its engine alive.
struct StreamState {
    zelq::guards::ShieldStream stream;
    Ref rules;
    bool busy = false;  // a call is feeding it with the lock given up
};

StreamState* stream_of(PyObject* self, Ref& holder) noexcept {
    const StreamState* state = zelq::guards::engine_of<StreamState>(
        self, s_state, kStreamCapsuleName,
        "ShieldStream has no state (was ShieldStream.__init__ called?)", holder);
    return const_cast<StreamState*>(state);
}

// The stream's output (UTF-8, surrogates in their own three-byte form) as a text.
PyObject* stream_text(const std::string& out) noexcept {
    return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogatepass");
}

PyObject* stream_method_body(Call& c) {
    Ref cls = frame::global(s_shield_stream);
    if (!cls) return c.fail(__LINE__);
    Ref stream = frame::call(cls.get(), {c.self()});
    if (!stream) return c.fail(__LINE__);
    return stream.release();
}

PyObject* stream_init_body(Call& c) {
    Ref rules;
    const ShieldEngine* engine = engine_of(c.arg(1), rules);
    if (engine == nullptr) return c.fail(__LINE__);
    Ref placeholders = frame::getattr(c.arg(1), s_placeholders);
    if (!placeholders) return c.fail(__LINE__);
    if (!PyTuple_CheckExact(placeholders.get())) {
        PyErr_SetString(PyExc_TypeError, "OutputShield._placeholders must be a tuple of texts");
        return c.fail(__LINE__);
    }
    std::unique_ptr<StreamState> state;
    try {
        std::vector<std::string> texts;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(placeholders.get()); ++i) {
            PyObject* p = PyTuple_GET_ITEM(placeholders.get(), i);
            if (!PyUnicode_Check(p)) {
                PyErr_SetString(PyExc_TypeError, "OutputShield._placeholders must be a tuple of texts");
                return c.fail(__LINE__);
            }
            Ref bytes = Ref::steal(PyUnicode_AsEncodedString(p, "utf-8", "surrogatepass"));
            if (!bytes) return c.fail(__LINE__);
            texts.emplace_back(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
        }
        state.reset(new StreamState{zelq::guards::ShieldStream(*engine, std::move(texts)), std::move(rules)});
    } catch (...) {
        zelq::guards::set_cpp_failure();
        return c.fail(__LINE__);
    }
    Ref capsule = zelq::guards::wrap_engine(state, kStreamCapsuleName);
    if (!capsule) return c.fail(__LINE__);
    if (PyObject_SetAttr(c.self(), s_state, capsule.get()) < 0) return c.fail(__LINE__);
    Py_RETURN_NONE;
}

// Runs `step` on the stream of `self` and returns its output as a text; new reference.
template <class Step>
PyObject* stream_step(Call& c, bool is_feed, Step step, int line) {
    Ref holder;
    StreamState* state = stream_of(c.self(), holder);
    if (state == nullptr) return c.fail(line);
    if (state->busy) {
        PyErr_SetString(PyExc_RuntimeError, "ShieldStream is in use by another thread");
        return c.fail(line);
    }
    if (is_feed && state->stream.closed()) {
        PyErr_SetString(PyExc_ValueError, "feed() on a closed ShieldStream");
        return c.fail(line);
    }
    std::string out;
    bool ok = true;
    state->busy = true;
    try {
        step(state->stream, out);
    } catch (...) {
        ok = false;
    }
    state->busy = false;
    if (!ok) {
        zelq::guards::set_cpp_failure();
        return c.fail(line);
    }
    PyObject* text = stream_text(out);
    if (text == nullptr) return c.fail(line);
    return text;
}

PyObject* feed_body(Call& c) {
    PyObject* chunk = c.arg(1);
    const zelq::guards::CodeUnits units = zelq::guards::code_units(chunk);
    return stream_step(c, true, [&](zelq::guards::ShieldStream& s, std::string& out) {
        zelq::guards::Unlocked unlocked(units.length >= zelq::guards::kUnlockedFrom);
        s.feed(units, out);
    }, __LINE__);
}

PyObject* close_body(Call& c) {
    return stream_step(c, false, [](zelq::guards::ShieldStream& s, std::string& out) { s.close(out); },
                       __LINE__);
}

PyObject* held_body(Call& c) {
    Ref holder;
    StreamState* state = stream_of(c.self(), holder);
    if (state == nullptr) return c.fail(__LINE__);
    return PyLong_FromSize_t(state->stream.held());
}

PyObject* hold_back_body(Call& c) {
    Ref holder;
    StreamState* state = stream_of(c.self(), holder);
    if (state == nullptr) return c.fail(__LINE__);
    return PyLong_FromSize_t(state->stream.window());
}

PyObject* detections_body(Call& c) {
    Ref holder;
    StreamState* state = stream_of(c.self(), holder);
    if (state == nullptr) return c.fail(__LINE__);
    return PyLong_FromSize_t(state->stream.detections());
}

const frame::Class stream_class{
    "ShieldStream",
    "Redacts a response that arrives in chunks, as OutputShield.scan redacts it whole.\n"
    "\n"
    "    Made by OutputShield.stream(). feed() returns the text that no later chunk can\n"
    "    change; close() returns the rest. Joined, what they return equals\n"
    "    OutputShield.scan of the whole text. Text is held back until it is window()\n"
    "    bytes behind the end (and at most 64 bytes more between passes), longer only while a\n"
    "    finding still reaches the end (up to 1 MiB) or a PEM private-key block waits for\n"
    "    its END line. One caller at a time.\n",
    {
        {"__init__", __LINE__, {{"self"}, {"shield"}}, nullptr, nullptr, stream_init_body},
        {"feed", __LINE__, {{"self"}, {"chunk", Treat::exact_str, "str"}}, "str",
         "\n"
         "        Take the next chunk.\n"
         "\n"
         "        Returns:\n"
         "            str: the redacted text that is final now (often empty).\n"
         "        ",
         feed_body},
        {"close", __LINE__, {{"self"}}, "str",
         "\n"
         "        End the response.\n"
         "\n"
         "        Returns:\n"
         "            str: the redacted rest of the text; empty on later calls.\n"
         "        ",
         close_body},
        {"held", __LINE__, {{"self"}}, "int",
         "\n        Characters received and not yet returned.\n        ", held_body},
        {"detections", __LINE__, {{"self"}}, "int",
         "\n        Findings replaced so far.\n        ", detections_body},
        {"window", __LINE__, {{"self"}}, "int",
         "\n"
         "        Bytes of text held back behind the end while nothing is pending: the longest\n"
         "        match the rules can make plus what their checks read after it, 256 when some\n"
         "        rule's matches are unbounded.\n"
         "        ",
         hold_back_body},
    },
};

// ---------------------------------------------------------------- tables

const frame::Class shield_class{
    "OutputShield",
    "Output shield that redacts personal data and secrets.\n"
    "\n"
    "    Replaces e-mail addresses, phone numbers, payment cards (Luhn-valid), IBANs\n"
    "    (mod-97-valid), US social security numbers, IP addresses, cloud and service keys\n"
    "    and tokens, JWTs, PEM private keys and the values of password/secret/key\n"
    "    assignments by typed placeholders such as \"[REDACTED_EMAIL]\". A response with\n"
    "    nothing to redact comes back as the same object. All matching is linear in the\n"
    "    text (RE2).\n",
    {
        {"__init__", __LINE__,
         {{"self"},
          {"entities", Treat::none, "Optional[Iterable[str]]", frame::dflt::none},
          {"placeholder", Treat::exact_str, "str", frame::dflt::text(kDefaultPlaceholder)},
          {"extra_patterns", Treat::none, "Optional[Mapping[str, str]]", frame::dflt::none}},
         nullptr,
         "\n"
         "        Compile the shield's rules.\n"
         "\n"
         "        Args:\n"
         "            entities: the built-in entity types to redact (ENTITY_TYPES); all\n"
         "                when None.\n"
         "            placeholder: the replacement text; \"{type}\" in it becomes the\n"
         "                entity type's name.\n"
         "            extra_patterns: type name to RE2 pattern (or (name, pattern) pairs);\n"
         "                the whole match is redacted, or only its first group when the\n"
         "                pattern has groups.\n"
         "\n"
         "        Raises:\n"
         "            ValueError: an unknown entity type, a pattern that does not compile\n"
         "                or matches the empty text, an empty type name.\n"
         "        ",
         init_body},
        {"scan", __LINE__,
         {{"self"},
          {"content", Treat::exact_str, "str"},
          {"metadata", Treat::exact_dict_or_none, "Optional[Dict[str, Any]]", frame::dflt::none}},
         "str",
         "\n"
         "        Redact one response.\n"
         "\n"
         "        Returns:\n"
         "            str: the response with its findings replaced, else content itself.\n"
         "        ",
         scan_body},
        {"stream", __LINE__, {{"self"}}, "ShieldStream",
         "\n"
         "        Start redacting a response that arrives in chunks.\n"
         "\n"
         "        Returns:\n"
         "            ShieldStream: feed(chunk) and close() return the redacted text.\n"
         "        ",
         stream_method_body},
    },
};

bool statements(frame::Init& in) {
    if (!in.import_from(__LINE__, "zelq.core.interfaces", {"SecurityModule"})) return false;
    Ref types = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(zelq::guards::kEntityCount)));
    if (!types) return false;
    for (std::size_t i = 0; i < zelq::guards::kEntityCount; ++i) {
        PyObject* name = PyUnicode_InternFromString(zelq::guards::kEntityNames[i]);
        if (name == nullptr) return false;
        PyTuple_SET_ITEM(types.get(), static_cast<Py_ssize_t>(i), name);
    }
    if (PyDict_SetItemString(frame::globals(), "ENTITY_TYPES", types.get()) < 0) return false;
    // _RULES: (type, pattern, span group, span alternatives) of the built-in regular
    // expression rules (private keys are found without one), for comparisons.
    try {
        auto rules = zelq::guards::builtin_patterns();
        Ref table = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(rules.size())));
        if (!table) return false;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            PyObject* row = Py_BuildValue("(ssii)", rules[i].type, rules[i].pattern, rules[i].span_group,
                                          rules[i].span_alts);
            if (row == nullptr) return false;
            PyTuple_SET_ITEM(table.get(), static_cast<Py_ssize_t>(i), row);
        }
        if (PyDict_SetItemString(frame::globals(), "_RULES", table.get()) < 0) return false;
    } catch (...) {
        zelq::guards::set_cpp_failure();
        return false;
    }
    return in.make_class(__LINE__, shield_class, {"SecurityModule"}) &&
           in.make_class(__LINE__, stream_class);
}

const frame::ModuleDef module_def{
    "shield",
    "zelq/modules/shield.cpp",
    "\n"
    "zelq.modules.shield\n"
    "~~~~~~~~~~~~~~~~~~~\n"
    "\n"
    "OutputShield, the redacting output guard of the shared coordinator.\n"
    "ENTITY_TYPES names the built-in entity types it redacts.\n",
    nullptr,
    statements,
};
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(shield)
