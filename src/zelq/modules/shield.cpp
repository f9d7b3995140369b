// zelq.modules.shield: OutputShield, the output guard that replaces personal data and
// secrets in a model's response by typed placeholders such as "[REDACTED_EMAIL]".
//
// Traceback lines are lines of this file.
#include "frame.hpp"
#include "guards_binding.hpp"
#include "guards_shield.hpp"

#include <memory>

using frame::Call;
using frame::Ref;
using frame::Treat;
using zelq::guards::ShieldEngine;

namespace {

frame::Str s_rules{"_rules"};
frame::Str s_placeholders{"_placeholders"};
frame::Str s_max_chars{"max_chars"};
frame::Text t_type_field{"{type}"};

constexpr const char* kCapsuleName = "zelq.modules.shield.rules";
constexpr const char* kDefaultPlaceholder = "[REDACTED_{type}]";
// What a response longer than max_chars becomes: it is withheld, not passed unscreened.
constexpr const char* kWithheld = "[WITHHELD_OVERSIZE]";
// The default bound: a cold scan of this much text of any shape stays well inside the
// coordinator's default limit of 50 ms on a machine like ours (see bench/bench_shield.py).
constexpr long kDefaultMaxChars = 32768;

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
    if (error.kind == Kind::kBadRegion) {
        PyErr_Format(PyExc_ValueError, "unknown phone region '%s' in phone_regions", error.detail.c_str());
        return;
    }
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

// phone_regions=None (the default regions) or region codes such as "US", "GB".
bool phone_regions(PyObject* iterable, std::vector<std::string>& out) noexcept {
    if (iterable == Py_None) return true;
    if (!zelq::guards::utf8_list(iterable, "phone_regions", out)) return false;
    for (std::string& r : out)
        for (char& ch : r)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return true;
}

// max_chars: None (screen any size) or a non-negative int.
bool check_max_chars(PyObject* value) noexcept {
    if (value == Py_None) return true;
    if (!PyLong_CheckExact(value)) {
        PyErr_Format(PyExc_TypeError, "max_chars must be an int or None, not %.100s", Py_TYPE(value)->tp_name);
        return false;
    }
    long n = PyLong_AsLong(value);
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
    if (!result) PyErr_WriteUnraisable(nullptr);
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
    if (!PyObject_IsTrue(c.arg(4)) && !config.enabled.empty()) {
        config.enabled[zelq::guards::kUrlType] = false;
    } else if (!PyObject_IsTrue(c.arg(4))) {
        config.enabled.assign(zelq::guards::kEntityCount, true);
        config.enabled[zelq::guards::kUrlType] = false;
    }
    if (!phone_regions(c.arg(5), config.phone_regions)) return c.fail(__LINE__);
    if (!check_max_chars(c.arg(6))) return c.fail(__LINE__);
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
    if (PyObject_SetAttr(self, s_max_chars, c.arg(6)) < 0) return c.fail(__LINE__);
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
    // A response too long to screen in time is withheld rather than passed unscreened.
    Ref max_chars = frame::getattr(c.self(), s_max_chars);
    if (!max_chars) return c.fail(__LINE__);
    if (max_chars.get() != Py_None) {
        Py_ssize_t bound = PyLong_AsSsize_t(max_chars.get());
        if (bound == -1 && PyErr_Occurred()) return c.fail(__LINE__);
        if (PyUnicode_GET_LENGTH(content) > bound) {
            record_withheld(PyUnicode_GET_LENGTH(content), max_chars.get());
            return PyUnicode_FromString(kWithheld);
        }
    }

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
         "                without \"+\"; None for the default regions (PHONE_REGIONS).\n"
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
    Ref regions = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(zelq::guards::kDefaultPhoneRegionCount)));
    if (!regions) return false;
    for (std::size_t i = 0; i < zelq::guards::kDefaultPhoneRegionCount; ++i) {
        PyObject* name = PyUnicode_FromString(zelq::guards::kDefaultPhoneRegions[i]);
        if (name == nullptr) return false;
        PyTuple_SET_ITEM(regions.get(), static_cast<Py_ssize_t>(i), name);
    }
    if (PyDict_SetItemString(frame::globals(), "PHONE_REGIONS", regions.get()) < 0) return false;
    Ref withheld = Ref::steal(PyUnicode_FromString(kWithheld));
    if (!withheld || PyDict_SetItemString(frame::globals(), "WITHHELD_OVERSIZE", withheld.get()) < 0) return false;
    Ref bound = Ref::steal(PyLong_FromLong(kDefaultMaxChars));
    if (!bound || PyDict_SetItemString(frame::globals(), "DEFAULT_MAX_CHARS", bound.get()) < 0) return false;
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
    return in.make_class(__LINE__, shield_class, {"SecurityModule"});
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
