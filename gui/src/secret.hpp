/*
 * Owns secret bytes move-only: copying is deleted, and the destructor and move assignment wipe the
 * held bytes before they are dropped or replaced.
 */
#pragma once

#include "pavon7/bytes.hpp"

namespace pavon7_gui {

// Key, PIN or seed bytes that are wiped when they go.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(pavon7::Bytes bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        pavon7::wipe(bytes_);
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { pavon7::wipe(bytes_); }

    // The view borrows bytes_, so it is valid only while this object holds them.
    pavon7::ByteView view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

  private:
    pavon7::Bytes bytes_;
};

}  // namespace pavon7_gui
