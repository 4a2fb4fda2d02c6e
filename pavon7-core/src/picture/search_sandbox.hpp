#pragma once

// What a picture search process may still ask of the kernel once it holds its input: the
// decoders and readers are C and C++ that a crafted picture may take over, so past this point
// the process can read its input, write its answer, manage its own memory and time, and end.
// Opening files, sockets, starting processes or programs, tracing and signalling others, and
// mapping memory that is shared or executable end it (SIGSYS).

namespace pavon7::detail {

// Installs the filter on the calling process; 0 or the error number. Needs no new privileges
// set before (PR_SET_NO_NEW_PRIVS). Anything that needs a file (a library opened on first use)
// must be done before.
int apply_search_sandbox();

// Once the process has lowered its CPU limits to what its picture affords: from here on a call
// that would change a timer or a limit, or the filter, ends it. 0 or the error number; only
// after apply_search_sandbox, and once.
int seal_search_limits();

}  // namespace pavon7::detail
