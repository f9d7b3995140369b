// zelq.modules.shield: OutputShield, the output guard that replaces personal data and
// secrets in a model's response by typed placeholders such as "[REDACTED_EMAIL]".
//
// Traceback lines are the named line_* constants below; the shield is picklable: it is
// re-created from the settings it was built with.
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

// init_body writes the shield's four attributes under these names. scan_body reads the rules, the
// placeholders and max_chars again on each call, stream_init_body takes the rules and placeholders
// once for the life of a stream, and reduce_body hands on the names of the settings and the rules.
// A renamed attribute therefore has to change here, not in the methods.
frame::Str s_rules{"_rules"};
frame::Str s_placeholders{"_placeholders"};
frame::Str s_settings{"_settings"};
frame::Str s_max_chars{"max_chars"};
// The field that init_body replaces in the placeholder format. It is matched as literal text, so
// "{Type}" or "{ type }" stays in the placeholder as written.
frame::Text t_type_field{"{type}"};

// init_body wraps the engine under this name and engine_of asks for it by the same name. A capsule
// opens only under its own name, so the rules capsule and the stream capsule need different ones.
constexpr const char* kCapsuleName = "zelq.modules.shield.rules";
constexpr const char* kDefaultPlaceholder = "[REDACTED_{type}]";
// What a response longer than max_chars becomes: it is withheld, not passed unscreened.
constexpr const char* kWithheld = "[WITHHELD_OVERSIZE]";
// The default bound: a cold scan of this much text of any shape stays inside the
// coordinator's default limit of 50 ms on a machine like ours (bench/bench_shield.py).
constexpr long kDefaultMaxChars = 32768;

// Traceback lines: the shield has no listing of its own, so its statements are numbered
// in the order the module and its methods run them; each failing one reports its own.
constexpr int line_import = 1;               // from zelq.core.interfaces import SecurityModule
constexpr int line_entity_types = 2;         // ENTITY_TYPES = (...)
constexpr int line_rules = 3;                // _RULES = ((type, pattern, group, alts), ...)
// Shared by three assignments in statements(), so a traceback with this number does not tell which
// of the three constants failed.
constexpr int line_constants = 4;            // PHONE_REGIONS, DEFAULT_MAX_CHARS, WITHHELD_OVERSIZE
constexpr int line_class = 5;                // class OutputShield(SecurityModule):
constexpr int line_init = 7;                 //     def __init__(self, ...):
constexpr int line_init_entities = 8;        //         entities as type flags
// Reported for a bad value of any of the four settings named here; the exception's text tells them
// apart.
constexpr int line_init_extra = 9;           //         extra_patterns as (name, pattern) pairs,
                                             //         redact_urls, phone_regions, max_chars
constexpr int line_init_compile = 10;        //         the engine compiles the rules
constexpr int line_init_placeholders = 11;   //         one placeholder per type
// Also reported when the settings tuple or the rules capsule cannot be made, before anything is
// stored on self.
constexpr int line_init_store = 12;          //         self._rules, self._placeholders, self._settings
constexpr int line_scan = 14;                //     def scan(self, content, metadata=None):
constexpr int line_scan_rules = 15;          //         the compiled rules of self
constexpr int line_scan_placeholders = 16;   //         placeholders = self._placeholders
// Covers reading self.max_chars and converting it to a size. Withholding a response is a normal
// return and reports no line.
constexpr int line_scan_oversize = 17;       //         withhold content longer than self.max_chars
constexpr int line_scan_redact = 18;         //         return content with findings replaced
constexpr int line_reduce = 20;              //     def __reduce__(self):
constexpr int line_reduce_settings = 21;     //         return type(self), self._settings, state
constexpr int line_stream = 23;              //     def stream(self):
constexpr int line_stream_make = 24;         //         return ShieldStream(self)
constexpr int line_stream_class = 26;        // class ShieldStream:
constexpr int line_stream_init = 28;         //     def __init__(self, shield):
constexpr int line_stream_engine = 29;       //         the shield's compiled rules
constexpr int line_stream_placeholders = 30; //         the shield's placeholders
constexpr int line_stream_store = 31;        //         self._state = the stream
constexpr int line_feed = 33;                //     def feed(self, chunk):
// stream_step reports this one number for each way a feed can fail: no state, a stream in use, a
// closed stream, or output that cannot be made into a text.
constexpr int line_feed_step = 34;           //         return the text final now
constexpr int line_close = 36;               //     def close(self):
constexpr int line_close_step = 37;          //         return the rest
constexpr int line_held = 39;                //     def held(self):
constexpr int line_held_state = 40;          //         characters not yet returned
constexpr int line_detections = 42;          //     def detections(self):
constexpr int line_detections_state = 43;    //         findings so far
// The method named window is implemented by hold_back_body.
constexpr int line_window = 45;              //     def window(self):
constexpr int line_window_state = 46;        //         bytes held back behind the end

// The engine of `self`; `holder` keeps it alive while it is used without the lock.
const ShieldEngine* engine_of(PyObject* self, Ref& holder) noexcept {
    // Callers treat nullptr as a failure with the Python error already set, and go straight to
    // c.fail. The returned pointer is good only as long as `holder` lives, so `holder` must be
    // declared in the scope that uses the engine.
    return zelq::guards::engine_of<ShieldEngine>(
        self, s_rules, kCapsuleName,
        "OutputShield has no compiled rules (was OutputShield.__init__ called?)", holder);
}

Ref text_of(const std::string& s) noexcept {
    // Decodes strict UTF-8 by length, so a NUL inside the text is kept. Returns an empty Ref with
    // the Python error set on failure.
    return Ref::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// Leaves a Python error set in either case: the ValueError listing the known types, or the error
// of text_of if the name cannot be made into a text.
[[gnu::cold]] void unknown_entity(const std::string& name) {
    std::string known;
    for (std::size_t i = 0; i < zelq::guards::kEntityCount; ++i) {
        if (i > 0) known += ", ";
        known += zelq::guards::kEntityNames[i];
    }
    Ref text = text_of(name);
    if (text) PyErr_Format(PyExc_ValueError, "unknown entity type %R; the types are %s", text.get(), known.c_str());
}

// entities=None (all) or the names of the built-in types to turn on.
bool enabled_types(PyObject* iterable, std::vector<bool>& enabled) {
    // None leaves `enabled` empty, which stands for every type. An empty iterable is different: it
    // gets past this line and yields a full-length vector of false, so no built-in type is on.
    if (iterable == Py_None) return true;
    std::vector<std::string> names;
    if (!zelq::guards::utf8_list(iterable, "entities", names)) return false;
    enabled.assign(zelq::guards::kEntityCount, false);
    for (const std::string& name : names) {
        // The index found here is the type's position in kEntityNames. The comparison is exact, so
        // case matters, unlike in phone_regions. A name given twice sets the same flag again and
        // does no harm.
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
bool extra_rules(PyObject* value, std::vector<std::pair<std::string, std::string>>& out) {
    // None and an empty mapping both leave `out` empty; extra_pairs later tells them apart by
    // looking at the argument itself.
    if (value == Py_None) return true;
    Ref pairs;
    if (PyDict_Check(value)) {
        pairs = Ref::steal(PyDict_Items(value));
    } else if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        // A text or bytes object is itself iterable and would be taken apart into single
        // characters or numbers, giving a confusing error about item 0, so it is turned away by
        // name.
        PyErr_SetString(PyExc_TypeError,
                        "extra_patterns must map type names to patterns or hold (type name, pattern) pairs");
        return false;
    } else {
        // Copies any other iterable into a new list, so a generator works too, and is used up by
        // this. The list holds the pairs while the loop below borrows from them.
        pairs = Ref::steal(PySequence_List(value));
    }
    if (!pairs) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
        // Only real tuples of two texts pass. A two-item list such as ["ID", "x+"] is rejected,
        // with its position in the message.
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 ||
            !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0)) || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 1))) {
            PyErr_Format(PyExc_TypeError,
                         "extra_patterns[%zd] must be a (type name, pattern) pair of texts", i);
            return false;
        }
        PyObject* name = PyTuple_GET_ITEM(pair, 0);
        // The type name is what fills "{type}" in the placeholder, so an empty one would leave a
        // placeholder that names nothing.
        if (PyUnicode_GET_LENGTH(name) == 0) {
            PyErr_SetString(PyExc_ValueError, "an entity type name must not be empty");
            return false;
        }
        Py_ssize_t name_size = 0, pattern_size = 0;
        // The pointer belongs to the str object, so the text is copied into `out` below before the
        // list goes away. A lone surrogate has no UTF-8 form and fails here, which is why text_of
        // can later decode these names and patterns strictly.
        const char* name_utf8 = PyUnicode_AsUTF8AndSize(name, &name_size);
        if (name_utf8 == nullptr) return false;
        const char* pattern_utf8 = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(pair, 1), &pattern_size);
        if (pattern_utf8 == nullptr) return false;
        out.emplace_back(std::string(name_utf8, static_cast<std::size_t>(name_size)),
                         std::string(pattern_utf8, static_cast<std::size_t>(pattern_size)));
    }
    return true;
}

// Turns a failed engine build into a Python ValueError. error.index is a position in `extra`, the
// same order in which extra_rules read the pairs, so the message can quote the caller's own
// pattern and name.
void build_error(const zelq::guards::ShieldBuildError& error,
                 const std::vector<std::pair<std::string, std::string>>& extra) noexcept {
    using Kind = zelq::guards::ShieldBuildError::Kind;
    if (error.kind == Kind::kBadRegion) {
        PyErr_Format(PyExc_ValueError, "unknown phone region '%s' in phone_regions", error.detail.c_str());
        return;
    }
    // Also the way out for an index that is not a position in `extra`. It must come before the
    // lookups below, which index the vector without a check.
    if (error.kind == Kind::kTooLarge || error.index >= extra.size()) {
        PyErr_Format(PyExc_ValueError, "the rules are too large to compile: %s", error.detail.c_str());
        return;
    }
    Ref pattern = text_of(extra[error.index].second);
    Ref name = text_of(extra[error.index].first);
    // text_of has already set its own error, which then stands in place of the ValueError.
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
    // One replacement: the kept characters [begin, end) of content, followed by the placeholder.
    // The text after the last finding is in no piece and is copied separately. The borrowed
    // placeholder stays valid because the caller holds the tuple throughout.
    struct Piece {
        Py_ssize_t begin, end;  // kept text of content
        PyObject* placeholder;  // borrowed from the tuple
    };
    std::vector<Piece> pieces;
    pieces.reserve(findings.size());
    zelq::guards::OffsetCursor cursor(units);
    // `from` is the first character of content not yet covered by a piece or a finding; `size`
    // adds up the result's length as pieces are made, so that the second pass can write into a
    // text of exactly that size.
    Py_ssize_t from = 0, size = 0;
    // Starts at content's own width and grows with any wider placeholder. PyUnicode_New fixes the
    // storage width from this value, so it must be large enough for whatever is copied in.
    Py_UCS4 maxchar = PyUnicode_MAX_CHAR_VALUE(content);
    const Py_ssize_t count = PyTuple_GET_SIZE(placeholders);
    for (const zelq::guards::Finding& f : findings) {
        Py_ssize_t begin = static_cast<Py_ssize_t>(cursor.floor(f.begin));
        Py_ssize_t end = static_cast<Py_ssize_t>(cursor.ceil(f.end));
        // Findings may overlap, and must come in ascending order for this to work. After [0, 10),
        // a finding [5, 15) is cut to [10, 15) and still gets its own placeholder, while [3, 8)
        // ends before `from` and is dropped by the next line.
        if (begin < from) begin = from;
        if (end <= begin) continue;
        // f.type indexes the tuple, and PyTuple_GET_ITEM does not check bounds. The attribute can
        // be replaced from Python, so its length and the item's type are tested here before use.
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
    // Reached when each finding came out empty after the conversion and the cut; content itself is
    // then the result.
    if (pieces.empty()) return Ref::new_ref(content);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(content);
    size += length - from;
    Ref out = Ref::steal(PyUnicode_New(size, maxchar));
    if (!out) return Ref();
    Py_ssize_t at = 0;
    // Second pass: `at` is the write position and advances by exactly the amounts counted into
    // `size`. An early return drops `out`, so a partly filled text is not seen by a caller.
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

// phone_regions=None (the default regions) or region codes such as "US", "GB".
bool phone_regions(PyObject* iterable, std::vector<std::string>& out) {
    // Leaves `out` empty for None. Whether a code exists is not tested here: an unknown one
    // surfaces when the engine is built, as kBadRegion in build_error.
    if (iterable == Py_None) return true;
    // Folds only a to z, independent of the locale, so "gb" becomes "GB". The folded codes are
    // also the ones region_names puts into the settings.
    if (!zelq::guards::utf8_list(iterable, "phone_regions", out)) return false;
    for (std::string& r : out)
        for (char& ch : r)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return true;
}

// max_chars: None (screen any size) or a non-negative int.
bool check_max_chars(PyObject* value) noexcept {
    if (value == Py_None) return true;
    // The exact check keeps out bool, which is a subclass of int: max_chars=True would otherwise
    // mean a bound of 1.
    if (!PyLong_CheckExact(value)) {
        PyErr_Format(PyExc_TypeError, "max_chars must be an int or None, not %.100s", Py_TYPE(value)->tp_name);
        return false;
    }
    long n = PyLong_AsLong(value);
    // -1 is both the error mark and a possible value, so the pending error decides. An int too
    // large for a long ends here with OverflowError; a real -1 goes on to the negative test.
    if (n == -1 && PyErr_Occurred()) return false;
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "max_chars must not be negative");
        return false;
    }
    return true;
}

// Records that a response was withheld for its size: an audit event of its own
// (OUTPUT_WITHHELD), beside the coordinator's. A failing audit sink is reported as
// unraisable; the response stays withheld.
void record_withheld(Py_ssize_t size, PyObject* max_chars) noexcept {
    // Each step runs only if the one before it succeeded, so the first failure skips the rest and
    // leaves its exception set. The single test of `result` at the end then catches a failure at
    // any step, and scan_body goes on with no error pending.
    Ref logger_module = Ref::steal(PyImport_ImportModule("zelq.utils.logger"));
    Ref log_audit, setup, logger, details, result;
    if (logger_module) log_audit = Ref::steal(PyObject_GetAttrString(logger_module.get(), "log_audit"));
    if (log_audit) setup = Ref::steal(PyObject_GetAttrString(logger_module.get(), "setup_logger"));
    if (setup) logger = Ref::steal(PyObject_CallFunction(setup.get(), "s", "zelq.modules.shield"));
    if (logger)
        details = Ref::steal(Py_BuildValue("{s:s,s:s,s:n,s:O,s:s}", "module", "Output", "reason", "OVERSIZE",
                                           "size_chars", size, "max_chars", max_chars, "action", "WITHHELD"));
    if (details)
        result = Ref::steal(PyObject_CallFunction(log_audit.get(), "OsO", logger.get(), "OUTPUT_WITHHELD", details.get()));
    // Reports and clears the exception. Left pending, it would clash with the text that scan_body
    // goes on to return as a success.
    if (!result) PyErr_WriteUnraisable(nullptr);
}

// The phone_regions setting as read: None, or a tuple of region codes.
Ref region_names(PyObject* given, const std::vector<std::string>& regions) {
    // None is kept as None rather than spelled out, so a shield re-created from the settings asks
    // for the default regions again.
    if (given == Py_None) return Ref::new_ref(Py_None);
    Ref out = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(regions.size())));
    if (!out) return Ref();
    for (std::size_t i = 0; i < regions.size(); ++i) {
        Ref name = text_of(regions[i]);
        if (!name) return Ref();
        // Takes over the reference released from `name`. On an early return the slots not yet
        // filled are null, which a tuple's deallocation accepts.
        PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), name.release());
    }
    return out;
}

// ---------------------------------------------------------------- methods

// The entities setting as read: None, or the names of the types turned on, in order.
Ref entity_names(PyObject* given, const std::vector<bool>& enabled) {
    // Tests the argument and not `enabled`, because init_body may have expanded an empty `enabled`
    // to a full vector in order to switch URLs off.
    if (given == Py_None) return Ref::new_ref(Py_None);
    Ref names = Ref::steal(PyList_New(0));
    if (!names) return Ref();
    // Rebuilt from the flags, so the names come out in kEntityNames order and without duplicates,
    // whatever the caller's order was. A type switched off by redact_urls=False is absent too.
    for (std::size_t t = 0; t < enabled.size(); ++t) {
        if (!enabled[t]) continue;
        Ref name = Ref::steal(PyUnicode_InternFromString(zelq::guards::kEntityNames[t]));
        if (!name || PyList_Append(names.get(), name.get()) < 0) return Ref();
    }
    return Ref::steal(PyList_AsTuple(names.get()));
}

// The extra_patterns setting as read: None, or a tuple of (type name, pattern) pairs.
Ref extra_pairs(PyObject* given, const std::vector<std::pair<std::string, std::string>>& extra) {
    // The caller's order and repeated names are kept, and a mapping comes back as pairs, a form
    // that extra_rules also reads.
    if (given == Py_None) return Ref::new_ref(Py_None);
    Ref pairs = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(extra.size())));
    if (!pairs) return Ref();
    for (std::size_t i = 0; i < extra.size(); ++i) {
        Ref name = text_of(extra[i].first);
        Ref pattern = text_of(extra[i].second);
        if (!name || !pattern) return Ref();
        // PyTuple_Pack takes its own references, so `name` and `pattern` may release theirs at the
        // end of the turn. PyTuple_SET_ITEM, by contrast, takes over the one reference to `pair`.
        PyObject* pair = PyTuple_Pack(2, name.get(), pattern.get());
        if (pair == nullptr) return Ref();
        PyTuple_SET_ITEM(pairs.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return pairs;
}

// ---------------------------------------------------------------- methods

PyObject* init_body(Call& c) {
    PyObject* self = c.self();
    zelq::guards::ShieldConfig config;
    if (!enabled_types(c.arg(1), config.enabled)) return c.fail(line_init_entities);
    if (!extra_rules(c.arg(3), config.extra)) return c.fail(line_init_extra);
    const int redact_urls = PyObject_IsTrue(c.arg(4));
    if (redact_urls < 0) return c.fail(line_init_extra);
    if (!redact_urls) {
        // An empty vector means every type, and there is no flag in it to clear. It is first
        // written out as all true, so that the next line turns off URL alone.
        if (config.enabled.empty()) config.enabled.assign(zelq::guards::kEntityCount, true);
        config.enabled[zelq::guards::kUrlType] = false;
    }
    if (!phone_regions(c.arg(5), config.phone_regions)) return c.fail(line_init_extra);
    if (!check_max_chars(c.arg(6))) return c.fail(line_init_extra);
    std::unique_ptr<ShieldEngine> engine;
    zelq::guards::ShieldBuildError error;
    {
        // Compiling may take a while, so other Python threads can run meanwhile. That works
        // because `config` and `error` hold plain C++ data; no Python object may be touched inside
        // this block. build_error needs the lock and therefore comes after it.
        zelq::guards::Unlocked unlocked(true);
        engine = ShieldEngine::create(config, &error);
    }
    if (!engine) {
        build_error(error, config.extra);
        return c.fail(line_init_compile);
    }
    // One placeholder per type, made now: "{type}" in the format becomes the type's name.
    const std::vector<std::string>& names = engine->type_names();
    // A placeholder's position is the type number that a finding carries: redacted() looks it up
    // with f.type. The order must stay that of type_names().
    Ref placeholders = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!placeholders) return c.fail(line_init_placeholders);
    for (std::size_t i = 0; i < names.size(); ++i) {
        Ref name = text_of(names[i]);
        if (!name) return c.fail(line_init_placeholders);
        // -1 replaces each occurrence, so "<{type}:{type}>" gives "<EMAIL:EMAIL>" for type EMAIL.
        // A format without "{type}" gives the same text for each type.
        PyObject* text = PyUnicode_Replace(c.arg(2), t_type_field, name.get(), -1);
        if (text == nullptr) return c.fail(line_init_placeholders);
        PyTuple_SET_ITEM(placeholders.get(), static_cast<Py_ssize_t>(i), text);
    }
    // The settings as read (iterables become tuples), for re-creating the shield.
    Ref entities = entity_names(c.arg(1), config.enabled);
    Ref extra = extra_pairs(c.arg(3), config.extra);
    Ref regions = region_names(c.arg(5), config.phone_regions);
    if (!entities || !extra || !regions) return c.fail(line_init_store);
    if (!redact_urls && c.arg(1) == Py_None) entities = Ref::new_ref(Py_None);
    // The order is that of __init__'s parameters after self, so the tuple can serve as its
    // positional arguments when the shield is re-created.
    Ref settings = Ref::steal(PyTuple_Pack(6, entities.get(), c.arg(2), extra.get(), redact_urls ? Py_True : Py_False,
                                           regions.get(), c.arg(6)));
    if (!settings) return c.fail(line_init_store);
    Ref capsule = zelq::guards::wrap_engine(engine, kCapsuleName);
    if (!capsule) return c.fail(line_init_store);
    // These stores come last, after each step that can reject an argument.
    if (PyObject_SetAttr(self, s_rules, capsule.get()) < 0) return c.fail(line_init_store);
    if (PyObject_SetAttr(self, s_placeholders, placeholders.get()) < 0) return c.fail(line_init_store);
    if (PyObject_SetAttr(self, s_settings, settings.get()) < 0) return c.fail(line_init_store);
    if (PyObject_SetAttr(self, s_max_chars, c.arg(6)) < 0) return c.fail(line_init_store);
    Py_RETURN_NONE;
}

// Looks up the engine and the placeholders, returns early for empty or oversize text, searches
// with the lock possibly given up, and builds the result with the lock held again. metadata,
// argument 2, is not read.
PyObject* scan_body(Call& c) {
    PyObject* content = c.arg(1);
    Ref holder;
    // Checked before the length of content, so a shield without compiled rules raises an error
    // even for an empty response instead of passing it back.
    const ShieldEngine* engine = engine_of(c.self(), holder);
    if (engine == nullptr) return c.fail(line_scan_rules);
    Ref placeholders = frame::getattr(c.self(), s_placeholders);
    if (!placeholders) return c.fail(line_scan_placeholders);
    // The attribute can be replaced from Python, and the PyTuple macros in redacted() do not check
    // what they are given.
    if (!PyTuple_CheckExact(placeholders.get())) {
        PyErr_SetString(PyExc_TypeError, "OutputShield._placeholders must be a tuple of texts");
        return c.fail(line_scan_placeholders);
    }
    // Comes before the size test, so with max_chars=0 an empty response still passes while any
    // other is withheld.
    if (PyUnicode_GET_LENGTH(content) == 0) return Ref::new_ref(content).release();
    // A response too long to screen in time is withheld rather than passed unscreened.
    Ref max_chars = frame::getattr(c.self(), s_max_chars);
    // Read from self on each call, so assigning shield.max_chars later changes the bound.
    // _settings keeps the value given to __init__.
    if (!max_chars) return c.fail(line_scan_oversize);
    if (max_chars.get() != Py_None) {
        Py_ssize_t bound = PyLong_AsSsize_t(max_chars.get());
        if (bound == -1 && PyErr_Occurred()) return c.fail(line_scan_oversize);
        // Counts characters, not bytes, and the bound itself is allowed: with 32768 a response of
        // 32768 characters is screened and one of 32769 is withheld.
        if (PyUnicode_GET_LENGTH(content) > bound) {
            record_withheld(PyUnicode_GET_LENGTH(content), max_chars.get());
            return PyUnicode_FromString(kWithheld);
        }
    }

    const zelq::guards::CodeUnits units = zelq::guards::code_units(content);
    std::vector<zelq::guards::Finding> findings;
    {
        // Whether the lock is given up is decided from the units. Until this block ends, no Python
        // call may be made; the search touches only character data and C++ objects. The caller's
        // reference keeps content alive, and a str does not change.
        zelq::guards::Unlocked unlocked(zelq::guards::release_lock_for(units));
        if (units.ascii) {
            // ASCII characters are their own UTF-8 bytes, so the engine can read them in place
            // without the encoding step of the other branch.
            engine->find({static_cast<const char*>(units.data), units.length}, findings);
        } else {
            std::string utf8;
            zelq::guards::encode_utf8(units, utf8);
            engine->find(utf8, findings);
        }
    }
    if (findings.empty()) return Ref::new_ref(content).release();
    Ref result = redacted(content, units, findings, placeholders.get());
    if (!result) return c.fail(line_scan_redact);
    return result.release();
}

// A capsule cannot be pickled, so reduce_guard is told which attribute holds the rules as well as
// which one holds the settings to rebuild from.
PyObject* reduce_body(Call& c) {
    Ref reduced = zelq::guards::reduce_guard(c.self(), s_settings, s_rules, "OutputShield");
    if (!reduced) return c.fail(line_reduce_settings);
    return reduced.release();
}

// ---------------------------------------------------------------- streaming

frame::Str s_state{"_state"};
frame::Str s_shield_stream{"ShieldStream"};
constexpr const char* kStreamCapsuleName = "zelq.modules.shield.stream";

// A stream and the shield's rules capsule, which keeps its engine alive.
struct StreamState {
    zelq::guards::ShieldStream stream;
    Ref rules;
    // Set and cleared while the lock is held, which is why a plain bool is enough and no atomic is
    // needed.
    bool busy = false;  // a call is feeding it with the lock given up
};

// engine_of hands out const pointers, which suits a compiled engine. A stream changes as it is
// fed, and stream_init_body creates the StreamState as a non-const object, so casting the const
// away is allowed. As with the engine, the pointer is good only while `holder` lives.
StreamState* stream_of(PyObject* self, Ref& holder) noexcept {
    const StreamState* state = zelq::guards::engine_of<StreamState>(
        self, s_state, kStreamCapsuleName,
        "ShieldStream has no state (was ShieldStream.__init__ called?)", holder);
    return const_cast<StreamState*>(state);
}

// The stream's output (UTF-8, surrogates in their own three-byte form) as a text.
PyObject* stream_text(const std::string& out) noexcept {
    // A response may hold lone surrogates, which strict UTF-8 refuses. U+D800 travels through the
    // stream as the bytes ED A0 80 and is turned back into one character here. stream_init_body
    // encodes the placeholders by the same rule.
    return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogatepass");
}

PyObject* stream_method_body(Call& c) {
    // The class is looked up in the module when the method is called, which is why statements()
    // may create ShieldStream after OutputShield. The shield itself becomes the argument read by
    // stream_init_body.
    Ref cls = frame::global(s_shield_stream);
    if (!cls) return c.fail(line_stream_make);
    Ref stream = frame::call(cls.get(), {c.self()});
    if (!stream) return c.fail(line_stream_make);
    return stream.release();
}

// Argument 1 is the shield. Its engine is shared through the capsule, while its placeholders are
// copied as UTF-8, so replacing the shield's _placeholders later affects its next scan but not a
// stream already made.
PyObject* stream_init_body(Call& c) {
    Ref rules;
    const ShieldEngine* engine = engine_of(c.arg(1), rules);
    if (engine == nullptr) return c.fail(line_stream_engine);
    Ref placeholders = frame::getattr(c.arg(1), s_placeholders);
    if (!placeholders) return c.fail(line_stream_placeholders);
    if (!PyTuple_CheckExact(placeholders.get())) {
        PyErr_SetString(PyExc_TypeError, "OutputShield._placeholders must be a tuple of texts");
        return c.fail(line_stream_placeholders);
    }
    std::vector<std::string> texts;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(placeholders.get()); ++i) {
        PyObject* p = PyTuple_GET_ITEM(placeholders.get(), i);
        // Each item is checked here once, because the stream works on the copied bytes and has no
        // Python object left to check later.
        if (!PyUnicode_Check(p)) {
            PyErr_SetString(PyExc_TypeError, "OutputShield._placeholders must be a tuple of texts");
            return c.fail(line_stream_placeholders);
        }
        Ref bytes = Ref::steal(PyUnicode_AsEncodedString(p, "utf-8", "surrogatepass"));
        if (!bytes) return c.fail(line_stream_placeholders);
        texts.emplace_back(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    }
    // The engine reference and the capsule reference go into one object. Moving `rules` passes the
    // reference on without dropping it, so the engine stays alive between the two initialisers and
    // for as long as the state does.
    std::unique_ptr<StreamState> state(
        new StreamState{zelq::guards::ShieldStream(*engine, std::move(texts)), std::move(rules)});
    Ref capsule = zelq::guards::wrap_engine(state, kStreamCapsuleName);
    if (!capsule) return c.fail(line_stream_store);
    if (PyObject_SetAttr(c.self(), s_state, capsule.get()) < 0) return c.fail(line_stream_store);
    Py_RETURN_NONE;
}

// Runs `step` on the stream of `self` and returns its output as a text; new reference.
template <class Step>
PyObject* stream_step(Call& c, bool is_feed, Step step, int line) {
    Ref holder;
    StreamState* state = stream_of(c.self(), holder);
    if (state == nullptr) return c.fail(line);
    // feed_body may give up the lock in the middle of a step, and another thread can then get this
    // far with the same stream. It gets an error at once instead of waiting or changing the stream
    // under the first caller.
    if (state->busy) {
        PyErr_SetString(PyExc_RuntimeError, "ShieldStream is in use by another thread");
        return c.fail(line);
    }
    // Applies to feed alone; close may be called again on a closed stream.
    if (is_feed && state->stream.closed()) {
        PyErr_SetString(PyExc_ValueError, "feed() on a closed ShieldStream");
        return c.fail(line);
    }
    std::string out;
    {
        // Cleared also when the step throws (the binder turns that into a Python error).
        struct Busy {
            bool& flag;
            explicit Busy(bool& f) noexcept : flag(f) { flag = true; }
            ~Busy() { flag = false; }
        } busy(state->busy);
        // The step takes the lock back before it returns, so the flag is cleared, and the text
        // below is made, with the lock held.
        step(state->stream, out);
    }
    PyObject* text = stream_text(out);
    if (text == nullptr) return c.fail(line);
    return text;
}

// The lock is given up inside the step, not here, so that stream_step's lookups and checks and the
// setting of the busy flag happen while it is still held. The chunk stays alive through the
// caller's reference for the whole feed.
PyObject* feed_body(Call& c) {
    PyObject* chunk = c.arg(1);
    const zelq::guards::CodeUnits units = zelq::guards::code_units(chunk);
    return stream_step(c, true, [&](zelq::guards::ShieldStream& s, std::string& out) {
        zelq::guards::Unlocked unlocked(zelq::guards::release_lock_for(units));
        s.feed(units, out);
    }, line_feed_step);
}

// Does not give up the lock, so the final pass over the held text runs without letting other
// Python threads in.
PyObject* close_body(Call& c) {
    return stream_step(c, false, [](zelq::guards::ShieldStream& s, std::string& out) { s.close(out); },
                       line_close_step);
}

// Does not look at whether the stream is closed, so it can be asked after close() as well.
PyObject* held_body(Call& c) {
    Ref holder;
    StreamState* state = stream_of(c.self(), holder);
    if (state == nullptr) return c.fail(line_held_state);
    return PyLong_FromSize_t(state->stream.held());
}

// Registered as "window" in stream_class. The number comes from the stream, counts bytes, and is
// not the same as held(), which counts characters waiting now.
PyObject* hold_back_body(Call& c) {
    Ref holder;
    StreamState* state = stream_of(c.self(), holder);
    if (state == nullptr) return c.fail(line_window_state);
    return PyLong_FromSize_t(state->stream.window());
}

// Reads the stream's running count; it makes no new search, so text still held back may yet add to
// it.
PyObject* detections_body(Call& c) {
    Ref holder;
    StreamState* state = stream_of(c.self(), holder);
    if (state == nullptr) return c.fail(line_detections_state);
    return PyLong_FromSize_t(state->stream.detections());
}

// A parameter's position in a method's list is the number its body passes to c.arg, with self at
// 0. feed declares its chunk as exact_str, and feed_body relies on that when it reads the chunk's
// code units without a check.
const frame::Class stream_class{
    "ShieldStream",
    "Redacts a response that arrives in chunks, as OutputShield.scan redacts it whole.\n"
    "\n"
    "    Made by OutputShield.stream(). feed() returns the text that no later chunk can\n"
    "    change; close() returns the rest. Joined, what they return equals\n"
    "    OutputShield.scan of the whole text, with one exception: a text longer than\n"
    "    max_chars, which scan withholds, is streamed redacted. (Both ask libphonenumber\n"
    "    about 48 phone calls' worth of candidates, one call more per 32 KiB of text before\n"
    "    a candidate, and judge the rest by their shape.) Text is held back until it is\n"
    "    window() bytes behind\n"
    "    the end (and at most 64 bytes more between passes), longer only while a rule's\n"
    "    candidate may still read the text to come (up to 8 KiB for the rules whose matches\n"
    "    are unbounded, then up to 1 MiB while a match reaches the end), while a PEM\n"
    "    private-key block waits for its END line, or while a YAML document with a data:\n"
    "    block has not ended (its \"kind: Secret\" may come later; up to 1 MiB, then its\n"
    "    values are redacted as a Secret's). One caller at a time.\n",
    {
        {"__init__", line_stream_init, {{"self"}, {"shield"}}, nullptr, nullptr, stream_init_body},
        {"feed", line_feed, {{"self"}, {"chunk", Treat::exact_str, "str"}}, "str",
         "\n"
         "        Take the next chunk.\n"
         "\n"
         "        Returns:\n"
         "            str: the redacted text that is final now (often empty).\n"
         "        ",
         feed_body},
        {"close", line_close, {{"self"}}, "str",
         "\n"
         "        End the response.\n"
         "\n"
         "        Returns:\n"
         "            str: the redacted rest of the text; empty on later calls.\n"
         "        ",
         close_body},
        {"held", line_held, {{"self"}}, "int",
         "\n        Characters received and not yet returned.\n        ", held_body},
        {"detections", line_detections, {{"self"}}, "int",
         "\n        Findings replaced so far.\n        ", detections_body},
        {"window", line_window, {{"self"}}, "int",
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
    "    Replaces e-mail addresses, phone numbers (libphonenumber), payment cards\n"
    "    (Luhn-valid), IBANs (mod-97-valid), US social security numbers, IP addresses,\n"
    "    URLs, crypto wallets, cloud and service keys and tokens, JWTs, PEM private keys,\n"
    "    password hashes and the values of password/secret/key assignments by typed\n"
    "    placeholders such as \"[REDACTED_EMAIL]\". A response with nothing to redact comes\n"
    "    back as the same object; one longer than max_chars is withheld. All matching is\n"
    "    linear in the text (RE2).\n",
    {
        {"__init__", line_init,
         {{"self"},
          {"entities", Treat::none, "Optional[Iterable[str]]", frame::dflt::none},
          {"placeholder", Treat::exact_str, "str", frame::dflt::text(kDefaultPlaceholder)},
          {"extra_patterns", Treat::none, "Optional[Mapping[str, str]]", frame::dflt::none},
          {"redact_urls", Treat::truth, "bool", frame::dflt::boolean(true)},
          {"phone_regions", Treat::none, "Optional[Iterable[str]]", frame::dflt::none},
          {"max_chars", Treat::none, "Optional[int]", frame::dflt::integer(kDefaultMaxChars)}},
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
         "            redact_urls: whether URLs are redacted (URL); query parameters that\n"
         "                carry a credential are redacted either way.\n"
         "            phone_regions: region codes (\"US\", \"GB\", ...) for numbers written\n"
         "                without \"+\"; None for the default regions (PHONE_REGIONS), and\n"
         "                after a phone word for 41 more.\n"
         "            max_chars: responses longer than this are withheld (replaced by\n"
         "                \"[WITHHELD_OVERSIZE]\", with an OUTPUT_WITHHELD audit event);\n"
         "                None screens any size.\n"
         "\n"
         "        Raises:\n"
         "            ValueError: an unknown entity type, a pattern that does not compile\n"
         "                or matches the empty text, an empty type name, an unknown phone\n"
         "                region, a negative max_chars.\n"
         "        ",
         init_body},
        {"scan", line_scan,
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
        {"__reduce__", line_reduce,
         {{"self"}},
         nullptr,
         "Re-create the shield from its settings (its compiled rules are not copied).",
         reduce_body},
        {"stream", line_stream, {{"self"}}, "ShieldStream",
         "\n"
         "        Start redacting a response that arrives in chunks.\n"
         "\n"
         "        Returns:\n"
         "            ShieldStream: feed(chunk) and close() return the redacted text.\n"
         "        ",
         stream_method_body},
    },
};

// ENTITY_TYPES: the names of the built-in entity types, in their order.
Ref entity_types() {
    // Follows kEntityNames, the table that enabled_types compares against, so each name listed
    // here is one that the entities argument accepts.
    Ref types = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(zelq::guards::kEntityCount)));
    if (!types) return Ref();
    for (std::size_t i = 0; i < zelq::guards::kEntityCount; ++i) {
        PyObject* name = PyUnicode_InternFromString(zelq::guards::kEntityNames[i]);
        if (name == nullptr) return Ref();
        PyTuple_SET_ITEM(types.get(), static_cast<Py_ssize_t>(i), name);
    }
    return types;
}

// _RULES: (type, pattern, span group, span alternatives) of the built-in regular
// expression rules (private keys are found without one), for comparisons.
Ref rules_table() {
    auto rules = zelq::guards::builtin_patterns();
    Ref table = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(rules.size())));
    if (!table) return Ref();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // The format makes a tuple of two texts and two ints, copying the C strings, so the rows
        // do not depend on `rules` after this function returns.
        PyObject* row = Py_BuildValue("(ssii)", rules[i].type, rules[i].pattern, rules[i].span_group,
                                      rules[i].span_alts);
        if (row == nullptr) return Ref();
        PyTuple_SET_ITEM(table.get(), static_cast<Py_ssize_t>(i), row);
    }
    return table;
}

// PHONE_REGIONS: the regions tried for national numbers when phone_regions is None.
Ref default_regions() {
    // The same kind of region codes that phone_regions accepts, in the order of the built-in
    // table.
    Ref regions = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(zelq::guards::kDefaultPhoneRegionCount)));
    if (!regions) return Ref();
    for (std::size_t i = 0; i < zelq::guards::kDefaultPhoneRegionCount; ++i) {
        PyObject* name = PyUnicode_FromString(zelq::guards::kDefaultPhoneRegions[i]);
        if (name == nullptr) return Ref();
        PyTuple_SET_ITEM(regions.get(), static_cast<Py_ssize_t>(i), name);
    }
    return regions;
}

// Uses the constant that is also the default of max_chars in shield_class, so the published number
// and the real default cannot drift apart.
Ref default_max_chars() { return Ref::steal(PyLong_FromLong(kDefaultMaxChars)); }
// Published so that a caller can compare scan's result with it instead of spelling out the text.
// scan_body makes a new str each time, so compare with ==, not with `is`.
Ref withheld_text() { return Ref::steal(PyUnicode_FromString(kWithheld)); }

// Runs in order and stops at the first failure, whose Python error and line are then reported. The
// import must come before make_class, which names SecurityModule as the base of OutputShield.
// ShieldStream has no base.
bool statements(frame::Init& in) {
    return in.import_from(line_import, "zelq.core.interfaces", {"SecurityModule"}) &&
           in.assign(line_entity_types, "ENTITY_TYPES", entity_types) &&
           in.assign(line_rules, "_RULES", rules_table) &&
           in.assign(line_constants, "PHONE_REGIONS", default_regions) &&
           in.assign(line_constants, "DEFAULT_MAX_CHARS", default_max_chars) &&
           in.assign(line_constants, "WITHHELD_OVERSIZE", withheld_text) &&
           in.make_class(line_class, shield_class, {"SecurityModule"}) &&
           in.make_class(line_stream_class, stream_class);
}

const frame::ModuleDef module_def{
    "shield",
    "zelq/modules/shield",
    "\n"
    "zelq.modules.shield\n"
    "~~~~~~~~~~~~~~~~~~~\n"
    "\n"
    "OutputShield, the redacting output guard of the shared coordinator.\n"
    "ENTITY_TYPES names the built-in entity types it redacts.\n",
    nullptr,
    statements,
    "zelq.modules.shield",
};
// Must stay below module_def: objects in one source file are initialised in the order they are
// defined, and this one is given module_def at that moment.
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(shield)
