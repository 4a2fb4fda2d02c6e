#pragma once

// A search started by root (under sudo, or in CI) would inherit every capability: a decoder
// taken over before the call filter could raise its own limits, and after it, still take pages
// out of use for the whole machine or lock memory. The search process gives them all up before
// it reads a byte.

namespace pavon7::detail {

// Empties the permitted, effective, inheritable and ambient sets, and the bounding set where
// the process may change it; 0 or the error number.
int drop_capabilities();

}  // namespace pavon7::detail
