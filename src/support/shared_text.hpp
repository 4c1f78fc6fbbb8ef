// Immutable text shared by reference counting: the signal names of a catalog.
#pragma once

#include <memory>
#include <string>

namespace wavescan::support {

using SharedText = std::shared_ptr<const std::string>;

// Returns a new shared text holding s.
inline SharedText make_shared_text(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

}  // namespace wavescan::support
