#include "lib/results.hpp"

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "lib/errors.hpp"
#include "lib/unlocked_call.hpp"
#include "values/value.hpp"
#include "support/internal_failure.hpp"
#include "support/shared_text.hpp"

namespace wavescan::lib {

namespace {

// Returns a new str holding the UTF-8 text.
PyRef new_str(std::string_view text) {
    return created(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Returns a new interned str for a key of a result dict.
PyRef key_str(const char* key) { return created(PyUnicode_InternFromString(key)); }

// Returns a new int with the value.
PyRef new_int(std::uint64_t value) { return created(PyLong_FromUnsignedLongLong(value)); }

// Returns a new reference to True or False.
PyRef new_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

// Returns a new reference to None.
PyRef new_none() { return PyRef::borrow(Py_None); }

// Returns a new list of the given length, its items not yet stored.
PyRef new_list(std::size_t size) { return created(PyList_New(static_cast<Py_ssize_t>(size))); }

// Returns a new empty dict.
PyRef new_dict() { return checked(PyDict_New()); }

// Inserts key and value into dict.
void set_item(const PyRef& dict, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(dict.get(), key, value) < 0) throw_python_error();
}

// Inserts a new key str and value into dict.
void set_item(const PyRef& dict, const char* key, const PyRef& value) {
    const PyRef key_object = key_str(key);
    set_item(dict, key_object.get(), value.get());
}

// Stores item at index of the new list.
void store(const PyRef& list, std::size_t index, PyRef item) {
    if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(index), item.release()) < 0) {  // steals item
        throw_python_error();
    }
}

// Returns a list of str holding texts in order, releasing each text once stored.
PyRef str_list(std::vector<std::string>& texts) {
    PyRef list = new_list(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyRef text = new_str(texts[i]);
        std::string().swap(texts[i]);
        store(list, i, std::move(text));
    }
    return list;
}

// Returns the str of an optional text, or None.
PyRef optional_str(const std::optional<std::string>& text) {
    return text ? new_str(*text) : new_none();
}

// Returns the int of an optional value, or None.
PyRef optional_int(const std::optional<std::uint64_t>& value) {
    return value ? new_int(*value) : new_none();
}

// Returns an index below 2^bits spread from key.
constexpr std::size_t spread(std::uint64_t key, unsigned bits) {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> (64 - bits));
}

}  // namespace

// Hands out one str per distinct shared signal name within one result.
class SignalNames {
public:
    // Returns the str of name, borrowed from this cache.
    PyObject* of(const support::SharedText& name) {
        const std::string* key = name.get();
        if (key == last_key_ && last_str_) return last_str_;
        if (!key) support::fail_internal("result row without a signal name");
        auto [it, inserted] = strs_.try_emplace(key);
        if (inserted) it->second = new_str(*key);
        last_key_ = key;
        last_str_ = it->second.get();
        return last_str_;
    }

private:
    const std::string* last_key_ = nullptr;
    PyObject* last_str_ = nullptr;  // borrowed from the map
    std::unordered_map<const std::string*, PyRef> strs_;
};

// Hands out the int of a time, reusing the previous one for an equal time.
class TimeInts {
public:
    // Returns the int of time, borrowed from this cache until the next call.
    PyObject* of(std::uint64_t time) {
        if (!last_ || time != last_time_) {
            last_ = new_int(time);
            last_time_ = time;
        }
        return last_.get();
    }

private:
    PyRef last_;
    std::uint64_t last_time_ = 0;
};

// Hands out the str of a value's display text, sharing the str of small
// integers and short texts within one result.
class ValueTexts {
public:
    // Returns the str of the display text of value.
    PyRef of(const values::ValueView& value) {
        switch (value.kind) {
            case values::ValueKind::Binary: return of_integer(value.number);
            case values::ValueKind::Real: return of_real(value.real);
            default: return of_text(value.text);
        }
    }

    // Returns the str of an integer's decimal text.
    PyRef of_integer(support::u128 number) {
        if (number < small_.size()) {
            PyRef& cached = small_[static_cast<std::size_t>(number)];
            if (!cached) {
                buffer_.clear();
                support::append_decimal(number, buffer_);
                cached = new_str(buffer_);
            }
            return cached.new_ref();
        }
        buffer_.clear();
        support::append_decimal(number, buffer_);
        return of_text(buffer_);
    }

    // Returns the str of a real's shortest text.
    PyRef of_real(double real) {
        buffer_.clear();
        values::append_real_text(real, buffer_);
        return of_text(buffer_);
    }

    // Returns the str of text, shared where the text is short.
    PyRef of_text(std::string_view text) {
        if (text.size() == 1 && static_cast<unsigned char>(text[0]) < ascii_.size()) {
            PyRef& cached = ascii_[static_cast<unsigned char>(text[0])];
            if (!cached) cached = new_str(text);
            return cached.new_ref();
        }
        if (text.size() < 2 || text.size() > max_shared_size) return new_str(text);
        // The size in the top byte keeps texts with trailing zero bytes apart.
        std::uint64_t key = static_cast<std::uint64_t>(text.size()) << 56;
        std::memcpy(&key, text.data(), text.size());
        // A direct-mapped table: a text that collides replaces the older one.
        Shared& cached = shared_[spread(key, shared_bits)];
        if (cached.key != key || !cached.str) cached = Shared{key, new_str(text)};
        return cached.str.new_ref();
    }

private:
    // Texts of this many bytes or fewer are shared.
    static constexpr std::size_t max_shared_size = 7;
    static constexpr unsigned shared_bits = 10;

    // One short text, packed with its size, and its str.
    struct Shared {
        std::uint64_t key = 0;
        PyRef str;
    };

    std::array<PyRef, 128> ascii_;
    std::array<PyRef, 256> small_;
    std::array<Shared, std::size_t{1} << shared_bits> shared_;
    std::string buffer_;
};

PyRef list_signals_result(std::vector<std::string> names) { return str_list(names); }

PyRef signal_info_result(std::vector<ops::SignalInfo> infos) {
    const PyRef name_key = key_str("name");
    const PyRef scope_key = key_str("scope");
    const PyRef reference_key = key_str("reference");
    const PyRef index_key = key_str("index");
    const PyRef type_key = key_str("type");
    const PyRef width_key = key_str("width");
    const PyRef aliases_key = key_str("aliases");
    PyRef list = new_list(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        ops::SignalInfo& info = infos[i];
        PyRef dict = new_dict();
        set_item(dict, name_key.get(), new_str(info.name).get());
        set_item(dict, scope_key.get(), new_str(info.scope).get());
        set_item(dict, reference_key.get(), new_str(info.reference).get());
        set_item(dict, index_key.get(), optional_str(info.index).get());
        set_item(dict, type_key.get(), new_str(info.type).get());
        set_item(dict, width_key.get(), new_int(info.width).get());
        set_item(dict, aliases_key.get(), str_list(info.aliases).get());
        store(list, i, std::move(dict));
    }
    return list;
}

PyRef metadata_result(ops::MetadataReport report) {
    PyRef dict = new_dict();
    set_item(dict, "signal_count", new_int(report.signal_count));
    set_item(dict, "start_time", new_int(report.start_time));
    set_item(dict, "end_time", new_int(report.end_time));
    set_item(dict, "timescale", optional_str(report.timescale));
    return dict;
}

namespace {

// Rows turned into dicts between two runs of the signal handlers.
constexpr std::uint64_t rows_between_signal_checks = 16384;

}  // namespace

ExtractBuilder::ExtractBuilder(const std::vector<std::string>& names, bool initial)
    : names_(names), signal_key_(key_str("signal")), time_key_(key_str("time")), value_key_(key_str("value")),
      times_(std::make_unique<TimeInts>()), texts_(std::make_unique<ValueTexts>()), template_(new_dict()),
      templates_by_position_(names.size()) {
    set_item(template_, signal_key_.get(), Py_None);
    set_item(template_, time_key_.get(), Py_None);
    set_item(template_, value_key_.get(), Py_None);
    if (initial) {
        initial_key_ = key_str("initial");
        set_item(template_, initial_key_.get(), Py_False);
    }
}

ExtractBuilder::~ExtractBuilder() = default;

void ExtractBuilder::accept(const ops::RowBatch& rows) {
    if (!call_) {
        convert(rows);
        return;
    }
    // After a signal handler raised, the call ends without a result.
    if (call_->raised()) return;
    call_->locked([&] {
        if (!call_->run_signal_handlers()) convert(rows);
    });
}

PyObject* ExtractBuilder::template_at(std::uint64_t position) {
    PyObject*& found = templates_by_position_[static_cast<std::size_t>(position)];
    if (!found) {
        const std::string& name = names_[static_cast<std::size_t>(position)];
        PyRef& dict = name_templates_[name];
        if (!dict) {
            dict = checked(PyDict_Copy(template_.get()));
            set_item(dict, signal_key_.get(), new_str(name).get());
        }
        found = dict.get();
    }
    return found;
}

void ExtractBuilder::convert(const ops::RowBatch& rows) {
    const GcPause pause;
    const bool initial = rows.initial() && initial_key_;
    rows.for_each([&](const scan::RequestedName& name, std::uint64_t time, const values::ValueView& value) {
        // One change may fan out to many requested names: the signal
        // handlers run between rows too, and after one raised the rest of
        // the batch is passed over.
        if (call_ && (call_->raised() || (++converted_ % rows_between_signal_checks == 0 && call_->run_signal_handlers()))) {
            return;
        }
        // The name's own template already holds the signal: one insertion less per row.
        PyRef dict = checked(PyDict_Copy(template_at(name.position)));
        set_item(dict, time_key_.get(), times_->of(time));
        const PyRef text = texts_->of(value);
        set_item(dict, value_key_.get(), text.get());
        if (initial) set_item(dict, initial_key_.get(), Py_True);
        dicts_.push_back(std::move(dict));
    });
}

PyRef ExtractBuilder::finish() {
    PyRef list = new_list(dicts_.size());
    for (std::size_t i = 0; i < dicts_.size(); ++i) store(list, i, std::move(dicts_[i]));
    dicts_.clear();
    return list;
}

PyRef toggles_result(std::vector<std::pair<std::string, std::uint64_t>> counts) {
    PyRef dict = new_dict();
    for (auto& [name, count] : counts) {
        const PyRef key = new_str(name);
        const PyRef value = new_int(count);
        set_item(dict, key.get(), value.get());
    }
    return dict;
}

PyRef find_result(ops::FindReport report) {
    PyRef dict = new_dict();
    set_item(dict, "found", new_bool(report.found));
    set_item(dict, "signal", new_str(report.signal));
    set_item(dict, "time", optional_int(report.time));
    set_item(dict, "value", optional_str(report.value));
    return dict;
}

PyRef compare_result(ops::CompareReport report, PyRef file1, PyRef file2) {
    PyRef dict = new_dict();
    set_item(dict, "passed", new_bool(report.passed));
    set_item(dict, "file1", file1);
    set_item(dict, "file2", file2);
    set_item(dict, "common_signals", str_list(report.common_signals));
    set_item(dict, "signals_only_in_file1", str_list(report.signals_only_in_file1));
    set_item(dict, "signals_only_in_file2", str_list(report.signals_only_in_file2));
    set_item(dict, "total_mismatches", new_int(report.total_mismatches));
    set_item(dict, "signals_with_mismatches", new_int(report.signals_with_mismatches));

    const PyRef signal_key = key_str("signal");
    const PyRef time_key = key_str("time");
    const PyRef value1_key = key_str("value1");
    const PyRef value2_key = key_str("value2");
    const PyRef is_unknown_key = key_str("is_unknown");
    // The value cache holds some 20 KiB of tables: on the heap, not on a thread's stack.
    SignalNames names;
    TimeInts times;
    const auto texts = std::make_unique<ValueTexts>();
    const std::vector<ops::Mismatch>& mismatches = report.mismatches;
    PyRef list = new_list(mismatches.size());
    for (std::size_t i = 0; i < mismatches.size(); ++i) {
        const ops::Mismatch& mismatch = mismatches[i];
        PyRef record = new_dict();
        set_item(record, signal_key.get(), names.of(mismatch.signal));
        set_item(record, time_key.get(), times.of(mismatch.time));
        const PyRef value1 = texts->of_text(mismatch.value1);
        set_item(record, value1_key.get(), value1.get());
        const PyRef value2 = texts->of_text(mismatch.value2);
        set_item(record, value2_key.get(), value2.get());
        set_item(record, is_unknown_key.get(), mismatch.is_unknown ? Py_True : Py_False);
        store(list, i, std::move(record));
    }
    set_item(dict, "mismatches", list);
    return dict;
}

void add_dump_ends(const PyRef& dict, ops::CompareReport::End end1, ops::CompareReport::End end2,
                   const std::optional<std::string>& timescale1, const std::optional<std::string>& timescale2) {
    const auto end_of = [](ops::CompareReport::End end) {
        return end.read_to_end ? std::optional<std::uint64_t>(end.last_time) : std::nullopt;
    };
    set_item(dict, "end_time1", optional_int(end_of(end1)));
    set_item(dict, "end_time2", optional_int(end_of(end2)));
    set_item(dict, "timescale1", optional_str(timescale1));
    set_item(dict, "timescale2", optional_str(timescale2));
}

PyRef optional_str_result(const std::optional<std::string>& text) { return optional_str(text); }

}  // namespace wavescan::lib
