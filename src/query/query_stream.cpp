/*
 * Starts a query and hands out its rows one at a time. start_query resolves the names, has the
 * file verified and picks one of two ways to scan it; next_row then draws changes from the scanner
 * and makes one row for each name in the change's group. Rows left over wait in pending_ and go
 * out before the scanner is asked again. New and queued rows both pass through deliver, which
 * tests for interruption and charges the budget.
 */
#include "query/query_stream.hpp"

namespace wavescan::query {

using support::err;

namespace {

// Rows delivered between two questions to the caller's poll.
constexpr std::uint64_t rows_between_polls = 4096;

}  // namespace

std::uint64_t row_size(const QueryValue& value, std::size_t name_length) {
    std::uint64_t v = 0;
    switch (value.index()) {
        case Integer: v = 16; break;
        case Real: v = 8; break;
        default: v = std::get<Text>(value).size(); break;
    }
    // The text "abc" under a name of 5 bytes counts 3 + 5 + 8 = 16.
    return v + name_length + 8;  // saturation is moot below 2^64 bytes
}

support::Result<std::unique_ptr<QueryStream>, QueryError> start_query(opened::SourceRef source,
                                                                      const std::vector<std::string>& names,
                                                                      TimeWindow window,
                                                                      const QueryContext& context) {
    if (auto s = check_interrupt(context); !s) return err(s.take_error());
    // An undeclared name fails here, before either branch below opens the file.
    auto resolved = resolve_signals(source->header.catalog, names, context);
    if (!resolved) return err(resolved.take_error());
    if (auto s = check_interrupt(context); !s) return err(s.take_error());
    // A commands limit counts every item in file order: such a query is
    // read on the calling thread.
    const identity::SourceIdentity& identity = source->header.identity;
    if (context.scan.parallel_for(identity.size - identity.body_offset) && !context.max_commands) {
        auto file = opened::open_verified(*source);
        if (!file) return err(QueryError::from_verification(file.take_error()));
        // source is given away only now, since identity refers into it and open_verified has just
        // used it.
        BodyScanner scanner(window, context, std::move(source), file.take(), resolved.take());
        return std::make_unique<QueryStream>(std::move(scanner), context);
    }
    auto reader = opened::BodyReader::open(std::move(source));
    if (!reader) return err(QueryError::from_verification(reader.take_error()));
    BodyScanner scanner(window, context, reader.take(), resolved.take());
    return std::make_unique<QueryStream>(std::move(scanner), context);
}

support::Result<bool, QueryError> QueryStream::deliver(QueryRow& row) {
    // Rows delivered are work too: every few thousand the caller is asked.
    const bool poll = budget_.rows() % rows_between_polls == rows_between_polls - 1;
    // rows() does not count this row yet, so the poll is asked at rows 4096, 8192 and so on.
    QueryStatus admitted = poll ? poll_interrupt(context_) : check_interrupt(context_);
    if (admitted) admitted = budget_.admit(context_, row_size(row.value, row.request->name_size));
    // The refused row is already in the caller's out, which therefore holds a valid row only when
    // true is returned.
    if (!admitted) {
        done_ = true;
        pending_.clear();
        return err(admitted.take_error());
    }
    return true;
}

support::Result<bool, QueryError> QueryStream::next_row(QueryRow& out) {
    if (done_) return false;
    if (!pending_.empty()) {
        PendingRow& p = pending_.front();
        out.value = std::move(p.value);
        out.request = p.request;
        out.time = p.time;
        // p refers into the queue, so its fields are read before the pop.
        pending_.pop_front();
        return deliver(out);
    }
    auto got = scanner_.next_change(change_);
    if (!got) {
        done_ = true;
        return err(got.take_error());
    }
    if (!got.value()) return false;
    const auto* group = change_.requested;
    // The first requested name gets the row now; any others queue behind it
    // in request order.
    for (std::size_t i = 1; i < group->size(); ++i) {
        // The value is copied because the first row still needs it. With a group of three names,
        // two rows queue here and the next two calls deliver them without touching the scanner.
        pending_.push_back({change_.value, &(*group)[i], change_.time});
    }
    // With a single name nothing else needs the value of change_; a larger group gets a copy.
    if (group->size() == 1) {
        take_value(out.value, change_.value);
    } else {
        out.value = change_.value;
    }
    out.request = &(*group)[0];
    out.time = change_.time;
    return deliver(out);
}

QueryStatus QueryStream::finish_query() { return scanner_.verify_source(); }

}  // namespace wavescan::query
