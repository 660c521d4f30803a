#pragma once

// The request identifier that requests carry in the X-Request-Id header.

#include <string>

#include "base/context.hpp"

namespace kelvane::http {

// The request identifier of `ctx`, or "" when it carries none. This program starts every
// operation itself rather than serving requests, so its contexts never carry one; outgoing
// requests then send the header empty.
std::string TraceID(const Context& ctx);

}  // namespace kelvane::http
