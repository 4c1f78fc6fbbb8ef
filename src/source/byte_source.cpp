/*
 * Opens a dump as a ByteSource: its leading bytes pick either a plain source that reads in place
 * or a DecodingSource driven by the matching Format. The file moves into the source before the
 * format is built from the source's own handle, and start() sets the workers going before the
 * source is returned. Failures, running out of memory among them, come back as I/O errors.
 */
#include "source/byte_source.hpp"

#include <atomic>
#include <new>

#include "source/decoding_source.hpp"
#include "source/unit.hpp"

namespace wavescan::source {

using support::err;
using support::IoError;
using support::IoKind;

namespace {

// A plain file, read in place: nothing is held, nothing waits.
class PlainSource final : public ByteSource {
public:
    explicit PlainSource(support::File file) : ByteSource(std::move(file), Compression::None) {}

    support::Result<std::size_t, IoError> read_at(char* dst, std::size_t n, std::uint64_t offset) const override {
        // A read already past this test runs to its end; relaxed order is enough because the flag
        // guards no other data.
        if (stopped_.load(std::memory_order_relaxed)) {
            return err(IoError::with_message(IoKind::Other, std::string(stopped_text)));
        }
        return file().read_at(dst, n, offset);
    }
    void release_below(std::uint64_t) override {}
    void stop() override { stopped_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> stopped_{false};
};

}  // namespace

support::Result<Compression, IoError> detect_file(const support::File& file) {
    unsigned char first[detect_bytes];
    // A short file is no failure: got holds the count really read, and an empty file is detected
    // as None.
    auto got = read_fully(file, first, sizeof first, 0);
    if (!got) return err(got.take_error());
    return detect(std::string_view(reinterpret_cast<const char*>(first), got.value()));
}

support::Result<std::unique_ptr<ByteSource>, IoError> open_byte_source(support::File file,
                                                                       const SourceSettings& settings) {
    auto detected = detect_file(file);
    if (!detected) return err(detected.take_error());
    const Compression compression = detected.value();
    // Measured while file is still here, as both branches below move it away.
    auto stat = file.stat();
    if (!stat) return err(stat.take_error());
    const std::uint64_t size = stat.value().size;
    try {
        if (compression == Compression::None) return std::unique_ptr<ByteSource>(new PlainSource(std::move(file)));
        auto source = std::make_unique<DecodingSource>(std::move(file), compression, settings);
        std::unique_ptr<Format> format;
        switch (compression) {
            case Compression::None: break;
            case Compression::Gzip: format = gzip_format(source->file(), size); break;
            case Compression::Zstd: format = zstd_format(source->file(), size); break;
            case Compression::Xz: format = xz_format(source->file(), size, settings.threads); break;
            case Compression::Bzip2: format = bzip2_format(source->file(), size); break;
        }
        // On failure the source is destroyed on return, which also joins the workers that did
        // start.
        if (auto started = source->start(std::move(format)); !started) return err(started.take_error());
        return std::unique_ptr<ByteSource>(std::move(source));
    } catch (const std::bad_alloc&) {
        return err(out_of_memory_error());
    }
}

}  // namespace wavescan::source
