#include "lib/tracer.hpp"

namespace kelvane::lib {

std::string TraceID(const Context&) { return ""; }

}  // namespace kelvane::lib
