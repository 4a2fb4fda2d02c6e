#pragma once

#include <cstdint>
#include <memory>

#include "pavon7/error.hpp"

namespace pavon7 {

// A PC/SC resource-manager context in user scope. Shared by counted references: the operation
// that established it holds one and every card connection made from it holds its own, so the
// context is released with the last of them.
class PcscContext {
  public:
    using Handle = std::intptr_t;

    explicit PcscContext(Handle handle) noexcept : handle_(handle) {}
    ~PcscContext();
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;

    Handle handle() const noexcept { return handle_; }

  private:
    Handle handle_;
};

using PcscContextRef = std::shared_ptr<const PcscContext>;

Result<PcscContextRef> establish_context();

}  // namespace pavon7
