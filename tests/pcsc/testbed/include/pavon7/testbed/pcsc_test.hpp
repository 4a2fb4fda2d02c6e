#pragma once

#include <gtest/gtest.h>

#include "pavon7/testbed/pcsc_testbed.hpp"

namespace pavon7::testbed {

// Fixture for tests over the real PC/SC stack: a private pcscd with the NFC and the contact
// reader (no cards yet;
// the contact reader is listed first), bounded by a watchdog.
class PcscTest : public ::testing::Test {
  protected:
    Watchdog watchdog_{HANG_LIMIT};
    Testbed bed_;
    const VirtualReader nfc_ = nfc_reader();
    const VirtualReader contact_ = contact_reader();
};

}  // namespace pavon7::testbed
