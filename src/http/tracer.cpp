/*
 * Gives the same identifier for every context, without looking at it.
 */
#include "http/tracer.hpp"

namespace kelvane::http {

std::string TraceID(const Context&) { return ""; }

}  // namespace kelvane::http
