/*
 * Turns columns built row by row, and lists of field specs, into Arrow C structs that own their
 * memory. A finish method moves the builder's vectors into a heap node, points the buffers at them
 * and passes the node to hand_over, which hangs it on private_data. The builder is then empty and
 * can take rows again. finish_batch gathers finished columns as children of one struct array, and
 * export_schema builds the matching schema tree the same way. Releasing the top struct frees its
 * children first, then its node.
 */
#include "ops/tables/columns.hpp"

#include <type_traits>
#include <utility>

namespace wavescan::ops::tables {

namespace {

// What a buffer points at when it holds no bytes: never null.
alignas(8) const std::uint8_t no_bytes[8] = {};

// Owns the buffers of one exported array, and the children it was given.
struct ArrayNode {
    std::vector<std::uint8_t> validity;  // or a boolean column's values
    std::vector<std::int32_t> offsets;
    std::vector<std::uint64_t> words;
    std::vector<std::int32_t> ints;
    std::vector<double> reals;
    std::string bytes;
    // out->buffers points here, so the list lives as long as the node. Texts use three entries,
    // fixed-size values and flags two, a struct one.
    const void* buffers[3] = {nullptr, nullptr, nullptr};
    std::vector<ArrowArray> children;
    // Arrow wants an array of pointers to children, so children must not grow once these are
    // taken.
    std::vector<ArrowArray*> child_pointers;
    ArrowArray dictionary{};
    bool has_dictionary = false;
};

template <class V>
const void* pointer_of(const V& v) {
    // data() of an empty vector may be null, hence the stand-by bytes.
    return v.empty() ? static_cast<const void*>(no_bytes) : static_cast<const void*>(v.data());
}

void release_array(ArrowArray* array) {
    // A null release marks an array already released, so a second call does nothing.
    if (!array || !array->release) return;
    auto* node = static_cast<ArrayNode*>(array->private_data);
    // A child the consumer moved out is marked released: it is its to free.
    for (ArrowArray& child : node->children) {
        if (child.release) child.release(&child);
    }
    if (node->has_dictionary && node->dictionary.release) node->dictionary.release(&node->dictionary);
    // The children, buffers and pointer lists live inside the node, so it goes last.
    delete node;
    array->release = nullptr;
}

// Fills out as the array of node, which it then owns.
void hand_over(std::unique_ptr<ArrayNode> node, std::int64_t length, std::int64_t nulls, std::int64_t n_buffers,
               ArrowArray* out) {
    out->length = length;
    out->null_count = nulls;
    out->offset = 0;
    out->n_buffers = n_buffers;
    // These pointers stay good after the unique_ptr gives the node up, since the node itself does
    // not move on the heap.
    out->buffers = node->buffers;
    out->n_children = static_cast<std::int64_t>(node->children.size());
    node->child_pointers.clear();
    for (ArrowArray& child : node->children) node->child_pointers.push_back(&child);
    out->children = node->child_pointers.empty() ? nullptr : node->child_pointers.data();
    out->dictionary = node->has_dictionary ? &node->dictionary : nullptr;
    out->release = &release_array;
    // From here on only release_array frees the node.
    out->private_data = node.release();
}

// The validity buffer of a column: null when every row has a value.
const void* validity_buffer(const ArrayNode& node, std::int64_t nulls) {
    return nulls == 0 ? nullptr : pointer_of(node.validity);
}

}  // namespace

template <class T>
void FixedColumn<T>::finish(ArrowArray* out) {
    auto node = std::make_unique<ArrayNode>();
    // Read before take(), which resets both counts to 0.
    const std::int64_t length = validity_.length();
    const std::int64_t nulls = validity_.nulls();
    node->validity = validity_.take();
    // The node has a vector for each supported T, so the values move in without a copy.
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        node->words = std::move(values_);
        node->buffers[1] = pointer_of(node->words);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        node->ints = std::move(values_);
        node->buffers[1] = pointer_of(node->ints);
    } else {
        static_assert(std::is_same_v<T, double>);
        node->reals = std::move(values_);
        node->buffers[1] = pointer_of(node->reals);
    }
    values_ = {};
    node->buffers[0] = validity_buffer(*node, nulls);
    hand_over(std::move(node), length, nulls, 2, out);
}

// finish is defined only in this source, so a new value type needs a line here, a vector in
// ArrayNode and a branch in finish.
template class FixedColumn<std::uint64_t>;
template class FixedColumn<std::int32_t>;
template class FixedColumn<double>;

void FlagColumn::finish(ArrowArray* out) {
    auto node = std::make_unique<ArrayNode>();
    const std::int64_t length = length_;
    // The bits are the values here, so they go to buffer 1; buffer 0 stays null because there are
    // no nulls.
    node->validity = std::move(bits_);
    bits_ = {};
    length_ = 0;
    node->buffers[1] = pointer_of(node->validity);
    hand_over(std::move(node), length, 0, 2, out);
}

void TextColumn::finish(ArrowArray* out) {
    auto node = std::make_unique<ArrayNode>();
    const std::int64_t length = validity_.length();
    const std::int64_t nulls = validity_.nulls();
    node->validity = validity_.take();
    node->offsets = std::move(offsets_);
    node->bytes = std::move(data_);
    offsets_ = {};
    // n rows need n + 1 offsets, so a fresh column starts with 0. The texts "ab", "" and "c" give
    // 0, 2, 2, 3.
    offsets_.push_back(0);
    data_ = {};
    node->buffers[0] = validity_buffer(*node, nulls);
    node->buffers[1] = pointer_of(node->offsets);
    // Taken after the move: a short string keeps its bytes inside the string object, so an earlier
    // pointer would go stale.
    node->buffers[2] = node->bytes.data();
    hand_over(std::move(node), length, nulls, 3, out);
}

void DictionaryColumn::finish(FixedColumn<std::int32_t>& indices, ArrowArray* out) const {
    // Built anew at each call, so every batch owns its own copy of the texts and can be released
    // alone.
    TextColumn values;
    for (const std::string& text : texts_) values.append(text);
    ArrowArray dictionary{};
    values.finish(&dictionary);
    indices.finish(out);
    auto* node = static_cast<ArrayNode*>(out->private_data);
    node->dictionary = dictionary;
    node->has_dictionary = true;
    // hand_over ran inside indices.finish, before the node had a dictionary, so the pointer is set
    // by hand.
    out->dictionary = &node->dictionary;
}

void finish_batch(std::int64_t rows, std::vector<ArrowArray>& columns, ArrowArray* out) {
    auto node = std::make_unique<ArrayNode>();
    node->children = std::move(columns);
    columns.clear();
    // A struct array has a single buffer, its validity, left null here as no row is null.
    hand_over(std::move(node), rows, 0, 1, out);
}

namespace {

// Owns the texts and children of one exported schema.
struct SchemaNode {
    // out->format and out->name point into these strings, which must not change once the schema is
    // filled.
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
    ArrowSchema dictionary{};
    bool has_dictionary = false;
};

void release_schema(ArrowSchema* schema) {
    if (!schema || !schema->release) return;
    auto* node = static_cast<SchemaNode*>(schema->private_data);
    for (ArrowSchema& child : node->children) {
        if (child.release) child.release(&child);
    }
    if (node->has_dictionary && node->dictionary.release) node->dictionary.release(&node->dictionary);
    delete node;
    schema->release = nullptr;
}

void fill_schema(std::unique_ptr<SchemaNode> node, std::int64_t flags, ArrowSchema* out) {
    out->format = node->format.c_str();
    out->name = node->name.c_str();
    out->metadata = nullptr;
    out->flags = flags;
    out->n_children = static_cast<std::int64_t>(node->children.size());
    for (ArrowSchema& child : node->children) node->child_pointers.push_back(&child);
    out->children = node->child_pointers.empty() ? nullptr : node->child_pointers.data();
    out->dictionary = node->has_dictionary ? &node->dictionary : nullptr;
    out->release = &release_schema;
    out->private_data = node.release();
}

}  // namespace

void export_schema(const std::vector<FieldSpec>& fields, ArrowSchema* out) {
    auto top = std::make_unique<SchemaNode>();
    top->format = "+s";
    // Sized once up front, because the fields are filled in place and their addresses are taken
    // afterwards.
    top->children.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldSpec& field = fields[i];
        auto node = std::make_unique<SchemaNode>();
        node->format = field.format;
        node->name = field.name;
        // For a dictionary field, format describes the indices and dictionary_format the texts:
        // "i" with "u" is int32 indices into UTF-8 values.
        if (!field.dictionary_format.empty()) {
            auto values = std::make_unique<SchemaNode>();
            values->format = field.dictionary_format;
            fill_schema(std::move(values), 0, &node->dictionary);
            node->has_dictionary = true;
        }
        fill_schema(std::move(node), field.nullable ? ARROW_FLAG_NULLABLE : 0, &top->children[i]);
    }
    fill_schema(std::move(top), 0, out);
}

}  // namespace wavescan::ops::tables
