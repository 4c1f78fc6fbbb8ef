// A body scanned on the calling thread, a piece at a time, through the same
// kernel as a parallel scan's workers: the consumer of a scan sees the same
// pieces either way, only never a seam.
#pragma once

#include <memory>

#include "scan/chunked_scan.hpp"
#include "scan/kernel.hpp"
#include "vcd/parser.hpp"

namespace wavescan::scan {

// Runs Job over the body parser reads, on the thread that asks for pieces.
template <class Job>
class SequentialScan {
public:
    using Piece = JobPiece<Job>;

    // Scans what parser reads; the parser must outlive the scan.
    SequentialScan(vcd::Parser& parser, const ScanFilter& filter, Job job)
        : parser_(parser), filter_(filter), job_(std::move(job)), scanner_(filter_, job_, parser_) {}
    SequentialScan(const SequentialScan&) = delete;
    SequentialScan& operator=(const SequentialScan&) = delete;

    // Reads the next piece, kept until the next call; asks interrupted
    // every few thousand commands and ends the piece as interrupted when it
    // answers true. After a final piece it returns that piece again.
    template <class Interrupted>
    Piece* next(Interrupted&& interrupted) {
        if (piece_.end == PieceEnd::Final && started_) return &piece_;
        started_ = true;
        job_.clear(piece_.out);
        struct Watch {
            Interrupted& ask;
            bool crossed() const noexcept { return false; }
            bool stop() { return ask(); }
        } watch{interrupted};
        piece_.end = PieceEnd::Final;
        switch (scanner_.run(piece_.out, watch)) {
            case Event::Full: piece_.end = PieceEnd::More; break;
            case Event::Crossed:
            case Event::EndOfData: piece_.reason = FinalReason::EndOfData; break;
            case Event::Failed:
                piece_.reason = FinalReason::Failed;
                piece_.error = parser_.take_error();
                break;
            case Event::Stopped: piece_.reason = FinalReason::Stopped; break;
            case Event::Interrupted: piece_.reason = FinalReason::Interrupted; break;
        }
        piece_.last_time = scanner_.now();
        return &piece_;
    }

private:
    vcd::Parser& parser_;
    const ScanFilter filter_;
    const Job job_;
    ChunkScanner<Job> scanner_;
    Piece piece_;
    bool started_ = false;
};

}  // namespace wavescan::scan
