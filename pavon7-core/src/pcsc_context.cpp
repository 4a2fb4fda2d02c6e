/*
 * Owns a user-scope PC/SC context: establish_context opens it and shares it as a const shared
 * pointer, and the last owner's destruction releases it.
 */
#include "pavon7/pcsc_context.hpp"

#include "pcsc_api.hpp"

namespace pavon7 {

PcscContext::~PcscContext() {
    SCardReleaseContext(static_cast<SCARDCONTEXT>(handle_));
}

Result<PcscContextRef> establish_context() {
    SCARDCONTEXT handle = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle);
    if (!pcsc::is(rv, SCARD_S_SUCCESS)) return std::unexpected(pcsc::error(rv));
    return std::make_shared<const PcscContext>(static_cast<PcscContext::Handle>(handle));
}

}  // namespace pavon7
