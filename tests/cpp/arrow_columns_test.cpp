// The Arrow arrays the tables hand over: validity bitmaps written only once
// a null comes, text offsets, dictionaries, and arrays, children and
// dictionaries that each free their own buffers when released, moved or not.
#include "ops/tables/columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using wavescan::ops::tables::DictionaryColumn;
using wavescan::ops::tables::FieldSpec;
using wavescan::ops::tables::FixedColumn;
using wavescan::ops::tables::TextColumn;

// Returns whether bit i of an Arrow validity bitmap is set.
bool bit(const void* bitmap, std::int64_t i) {
    return (static_cast<const std::uint8_t*>(bitmap)[i / 8] >> (i % 8)) & 1;
}

// Returns row i of a utf8 array.
std::string text_at(const ArrowArray& array, std::int64_t i) {
    const auto* offsets = static_cast<const std::int32_t*>(array.buffers[1]);
    const auto* data = static_cast<const char*>(array.buffers[2]);
    return std::string(data + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i]));
}

TEST(ArrowColumns, NoBitmapWithoutNulls) {
    FixedColumn<std::uint64_t> column;
    for (std::uint64_t v = 0; v < 100; ++v) column.append(v * 3);
    ArrowArray array{};
    column.finish(&array);
    EXPECT_EQ(array.length, 100);
    EXPECT_EQ(array.null_count, 0);
    EXPECT_EQ(array.buffers[0], nullptr);
    EXPECT_EQ(static_cast<const std::uint64_t*>(array.buffers[1])[99], 297u);
    array.release(&array);
    EXPECT_EQ(array.release, nullptr);
}

// A first null at each position around byte edges sets every earlier bit.
TEST(ArrowColumns, BitmapWrittenWhenTheFirstNullComes) {
    for (int first_null : {0, 1, 7, 8, 9, 15, 16, 63, 64, 65}) {
        FixedColumn<double> column;
        std::vector<bool> valid;
        for (int i = 0; i < 80; ++i) {
            const bool is_valid = i != first_null && (i < first_null || i % 3 != 0);
            valid.push_back(is_valid);
            if (is_valid) {
                column.append(i * 0.5);
            } else {
                column.append_null();
            }
        }
        ArrowArray array{};
        column.finish(&array);
        ASSERT_NE(array.buffers[0], nullptr) << first_null;
        std::int64_t nulls = 0;
        for (int i = 0; i < 80; ++i) {
            EXPECT_EQ(bit(array.buffers[0], i), valid[static_cast<std::size_t>(i)]) << first_null << " " << i;
            nulls += valid[static_cast<std::size_t>(i)] ? 0 : 1;
        }
        EXPECT_EQ(array.null_count, nulls);
        array.release(&array);
    }
}

TEST(ArrowColumns, TextOffsetsAndAFreshColumnAfterFinish) {
    TextColumn column;
    column.append("ab");
    column.append_null();
    column.append("");
    column.append("xyz");
    ArrowArray array{};
    column.finish(&array);
    EXPECT_EQ(array.n_buffers, 3);
    EXPECT_EQ(array.null_count, 1);
    EXPECT_EQ(text_at(array, 0), "ab");
    EXPECT_FALSE(bit(array.buffers[0], 1));
    EXPECT_EQ(text_at(array, 2), "");
    EXPECT_EQ(text_at(array, 3), "xyz");
    array.release(&array);

    column.append("again");
    ArrowArray next{};
    column.finish(&next);
    EXPECT_EQ(next.length, 1);
    EXPECT_EQ(next.buffers[0], nullptr);
    EXPECT_EQ(text_at(next, 0), "again");
    next.release(&next);
}

// A consumer may move a child or the dictionary out and release it after
// the batch: each frees its own buffers (AddressSanitizer builds check it).
TEST(ArrowColumns, MovedChildrenOutliveTheirBatch) {
    DictionaryColumn signal({"top.a", "top.b"});
    FixedColumn<std::uint64_t> time;
    for (int i = 0; i < 5; ++i) {
        signal.append(i % 2);
        time.append(static_cast<std::uint64_t>(i));
    }
    std::vector<ArrowArray> columns(2);
    signal.finish(&columns[0]);
    time.finish(&columns[1]);
    ArrowArray batch{};
    wavescan::ops::tables::finish_batch(5, columns, &batch);
    ASSERT_EQ(batch.n_children, 2);
    ASSERT_NE(batch.children[0]->dictionary, nullptr);
    EXPECT_EQ(text_at(*batch.children[0]->dictionary, 1), "top.b");

    ArrowArray moved = *batch.children[0];
    batch.children[0]->release = nullptr;
    ArrowArray dictionary = *moved.dictionary;
    moved.dictionary->release = nullptr;
    batch.release(&batch);
    EXPECT_EQ(static_cast<const std::int32_t*>(moved.buffers[1])[3], 1);
    EXPECT_EQ(text_at(dictionary, 0), "top.a");
    moved.release(&moved);
    dictionary.release(&dictionary);
}

TEST(ArrowColumns, SchemaOfAStructWithADictionaryField) {
    ArrowSchema schema{};
    wavescan::ops::tables::export_schema(
        {{"signal", "i", false, "u"}, {"value_uint", "L", true, {}}}, &schema);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 2);
    EXPECT_STREQ(schema.children[0]->name, "signal");
    ASSERT_NE(schema.children[0]->dictionary, nullptr);
    EXPECT_STREQ(schema.children[0]->dictionary->format, "u");
    EXPECT_EQ(schema.children[0]->flags, 0);
    EXPECT_EQ(schema.children[1]->flags, ARROW_FLAG_NULLABLE);
    EXPECT_EQ(schema.children[1]->dictionary, nullptr);
    schema.release(&schema);
    EXPECT_EQ(schema.release, nullptr);
}

}  // namespace
