#include "lib/tables.hpp"

#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "lib/binding.hpp"
#include "lib/declarations.hpp"
#include "lib/errors.hpp"
#include "lib/unlocked_call.hpp"
#include "ops/tables/tables.hpp"
#include "support/thread_exceptions.hpp"

namespace wavescan::lib {

namespace {

// Asks the interpreter's signal handlers, on the thread that made the
// stream, whether its reading must stop. The handler's exception is taken
// and its signal tripped again, so that the interpreter raises it as soon as
// Python code runs.
class StreamPoll final : public support::StopPoll {
public:
    // Returns whether a signal handler raised while the stream was read.
    bool raised() const noexcept { return raised_; }
    // Returns the name of the exception a handler raised.
    const std::string& exception_name() const noexcept { return exception_name_; }
    // Returns whether Python's own SIGINT handler raised KeyboardInterrupt,
    // which it raises again when the tripped signal is handled.
    bool raises_again() const noexcept { return raises_again_; }

protected:
    bool ask_caller() override {
        if (raised_) return true;
        const PyGILState_STATE gil = PyGILState_Ensure();
        if (PyErr_CheckSignals() < 0) {
            raised_ = true;
            PyRef exception = take_pending_exception();
            exception_name_ = exception_type_name(exception.get());
            if (exception_name_ == "KeyboardInterrupt") {
                raises_again_ = sigint_handler_is_pythons();
                PyErr_SetInterruptEx(SIGINT);
            }
        }
        PyGILState_Release(gil);
        return raised_;
    }

private:
    static std::string exception_type_name(PyObject* exception) {
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception));
        const PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__name__"));
        std::string text = "exception";
        if (name) {
            if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), nullptr)) text = utf8;
        }
        PyErr_Clear();
        return text;
    }

    // Returns whether SIGINT's handler is signal.default_int_handler.
    static bool sigint_handler_is_pythons() {
        const PyRef module = PyRef::steal(PyImport_ImportModule("signal"));
        bool is_default = false;
        if (module) {
            const PyRef handler = PyRef::steal(PyObject_CallMethod(module.get(), "getsignal", "i", SIGINT));
            const PyRef default_handler = PyRef::steal(PyObject_GetAttrString(module.get(), "default_int_handler"));
            is_default = handler && default_handler && handler.get() == default_handler.get();
        }
        PyErr_Clear();
        return is_default;
    }

    bool raised_ = false;
    bool raises_again_ = false;
    std::string exception_name_;
};

// The state behind one exported stream: a stream of the table's request,
// the poll it asks, and the last error. Touches no Python object but
// through the poll, so that any thread may read or release it.
struct StreamState {
    std::shared_ptr<const ops::tables::TableRequest> request;
    StreamPoll poll;
    std::unique_ptr<ops::tables::TableStream> table;
    std::string last_error;
};

StreamState* state_of(ArrowArrayStream* stream) { return static_cast<StreamState*>(stream->private_data); }

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    support::prepare_thread_for_exceptions();
    StreamState* state = state_of(stream);
    try {
        state->table->schema(out);
        return 0;
    } catch (const std::bad_alloc&) {
        state->last_error = "out of memory";
        return ENOMEM;
    } catch (...) {
        state->last_error = "internal failure while writing the schema";
        return EIO;
    }
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    support::prepare_thread_for_exceptions();
    StreamState* state = state_of(stream);
    try {
        auto done = state->table->next(out);
        if (done) return 0;
        if (state->poll.raised() && state->poll.raises_again()) {
            // Ctrl-C under Python's own handler: the stream ends here, and
            // KeyboardInterrupt is raised as soon as Python code runs, which
            // is as the call that reads the stream (pyarrow.table) returns,
            // so the short table never reaches Python. An error instead
            // would be raised first, and the interrupt would come while
            // Python handles or prints it.
            *out = ArrowArray{};
            return 0;
        }
        if (state->poll.raised()) {
            state->last_error = "interrupted by " + state->poll.exception_name();
            return EINTR;
        }
        state->last_error = done.error().message();
        return EIO;
    } catch (const std::bad_alloc&) {
        state->last_error = "out of memory";
        return ENOMEM;
    } catch (const support::InternalFailure& failure) {
        state->last_error = failure.message();
        return EIO;
    } catch (...) {
        state->last_error = "internal failure while reading the table";
        return EIO;
    }
}

const char* stream_get_last_error(ArrowArrayStream* stream) {
    StreamState* state = state_of(stream);
    return state->last_error.empty() ? nullptr : state->last_error.c_str();
}

void stream_release(ArrowArrayStream* stream) {
    if (!stream || !stream->release) return;
    support::prepare_thread_for_exceptions();
    // Stops and joins the scan's workers and closes its file.
    delete state_of(stream);
    stream->release = nullptr;
}

// The capsule's name, as the Arrow PyCapsule interface asks for it.
constexpr const char stream_capsule_name[] = "arrow_array_stream";

void capsule_release(PyObject* capsule) {
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, stream_capsule_name));
    if (!stream) {
        PyErr_Clear();
        return;
    }
    if (stream->release) stream->release(stream);
    delete stream;
}

// A table: the request its streams read.
struct TableObject {
    PyObject_HEAD
    std::shared_ptr<const ops::tables::TableRequest>* request;
};

PyObject* table_type = nullptr;

void table_dealloc(PyObject* self) {
    auto* table = reinterpret_cast<TableObject*>(self);
    delete table->request;
    table->request = nullptr;
    PyTypeObject* type = Py_TYPE(self);
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    Py_DECREF(type);
}

// Implements __arrow_c_stream__: a new stream that
// scans the body afresh. A requested schema is not followed.
PyObject* table_arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments<declared::arrow_c_stream> bound(args, kwargs);
        auto* table = reinterpret_cast<TableObject*>(self);
        auto state = std::make_unique<StreamState>();
        state->request = *table->request;
        scan::CallContext context;
        context.scan = scan::ScanSettings::from_environment();
        context.poll = &state->poll;
        state->table = state->request->stream(context);
        auto stream = std::make_unique<ArrowArrayStream>();
        stream->get_schema = &stream_get_schema;
        stream->get_next = &stream_get_next;
        stream->get_last_error = &stream_get_last_error;
        stream->release = &stream_release;
        stream->private_data = state.release();
        PyObject* capsule = PyCapsule_New(stream.get(), stream_capsule_name, &capsule_release);
        if (!capsule) {
            stream->release(stream.get());
            throw_python_error();
        }
        stream.release();
        return PyRef::steal(capsule);
    });
}

PyMethodDef table_methods[] = {
    method_record<declared::arrow_c_stream>(&table_arrow_c_stream),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot table_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&table_dealloc)},
    {Py_tp_methods, table_methods},
    {Py_tp_doc,
     const_cast<char*>("A table of a VCD file, read through the Arrow PyCapsule interface\n"
                       "(pyarrow.table(t), polars.DataFrame(t), duckdb).")},
    {0, nullptr},
};

PyType_Spec table_spec = {
    "wavescan.Table",
    static_cast<int>(sizeof(TableObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    table_slots,
};

// The stop poll of a batch iterator: it forwards each question to the
// poll of the call that reads the current batch.
class ForwardedPoll final : public support::StopPoll {
public:
    ForwardedPoll() : StopPoll(Clock::duration::zero()) {}
    support::StopPoll* to = nullptr;

protected:
    bool ask_caller() override { return to != nullptr && to->stop_requested(); }
};

// The state behind a batch iterator: extract_table's stream read batch by
// batch, the path its errors name, and the names of the batches.
struct BatchesState {
    std::unique_ptr<const ops::tables::TableRequest> request;
    ForwardedPoll poll;
    std::unique_ptr<ops::tables::TableStream> table;
    PyRef path;
    PyRef names;  // the dictionary of signal names: one list for every batch
    bool ended = false;
};

struct BatchesObject {
    PyObject_HEAD
    BatchesState* state;
};

PyObject* batches_type = nullptr;

void batches_dealloc(PyObject* self) {
    auto* batches = reinterpret_cast<BatchesObject*>(self);
    // Stops and joins the scan's workers and closes its file.
    delete batches->state;
    batches->state = nullptr;
    PyTypeObject* type = Py_TYPE(self);
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    Py_DECREF(type);
}

PyObject* batches_iter(PyObject* self) {
    Py_INCREF(self);
    return self;
}

// Returns the texts of a utf8 array as a list of str.
PyRef texts_of(const ArrowArray& array) {
    const auto* ends = static_cast<const std::int32_t*>(array.buffers[1]) + array.offset;
    const auto* data = static_cast<const char*>(array.buffers[2]);
    PyRef list = created(PyList_New(static_cast<Py_ssize_t>(array.length)));
    for (std::int64_t i = 0; i < array.length; ++i) {
        PyObject* text = PyUnicode_DecodeUTF8(data + ends[i], ends[i + 1] - ends[i], "replace");
        if (!text) fail_api_call();
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text) < 0) fail_api_call();
    }
    return list;
}

// Returns the numbers of a fixed-width array as a list of int.
template <class T>
PyRef numbers_of(const ArrowArray& array) {
    const auto* numbers = static_cast<const T*>(array.buffers[1]) + array.offset;
    PyRef list = created(PyList_New(static_cast<Py_ssize_t>(array.length)));
    for (std::int64_t i = 0; i < array.length; ++i) {
        PyObject* number = std::is_signed_v<T> ? PyLong_FromLongLong(static_cast<long long>(numbers[i]))
                                               : PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(numbers[i]));
        if (!number) fail_api_call();
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), number) < 0) fail_api_call();
    }
    return list;
}

// Releases an exported array when it goes out of scope.
struct ReleasedArray {
    ArrowArray array{};
    ReleasedArray() = default;
    ReleasedArray(const ReleasedArray&) = delete;
    ReleasedArray& operator=(const ReleasedArray&) = delete;
    ~ReleasedArray() {
        if (array.release) array.release(&array);
    }
};

// Implements next() of a batch iterator: the next batch of the scan as
// (names, indices, times, values), read with the interpreter lock
// released; the end of the stream ends the iteration. A failure raises
// as extract raises it, naming the file.
PyObject* batches_next(PyObject* self) {
    return guarded([&] {
        BatchesState& state = *reinterpret_cast<BatchesObject*>(self)->state;
        if (state.ended) return PyRef();
        ReleasedArray batch;
        std::optional<support::Status<support::AppError>> done;
        bool raised = false;
        {
            UnlockedCall call;
            state.poll.to = &call;
            done.emplace(state.table->next(&batch.array));
            state.poll.to = nullptr;
            raised = call.raised();
        }
        if (raised) {
            state.ended = true;
            throw_python_error();
        }
        if (!*done) {
            state.ended = true;
            raise_app_error(done->error(), state.path.get());
        }
        if (!batch.array.release) {
            state.ended = true;
            return PyRef();
        }
        // The columns of extract_table: signal (indices into the names), time, value.
        const ArrowArray& signal = *batch.array.children[0];
        if (!state.names) state.names = texts_of(*signal.dictionary);
        PyRef indices = numbers_of<std::int32_t>(signal);
        PyRef times = numbers_of<std::uint64_t>(*batch.array.children[1]);
        PyRef values = texts_of(*batch.array.children[2]);
        return created(PyTuple_Pack(4, state.names.get(), indices.get(), times.get(), values.get()));
    });
}

PyType_Slot batches_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&batches_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(&batches_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(&batches_next)},
    {Py_tp_doc, const_cast<char*>("The batches of extract's rows, for the command line.")},
    {0, nullptr},
};

PyType_Spec batches_spec = {
    "wavescan._ExtractBatches",
    static_cast<int>(sizeof(BatchesObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    batches_slots,
};

// Returns a new table reading request.
PyRef new_table(std::unique_ptr<ops::tables::TableRequest> request) {
    auto* type = reinterpret_cast<PyTypeObject*>(table_type);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyRef table = checked(alloc(type, 0));
    reinterpret_cast<TableObject*>(table.get())->request =
        new std::shared_ptr<const ops::tables::TableRequest>(std::move(request));
    return table;
}

// Returns the table's request, or raises its error as extract does.
std::unique_ptr<ops::tables::TableRequest> take_request(ops::OpResult<std::unique_ptr<ops::tables::TableRequest>>& outcome,
                                                        PyObject* path) {
    if (!outcome) raise_app_error(outcome.error(), path);
    return outcome.take();
}

ops::tables::Edge edge_of(const std::optional<std::string>& text) {
    if (!text || *text == "rising") return ops::tables::Edge::Rising;
    if (*text == "falling") return ops::tables::Edge::Falling;
    if (*text == "both") return ops::tables::Edge::Both;
    raise_value_error("edge must be \"rising\", \"falling\" or \"both\"");
}

}  // namespace

void add_table_type(const PyRef& module) {
    if (!table_type) table_type = checked(PyType_FromSpec(&table_spec)).release();
    if (!batches_type) batches_type = checked(PyType_FromSpec(&batches_spec)).release();
    if (PyModule_AddObjectRef(module.get(), "Table", table_type) < 0) throw_python_error();
}

PyObject* py_extract_table(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments<declared::extract_table> bound(args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path("path");
            const std::vector<std::string> signals = bound.text_list("signals");
            const ops::TimeBounds window{bound.optional_unsigned("start"), bound.optional_unsigned("end")};
            const bool initial = bound.flag("initial");
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::tables::change_table(path.native, signals, window, initial, run);
            });
        }();
        return new_table(take_request(outcome, bound.get("path")));
    });
}

PyObject* py_extract_batches(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments<declared::extract_batches> bound(args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path("path");
            const std::vector<std::string> signals = bound.text_list("signals");
            const ops::TimeBounds window{bound.optional_unsigned("start"), bound.optional_unsigned("end")};
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::tables::change_table(path.native, signals, window, false, run);
            });
        }();
        auto state = std::make_unique<BatchesState>();
        state->request = take_request(outcome, bound.get("path"));
        state->path = PyRef::borrow(bound.get("path"));
        scan::CallContext context;
        context.scan = scan::ScanSettings::from_environment();
        context.poll = &state->poll;
        state->table = state->request->stream(context);
        auto* type = reinterpret_cast<PyTypeObject*>(batches_type);
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        PyRef batches = checked(alloc(type, 0));
        reinterpret_cast<BatchesObject*>(batches.get())->state = state.release();
        return batches;
    });
}

PyObject* py_sample(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments<declared::sample> bound(args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path("path");
            const std::vector<std::string> signals = bound.text_list("signals");
            const std::string clock = bound.text("clock");
            const ops::tables::Edge edge = edge_of(bound.optional_text("edge"));
            const ops::TimeBounds window{bound.optional_unsigned("start"), bound.optional_unsigned("end")};
            const bool at_step_end = bound.flag("at_step_end");
            std::unordered_set<std::string> seen;
            for (const std::string& name : signals) {
                if (!seen.insert(name).second) raise_value_error("signals name " + name + " more than once");
            }
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::tables::sample_table(path.native, signals, clock, edge, at_step_end, window, run);
            });
        }();
        return new_table(take_request(outcome, bound.get("path")));
    });
}

}  // namespace wavescan::lib
