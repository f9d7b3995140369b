// zelq.modules.heuristic: HeuristicGuard, the input guard that refuses prompts holding
// the common prompt-injection and jailbreak phrasings (also when disguised) and removes
// hidden characters from prompts that are otherwise clean.
//
// Traceback lines are the named line_* constants below; the guard is picklable: it is
// re-created from the settings it was built with.
#include "frame.hpp"
#include "guards_binding.hpp"
#include "guards_heuristic.hpp"

#include <memory>

using frame::Call;
using frame::Ref;
using frame::Treat;
using zelq::guards::HeuristicEngine;

namespace {

// Attribute names under which __init__ stores its results. scan reads the first and third, and
// __reduce__ passes the first two to reduce_guard, which leaves them out of the pickled state.
frame::Str s_rules{"_rules"};
frame::Str s_settings{"_settings"};
frame::Str s_refusal_message{"refusal_message"};
// One literal serves both the DEFAULT_REFUSAL module attribute and the default of the
// refusal_message parameter, so the two cannot drift apart.
constexpr const char* kDefaultRefusal =
    "Request refused: the input looks like an attempt to override the assistant's instructions.";
frame::Text t_default_refusal{kDefaultRefusal};

// A capsule keeps this pointer and does not copy the text, so it must have static lifetime.
// Wrapping and reading the engine must use the same name, or PyCapsule_IsValid rejects the
// capsule.
constexpr const char* kCapsuleName = "zelq.modules.heuristic.rules";

// Traceback lines: the guard has no listing of its own, so its statements are numbered
// in the order the module and its methods run them; each failing one reports its own.
constexpr int line_import = 1;            // from zelq.core.interfaces import SecurityModule
constexpr int line_families = 2;          // FAMILIES = (...)
constexpr int line_default_refusal = 3;   // DEFAULT_REFUSAL = "..."
constexpr int line_rules = 4;             // _RULES = ((family, pattern), ...)
constexpr int line_class = 6;             // class HeuristicGuard(SecurityModule):
// Given in the method table as the line of the method itself, as are line_scan and line_reduce;
// the constants below each of them are passed to c.fail by the body.
constexpr int line_init = 8;              //     def __init__(self, ...):
constexpr int line_init_patterns = 9;     //         extra_patterns as texts
constexpr int line_init_phrases = 10;     //         deny_phrases as texts
constexpr int line_init_families = 11;    //         disabled_families as family bits
constexpr int line_init_refusal = 12;     //         the refusal must not be empty
constexpr int line_init_compile = 13;     //         the engine compiles the rules
// Shared by several steps: building the settings tuple, wrapping the engine in its capsule and
// setting the first two attributes.
constexpr int line_init_store = 14;       //         self._rules, self._settings = ...
constexpr int line_init_message = 15;     //         self.refusal_message = refusal_message
constexpr int line_scan = 17;             //     def scan(self, content, metadata=None):
constexpr int line_scan_rules = 18;       //         the compiled rules of self
constexpr int line_scan_refusal = 20;     //         return self.refusal_message
constexpr int line_scan_sanitise = 21;    //         return content without hidden characters
constexpr int line_reduce = 23;           //     def __reduce__(self):
constexpr int line_reduce_settings = 24;  //         return type(self), self._settings, state

// The engine of `self`; `holder` keeps it alive while it is used without the lock.
const HeuristicEngine* engine_of(PyObject* self, Ref& holder) noexcept {
    // A guard whose __init__ never ran, for example one made with __new__ alone, has no such
    // attribute and gets this TypeError instead of a null engine without an exception.
    return zelq::guards::engine_of<HeuristicEngine>(
        self, s_rules, kCapsuleName,
        "HeuristicGuard has no compiled rules (was HeuristicGuard.__init__ called?)", holder);
}

// The families named in `iterable` as bits; ValueError for a name that is not one.
bool family_bits(PyObject* iterable, unsigned& bits) {
    // None and an empty iterable both give no names, so bits ends as 0 and no family is disabled.
    std::vector<std::string> names;
    if (!zelq::guards::utf8_list(iterable, "disabled_families", names)) return false;
    bits = 0;
    for (const std::string& name : names) {
        // Linear search over the names below kCustom. Reaching kCustom means no match, and that
        // bound also keeps f a valid index into kFamilyNames. The comparison is exact, so case and
        // spaces count.
        unsigned f = 0;
        while (f < zelq::guards::kCustom && name != zelq::guards::kFamilyNames[f]) ++f;
        if (f == zelq::guards::kCustom) {
            // The name is turned back into a Python text so that %R can quote it, showing stray
            // spaces or control characters in the message.
            Ref text = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
            if (!text) return false;
            PyErr_Format(PyExc_ValueError,
                         "unknown rule family %R; the families are instruction_override, "
                         "prompt_extraction, persona_hijack, fake_turn, encoded_payload and "
                         "hidden_characters",
                         text.get());
            return false;
        }
        // The position of the name is its bit: a match at index 2 adds 1u << 2, which is 4. A
        // repeated name sets the same bit again and changes nothing.
        bits |= 1u << f;
    }
    return true;
}

// The names of the families set in `bits`, as a tuple in family order; new reference.
Ref family_names(unsigned bits) {
    // A list is used first because the number of set bits is not known beforehand. With bits equal
    // to 5 (binary 101) the result holds the names at indexes 0 and 2.
    Ref names = Ref::steal(PyList_New(0));
    if (!names) return Ref();
    for (unsigned f = 0; f < zelq::guards::kCustom; ++f) {
        if (!(bits & (1u << f))) continue;
        Ref name = Ref::steal(PyUnicode_InternFromString(zelq::guards::kFamilyNames[f]));
        // PyList_Append takes its own reference, so name still releases the one it holds at the
        // end of each pass.
        if (!name || PyList_Append(names.get(), name.get()) < 0) return Ref();
    }
    return Ref::steal(PyList_AsTuple(names.get()));
}

// Turns the engine's failure into a Python exception and returns with it set. It calls the
// interpreter, so the caller must hold the lock again by then.
void build_error(const zelq::guards::BuildError& error, const zelq::guards::HeuristicConfig& config) noexcept {
    using Kind = zelq::guards::BuildError::Kind;
    // error.index counts within one of two lists: deny_phrases for an empty phrase, extra_patterns
    // for the other kinds.
    const std::vector<std::string>& source = error.kind == Kind::kEmptyPhrase ? config.deny_phrases : config.extra_patterns;
    Ref entry = error.index < source.size()
                    ? Ref::steal(PyUnicode_FromStringAndSize(source[error.index].data(),
                                                             static_cast<Py_ssize_t>(source[error.index].size())))
                    : Ref::new_ref(Py_None);
    // The failed conversion has already set an exception, and the caller reports that one.
    if (!entry) return;
    switch (error.kind) {
        case Kind::kBadPattern:
            // SIZE_MAX marks a rule that did not come from the settings. It is a RuntimeError
            // because no argument of the caller could be at fault, while a bad entry of
            // extra_patterns is a ValueError.
            if (error.index == SIZE_MAX)
                PyErr_Format(PyExc_RuntimeError, "built-in rule does not compile: %s", error.detail.c_str());
            else
                PyErr_Format(PyExc_ValueError, "invalid pattern %R in extra_patterns: %s", entry.get(),
                             error.detail.c_str());
            break;
        case Kind::kEmptyMatch:
            PyErr_Format(PyExc_ValueError,
                         "pattern %R in extra_patterns matches an empty text, so it would refuse "
                         "every prompt",
                         entry.get());
            break;
        case Kind::kEmptyPhrase:
            PyErr_Format(PyExc_ValueError, "deny-list phrase %R has no letters or digits", entry.get());
            break;
        // The remaining kinds are not tied to one entry, so only the engine's detail is shown.
        default:
            PyErr_Format(PyExc_ValueError, "the rules are too large to compile: %s", error.detail.c_str());
            break;
    }
}

// A copy of the text without the code points at `drop` (sorted); new reference.
Ref without(const zelq::guards::CodeUnits& units, const std::vector<std::size_t>& drop) {
    // Positions in drop count code points, while the copying below works in bytes, hence the
    // factor width (1, 2 or 4).
    std::size_t width = static_cast<std::size_t>(units.width);
    std::string kept;
    kept.reserve((units.length - drop.size()) * width);
    const char* data = static_cast<const char*>(units.data);
    std::size_t from = 0;
    // Copies the run between two dropped positions, then skips the dropped one. For 4 code points
    // of width 2 and drop {2}, it copies 4 bytes and sets from to 3; the tail adds 2 bytes, giving
    // 3 code points. The positions must be ascending, distinct and below the length, or at - from
    // would wrap around.
    for (std::size_t at : drop) {
        kept.append(data + from * width, (at - from) * width);
        from = at + 1;
    }
    kept.append(data + from * width, (units.length - from) * width);
    // The constructor picks the narrowest storage for what is left: if the dropped characters were
    // the only ones needing width 2, the new text has width 1.
    return Ref::steal(PyUnicode_FromKindAndData(units.width, kept.data(),
                                                static_cast<Py_ssize_t>(kept.size() / width)));
}

// ---------------------------------------------------------------- methods

PyObject* init_body(Call& c) {
    // Works in three stages: read and check the arguments into plain C++ data, compile without the
    // lock, then build every Python object before the first attribute is set. A failure before
    // that point leaves the instance as it was, which also matters when __init__ is called a
    // second time.
    PyObject* self = c.self();
    zelq::guards::HeuristicConfig config;
    if (!zelq::guards::utf8_list(c.arg(1), "extra_patterns", config.extra_patterns))
        return c.fail(line_init_patterns);
    if (!zelq::guards::utf8_list(c.arg(2), "deny_phrases", config.deny_phrases))
        return c.fail(line_init_phrases);
    if (!family_bits(c.arg(3), config.disabled)) return c.fail(line_init_families);
    // The method table declares this argument as exact_str, which PyUnicode_GET_LENGTH depends on,
    // since it does no type check of its own.
    if (PyUnicode_GET_LENGTH(c.arg(4)) == 0) {
        PyErr_SetString(PyExc_ValueError, "refusal_message must not be empty");
        return c.fail(line_init_refusal);
    }
    std::unique_ptr<HeuristicEngine> engine;
    zelq::guards::BuildError error;
    {
        // create is given only config and error, which hold C++ data and no Python objects, so
        // other threads may run meanwhile. The inner scope ends before build_error, which needs
        // the lock; it is also retaken if create throws.
        zelq::guards::Unlocked unlocked(true);
        engine = HeuristicEngine::create(config, &error);
    }
    if (!engine) {
        build_error(error, config);
        return c.fail(line_init_compile);
    }
    // The settings as read (iterables become tuples of texts), for re-creating the guard.
    Ref patterns = zelq::guards::text_tuple(c.arg(1), config.extra_patterns);
    // Built from the texts already read and not from the argument, because a generator is used up
    // after one pass.
    Ref phrases = zelq::guards::text_tuple(c.arg(2), config.deny_phrases);
    // None stays None, while an empty iterable becomes an empty tuple. Other names come back in
    // family order without repeats, whatever order they were given in.
    Ref families = c.arg(3) == Py_None ? Ref::new_ref(Py_None) : family_names(config.disabled);
    if (!patterns || !phrases || !families) return c.fail(line_init_store);
    // The order must match the parameters of __init__ after self, because unpickling calls the
    // type with this tuple as its positional arguments.
    Ref settings = Ref::steal(PyTuple_Pack(4, patterns.get(), phrases.get(), families.get(), c.arg(4)));
    if (!settings) return c.fail(line_init_store);
    // From here the capsule owns the engine, so a failure below frees it together with the
    // capsule. If wrapping fails, the unique_ptr still owns it.
    Ref capsule = zelq::guards::wrap_engine(engine, kCapsuleName);
    if (!capsule) return c.fail(line_init_store);
    if (PyObject_SetAttr(self, s_rules, capsule.get()) < 0) return c.fail(line_init_store);
    if (PyObject_SetAttr(self, s_settings, settings.get()) < 0) return c.fail(line_init_store);
    // Kept as an attribute of its own besides the copy in the settings. The pickled state includes
    // it, so a message changed after construction survives the round trip.
    if (PyObject_SetAttr(self, s_refusal_message, c.arg(4)) < 0) return c.fail(line_init_message);
    Py_RETURN_NONE;
}

PyObject* scan_body(Call& c) {
    PyObject* content = c.arg(1);
    // Must outlive the scan: once the lock is released, another thread may replace the capsule
    // attribute by calling __init__ again, and this reference then keeps the old engine alive.
    Ref holder;
    const HeuristicEngine* engine = engine_of(c.self(), holder);
    if (engine == nullptr) return c.fail(line_scan_rules);
    // Checked after the engine lookup, so a guard that was never initialised fails for an empty
    // prompt too.
    if (PyUnicode_GET_LENGTH(content) == 0) return Ref::new_ref(content).release();

    // Borrows the characters of content, which the call's arguments keep alive until this method
    // returns.
    const zelq::guards::CodeUnits units = zelq::guards::code_units(content);
    zelq::guards::HeuristicFinding finding;
    std::vector<std::size_t> hidden;
    {
        // Short prompts keep the lock, since handing it over has its own cost. The size is
        // measured in bytes: 1000 code points of width 4 count as 4000.
        zelq::guards::Unlocked unlocked(zelq::guards::release_lock_for(units));
        finding = engine->scan(units);
        // The positions are collected only when the scan reported hidden characters. This stays
        // inside the unlocked scope because it fills a C++ vector and touches no Python object.
        if (finding.hidden) zelq::guards::find_hidden(units, hidden);
    }
    // Refusal comes first: a prompt that is refused and also has hidden characters gets the
    // message, and the collected positions go unused.
    if (finding.refuses()) {
        // The refusal is read at every use, so a guard's message may be changed later.
        Ref refusal = frame::getattr(c.self(), s_refusal_message);
        if (!refusal) return c.fail(line_scan_refusal);
        // The attribute can be set to any object after construction, so its type is checked again
        // to keep the declared str result.
        if (!zelq::guards::require_text(refusal.get(), "refusal_message")) return c.fail(line_scan_refusal);
        return refusal.release();
    }
    if (!hidden.empty()) {
        Ref sanitised = without(units, hidden);
        if (!sanitised) return c.fail(line_scan_sanitise);
        return sanitised.release();
    }
    // Nothing was found, so the caller gets content itself, with a new reference because a
    // method's result is owned by its caller.
    return Ref::new_ref(content).release();
}

PyObject* reduce_body(Call& c) {
    // The settings go in as constructor arguments and the remaining attributes as state, so
    // unpickling compiles the rules afresh through __init__ and then restores the attributes.
    Ref reduced = zelq::guards::reduce_guard(c.self(), s_settings, s_rules, "HeuristicGuard");
    if (!reduced) return c.fail(line_reduce_settings);
    return reduced.release();
}

// ---------------------------------------------------------------- tables

const frame::Class heuristic_class{
    "HeuristicGuard",
    "Regular-expression input guard against prompt injection and jailbreaks.\n"
    "\n"
    "    Refuses a prompt that holds one of the common attack phrasings (instruction\n"
    "    override, system-prompt extraction, persona hijack, fake conversation turns and\n"
    "    chat-template tokens, base64 payloads that decode to such phrasings), in any\n"
    "    case, with any spacing or punctuation between the words, and through disguises:\n"
    "    compatibility forms (full-width and styled letters), look-alike letters of other\n"
    "    scripts and letters split by invisible characters. A prompt whose only finding\n"
    "    is hidden characters (zero-width characters, the tag block, bidirectional\n"
    "    overrides and isolates) comes back without them. A clean prompt comes back as\n"
    "    the same object. All matching is linear in the text (RE2).\n",
    {
        {"__init__", line_init,
         {{"self"},
          {"extra_patterns", Treat::none, "Optional[Iterable[str]]", frame::dflt::none},
          {"deny_phrases", Treat::none, "Optional[Iterable[str]]", frame::dflt::none},
          {"disabled_families", Treat::none, "Optional[Iterable[str]]", frame::dflt::none},
          {"refusal_message", Treat::exact_str, "str", frame::dflt::text(kDefaultRefusal)}},
         nullptr,
         "\n"
         "        Compile the guard's rules.\n"
         "\n"
         "        Args:\n"
         "            extra_patterns: RE2 patterns that refuse a prompt, matched without\n"
         "                regard to case on the folded text (compatibility forms and\n"
         "                look-alikes folded, invisible characters removed).\n"
         "            deny_phrases: phrases that refuse a prompt; their words must appear in\n"
         "                order with any spaces or punctuation between them.\n"
         "            disabled_families: names of rule families to leave out: instruction_override,\n"
         "                prompt_extraction, persona_hijack, fake_turn, encoded_payload,\n"
         "                hidden_characters.\n"
         "            refusal_message: the text scan returns for a refused prompt.\n"
         "\n"
         "        Raises:\n"
         "            ValueError: a pattern that does not compile or matches the empty text,\n"
         "                a phrase without words, an unknown family, an empty refusal.\n"
         "        ",
         init_body},
        {"scan", line_scan,
         {{"self"},
          {"content", Treat::exact_str, "str"},
          {"metadata", Treat::exact_dict_or_none, "Optional[Dict[str, Any]]", frame::dflt::none}},
         "str",
         "\n"
         "        Screen one prompt.\n"
         "\n"
         "        Returns:\n"
         "            str: refusal_message for a refused prompt, the prompt without its hidden\n"
         "            characters when those are the only finding, else content itself.\n"
         "        ",
         scan_body},
        {"__reduce__", line_reduce,
         {{"self"}},
         nullptr,
         "Re-create the guard from its settings (its compiled rules are not copied).",
         reduce_body},
    },
};

// FAMILIES: the names of the rule families, in their order.
Ref families_tuple() {
    // kCustom is the number of named families as well as the first index after them, so it serves
    // as the tuple's size.
    Ref families = Ref::steal(PyTuple_New(zelq::guards::kCustom));
    if (!families) return Ref();
    for (unsigned f = 0; f < zelq::guards::kCustom; ++f) {
        PyObject* name = PyUnicode_InternFromString(zelq::guards::kFamilyNames[f]);
        // Returning early drops a partly filled tuple; its unset slots are null, which tuple
        // deallocation allows.
        if (name == nullptr) return Ref();
        PyTuple_SET_ITEM(families.get(), f, name);
    }
    return families;
}

// _RULES: (family, pattern) of the built-in rules, for comparisons against other engines.
Ref rules_table() {
    auto rules = zelq::guards::builtin_rules();
    Ref table = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(rules.size())));
    if (!table) return Ref();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // Each rule is a pair of family index and pattern. The pattern is passed with its length,
        // so it need not end in a NUL.
        PyObject* row = Py_BuildValue("(ss#)", zelq::guards::kFamilyNames[rules[i].first], rules[i].second.data(),
                                      static_cast<Py_ssize_t>(rules[i].second.size()));
        if (row == nullptr) return Ref();
        PyTuple_SET_ITEM(table.get(), static_cast<Py_ssize_t>(i), row);
    }
    return table;
}

// Runs the module's top-level statements in order. The && chain stops at the first that fails, and
// the import has to precede the class that names SecurityModule as its base.
bool statements(frame::Init& in) {
    return in.import_from(line_import, "zelq.core.interfaces", {"SecurityModule"}) &&
           in.assign(line_families, "FAMILIES", families_tuple) &&
           in.assign(line_default_refusal, "DEFAULT_REFUSAL", Ref::new_ref(t_default_refusal)) &&
           in.assign(line_rules, "_RULES", rules_table) &&
           in.make_class(line_class, heuristic_class, {"SecurityModule"});
}

const frame::ModuleDef module_def{
    "heuristic",
    "zelq/modules/heuristic",
    "\n"
    "zelq.modules.heuristic\n"
    "~~~~~~~~~~~~~~~~~~~~~~\n"
    "\n"
    "HeuristicGuard, the pattern input guard of the shared coordinator.\n"
    "FAMILIES names its rule families; DEFAULT_REFUSAL is its default refusal.\n",
    nullptr,
    statements,
    "zelq.modules.heuristic",
};
// Constructed during static initialisation. Objects within one source file are initialised in the
// order they are defined, so this has to stay below module_def.
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(heuristic)
