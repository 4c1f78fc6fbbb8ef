// Placeholders for operations that are not built yet; removed one by one.
#include "ops/operations.hpp"

namespace wavescan::ops {

namespace {
// Puts the operation's name into an error of the parse kind, so the caller gets an ordinary failed
// result, such as "toggles is not built yet".
support::AppError not_built(const char* name) {
    return support::AppError::parse(std::string(name) + " is not built yet");
}
}  // namespace

// The parameters are unnamed because nothing reads them: no file is opened, and the error is the
// same for all arguments.
OpResult<std::vector<ChangeRow>> extract(const std::string&, const std::vector<std::string>&, TimeBounds) {
    return support::err(not_built("extract"));
}
OpResult<std::vector<std::pair<std::string, std::uint64_t>>> toggles(const std::string&,
                                                                     const std::vector<std::string>&,
                                                                     TimeBounds) {
    return support::err(not_built("toggles"));
}
OpResult<FindReport> find(const std::string&, const std::string&, const std::string&, std::uint64_t,
                          TimeBounds) {
    return support::err(not_built("find"));
}
OpResult<CompareReport> compare(const std::string&, const std::string&, const CompareOptions&) {
    return support::err(not_built("compare"));
}

}  // namespace wavescan::ops
